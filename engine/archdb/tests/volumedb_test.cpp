// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database on partitions that only the file-system library
// reaches: written through it, read back by it, and checked with the
// outside readers (mtools for FAT, ntfscat for NTFS).
#include <gtest/gtest.h>

#include <string>

#include "engine/archdb/filer.h"
#include "engine/archtable/archtable.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/tests/bridge_disk_fixture.h"
#include "polder/cnafile.h"

namespace volumedb_test {

using namespace ArchiveDirectory;
using bridgedisk::KIND_FAT;
using bridgedisk::KIND_NTFS;

namespace {

const char kHeader[] =
    "\"ArchiveID\",\"Location\",\"MapLocation\",\"IndexLocation\",\"HostAddress\",\"ArchiveType\","
    "\"BaseArchiveID\",\"SourceID\",\"SourceDescription\",\"ParentID\",\"ParentType\",\"Created\","
    "\"Description\",\"LongComment\",\"Size\",\"ArchiveFlags\",\"DBVersion\",\"UserData\"\n";

class VolumeDb : public bridgedisk::BridgeDisk {
 protected:
  void TearDown() override {
    doneArchiveTable();
    BridgeDisk::TearDown();
  }
  CArchiveTable& Table(const std::string& location) {
    doneArchiveTable();
    auto& t = *static_cast<CArchiveTable*>(getArchiveTable());
    t.setLocation(location.c_str());
    t.setName("arcdir");
    return t;
  }
  static void Insert(CArchiveTable& t, uint32_t id, const char* location) {
    FieldList f;
    f << CTableField(ArchiveID, ARC_GUID{id, 0}) << CTableField(Location, location)
      << CTableField(ArchiveType, 2);
    ASSERT_EQ(t.insert_(f, nullptr, true), 0);
  }
  // Writes a file on a partition through the library, as another tool would.
  void Put(int kind, const std::string& path, const std::string& text) {
    OMVL::CRWBlock* block = parts[kind]->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    ASSERT_NE(block, nullptr);
    CNAFile* file = CreateOMVLFile(block);
    ASSERT_NE(file, nullptr);
    file->MakeDirForFile(path.c_str());
    ASSERT_EQ(file->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0), 0u);
    ASSERT_EQ(file->WriteFile(text.data(), static_cast<uint32_t>(text.size())), 0u);
    file->CloseFile();
    delete file;
    parts[kind]->ReleaseVolumeRWBlock();
  }
};

}  // namespace

TEST_F(VolumeDb, SavedThroughTheLibraryAndReadBack) {
  char locator[kFilerTextRoom];
  ASSERT_GT(FormatOMVLPath(parts[KIND_FAT], locator, "archive_db"), 0);
  EXPECT_STREQ(locator, "omvl://hard0/partstart2048/archive_db");

  CArchiveTable& t = Table(locator);
  EXPECT_EQ(t.load(), ADB_NO_SUCH_FILE) << "no file on a partition of the library: 1";
  Insert(t, 1, "/a.qbf");
  Insert(t, 2, "/b.qbf");
  ASSERT_EQ(t.save(), 0);
  const std::string first = Read(KIND_FAT, "/archive_db/arcdir");
  EXPECT_EQ(first.substr(0, sizeof kHeader - 1), kHeader);
  EXPECT_NE(first.find("0000000000000002,\"/b.qbf\""), std::string::npos) << first;
  EXPECT_EQ(Read(KIND_FAT, "/archive_db/arcdir.tmp"), "<missing>");

  // A second save replaces the file whole, though the library's rename
  // does not replace.
  Insert(t, 3, "/c.qbf");
  ASSERT_EQ(t.save(), 0);
  EXPECT_NE(Read(KIND_FAT, "/archive_db/arcdir").find("/c.qbf"), std::string::npos);
  EXPECT_EQ(Read(KIND_FAT, "/archive_db/arcdir.tmp"), "<missing>");

  CArchiveTable& back = Table(locator);
  ASSERT_EQ(back.load(), 0);
  EXPECT_EQ(back.Rows().size(), 3u);
}

TEST_F(VolumeDb, ACutReplaceIsReadAndFinishedByTheNextSave) {
  // The old file went, the complete new one still has its temporary name.
  Put(KIND_FAT, "/archive_db/arcdir.tmp",
      std::string(kHeader) +
          "0000000000000007,\"/n.qbf\",\"\",\"\",\"\",2,\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
          "\"\",\"\",8,\"\"\n");
  CArchiveTable& t = Table("omvl://hard0/partstart2048/archive_db");
  ASSERT_EQ(t.load(), 0);
  ASSERT_EQ(t.Rows().size(), 1u);
  EXPECT_STREQ(t.Rows().front().fieldAsString(Location), "/n.qbf");
  EXPECT_EQ(Read(KIND_FAT, "/archive_db/arcdir"), "<missing>") << "a load writes nothing";
  Insert(t, 8, "/m.qbf");
  ASSERT_EQ(t.save(), 0);
  const std::string now = Read(KIND_FAT, "/archive_db/arcdir");
  EXPECT_NE(now.find("/n.qbf"), std::string::npos) << now;
  EXPECT_NE(now.find("/m.qbf"), std::string::npos);
  EXPECT_EQ(Read(KIND_FAT, "/archive_db/arcdir.tmp"), "<missing>");
}

TEST_F(VolumeDb, SearchFindsTheNtfsPartition) {
  // The FAT16 partition is no candidate; the NTFS one is, and the database
  // is made there through the library.
  CArchiveTable& t = Table("search://archive_db");
  Insert(t, 5, "/e.qbf");
  ASSERT_EQ(t.save(), 0);
  EXPECT_EQ(std::string(t.location()), "omvl://hard0/partstart67584/archive_db");
  EXPECT_NE(Read(KIND_NTFS, "/archive_db/arcdir").find("/e.qbf"), std::string::npos);

  // A fresh table searching for it finds the file through the library.
  CArchiveTable& back = Table("search://archive_db");
  ASSERT_EQ(back.load(), 0);
  EXPECT_EQ(back.Rows().size(), 1u);
}

}  // namespace volumedb_test
