// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the database file line by line, searching the disks for it and
// opening it on partitions the host mounts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archdb_fixture.h"
#include "engine/archdb/filer.h"
#include "testsupport/files.h"

using namespace ArchiveDirectory;
using archtest::ArchDbTest;

namespace {

class FilerTest : public ArchDbTest {
 protected:
  // Every line of a file as readLine gives it, with a buffer of `room`.
  std::vector<std::string> Lines(const std::string& content, int room = 9000) {
    vxtest::WriteFileBytes(vol_.file("lines"), content);
    CFiler filer;
    filer.setLocation(HostLocation().c_str(), false);
    filer.setName("lines");
    EXPECT_EQ(filer.openForRead(), 0);
    std::vector<std::string> out;
    std::vector<char> buffer(static_cast<size_t>(room));
    // A refused line comes back empty and leaves the read position after
    // the pieces read; the caller stops there, as the load does.
    while (!filer.atEnd()) {
      out.push_back(filer.readLine(buffer.data(), room));
      if (out.back().empty()) break;
    }
    filer.close(nullptr);
    return out;
  }
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(FilerTest, ReadLineCases) {
  const std::string x499(499, 'x');
  const std::string l8999(8999, 'l');
  struct Case {
    const char* name;
    std::string content;
    V lines;
  } cases[] = {
      {"line feeds", "a\nb\n", {"a", "b"}},
      {"carriage return and line feed", "a\r\nb\r\n", {"a", "b"}},
      {"no end on the last line", "a\nb", {"a", "b"}},
      {"blank lines are skipped", "a\n\n\r\n\nb\n", {"a", "b"}},
      // The line end falls on the last byte of the first 500-byte piece and
      // the run goes on in the next: it is skipped all the same.
      {"line end across pieces", x499 + "\r\nb\n", {x499, "b"}},
      {"run across pieces", x499 + "\n" + std::string(700, '\n') + "b\n", {x499, "b"}},
      {"tab inside a value", "a\tb\n", {"a b"}},
      {"tabs after a line end", "a\n\t\tb\n", {"a", "b"}},
      {"8999 bytes and a line feed", l8999 + "\nz\n", {l8999, "z"}},
      {"8999 bytes at the end", l8999, {l8999}},
      {"9000 bytes and a line feed", l8999 + "l\nz\n", {""}},
      {"9000 bytes at the end", l8999 + "l", {""}},
      {"zero byte", std::string("a\nb") + std::string(1, '\0') + "c\nd\n", {"a", ""}},
      {"bell",
       "a\nb\x07"
       "c\nd\n",
       {"a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(c.content), c.lines);
  }
  EXPECT_EQ(Lines("abcdef\n", 6), V{""}) << "a line of the buffer's length comes back empty";
  EXPECT_EQ(Lines("abcde\n", 6), V{"abcde"});
}

TEST_F(FilerTest, CloseTakesTheModifyMark) {
  CFiler filer;
  filer.setLocation(HostLocation().c_str(), false);
  filer.setName("written");
  ASSERT_EQ(filer.openForWrite(), 0);
  EXPECT_TRUE(filer.write("hello\n"));
  EXPECT_TRUE(filer.write(""));
  uint64_t mark = 0;
  EXPECT_EQ(filer.close(&mark), 0);
  EXPECT_EQ(filer.lastWriteResult(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(vol_.file("written").c_str(), &st), 0);
  EXPECT_EQ(mark, static_cast<uint64_t>(st.st_mtime));
  EXPECT_EQ(filer.getModifyMark(), 0u) << "no file open";
  EXPECT_TRUE(filer.atEnd());
}

TEST_F(FilerTest, SearchForReading) {
  // No NTFS, FAT32 or hidden backup partition: nothing is searched.
  part_->SetFsType(FS_HFSPLUS);
  {
    CFiler filer;
    filer.setLocation("search://archive_db", false);
    const size_t before = EngineLog().size();
    EXPECT_EQ(filer.openForRead(), 10);
    const std::string log = EngineLog().substr(before);
    EXPECT_EQ(Count(log, "searching failure"), 0u);
    EXPECT_EQ(Count(log, "Archive DB open for read failure: SearchLocation()"), 1u);
  }
  // The first NTFS partition lacks the file, the second has it.
  part_->SetFsType(FS_NTFS);
  archtest::LowerTempDir second;
  auto* other = AddPart(disk_, 8192, 16383, FS_FAT32);
  other->SetMountPath(second.path().c_str());
  std::filesystem::create_directories(second.file("archive_db"));
  vxtest::WriteFileBytes(second.file("archive_db/archive.dir"), "x\n");
  CFiler filer;
  filer.setLocation("search://archive_db", false);
  filer.setName("");
  const size_t before = EngineLog().size();
  ASSERT_EQ(filer.openForRead(), 0);
  EXPECT_EQ(std::string(filer.getLocation()), "file://" + second.path() + "/archive_db");
  EXPECT_EQ(filer.GetVolume(), other);
  const std::string log = EngineLog().substr(before);
  EXPECT_EQ(Count(log, "Archive DB file searching failure"), 1u);
  EXPECT_NE(log.find("`file://" + vol_.path() + "/archive_db/archive.dir`"), std::string::npos);
  filer.close(nullptr);
}

TEST_F(FilerTest, SearchForWriting) {
  archtest::LowerTempDir second;
  auto* other = AddPart(disk_, 8192, 16383, FS_FAT32);
  other->SetMountPath(second.path().c_str());
  {
    // Neither file nor folder anywhere: the folder and the file are made on
    // the first candidate, after a file and a folder failure per candidate.
    CFiler filer;
    filer.setLocation("search://archive_db", false);
    filer.setName("arcdir");
    const size_t before = EngineLog().size();
    ASSERT_EQ(filer.openForWrite(), 0);
    ASSERT_TRUE(filer.write("x\n"));
    filer.close(nullptr);
    const std::string log = EngineLog().substr(before);
    EXPECT_EQ(Count(log, "Archive DB file searching failure"), 2u);
    EXPECT_EQ(Count(log, "Archive DB folder searching failure"), 2u);
    EXPECT_TRUE(std::filesystem::exists(vol_.file("archive_db/arcdir")));
  }
  {
    // A folder on the second candidate wins over making one on the first.
    std::filesystem::remove_all(vol_.file("archive_db"));
    std::filesystem::create_directories(second.file("archive_db"));
    CFiler filer;
    filer.setLocation("search://archive_db", false);
    filer.setName("arcdir");
    ASSERT_EQ(filer.openForWrite(), 0);
    filer.close(nullptr);
    EXPECT_TRUE(std::filesystem::exists(second.file("archive_db/arcdir")));
    EXPECT_FALSE(std::filesystem::exists(vol_.file("archive_db")));
  }
  {
    // A partition root skips the folder pass.
    CFiler filer;
    filer.setLocation("search://", false);
    filer.setName("rootdb");
    const size_t before = EngineLog().size();
    ASSERT_EQ(filer.openForWrite(), 0);
    filer.close(nullptr);
    EXPECT_EQ(Count(EngineLog().substr(before), "folder searching failure"), 0u);
    EXPECT_TRUE(std::filesystem::exists(vol_.file("rootdb")));
  }
}

TEST_F(FilerTest, BackupPartitionMountedByTheHostIsWrittenThroughItsFolder) {
  part_->SetBackupKist(true);
  CFiler filer;
  filer.setLocation("bk://archive_db", false);
  filer.setName("arcdir");
  EXPECT_EQ(filer.GetVolume(), part_);
  ASSERT_EQ(filer.openForWrite(), 0);
  ASSERT_TRUE(filer.write("bk\n"));
  filer.close(nullptr);
  EXPECT_EQ(filer.lastWriteResult(), 0);
  const auto bytes = vxtest::ReadFileBytes(vol_.file("archive_db/arcdir"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "bk\n");
}
