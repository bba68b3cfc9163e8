// SPDX-License-Identifier: GPL-2.0-or-later
// Tagged list files and link files: sizes and items checked by an
// independent python reader, damaged files refused, and links that stay
// usable when their folder moves but never name a template elsewhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/qbfrwb/src/qbfdatafile.h"
#include "engine/qbfrwb/src/qbflink.h"
#include "engine/qbfrwb/src/twldatafile.h"
#include "engine/qbfrwb/src/twllink.h"
#include "engine/qbfrwb/src/virtualrw.h"
#include "engine/qbfrwb/tests/qbfreader.h"
#include "engine/qbfrwb/tests/qbftesthost.h"
#include "mirel/errorcodes.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class TwlTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(mm.live, 0); }

  // A list file holding items of the given data lengths.
  uint32_t SaveList(const std::vector<uint32_t>& lengths, OMVL::IFile* into) {
    auto* df = new (&mm) QBF::TwlDataFile(&mm, &log, &files);
    EXPECT_EQ(df->Init(), 0u);
    for (uint32_t len : lengths) {
      std::vector<uint8_t> data(len, 0xA5);
      EXPECT_EQ(df->GetDataList()->Add(7, len, data.data()), 0u);
    }
    const uint32_t rc = df->Save(into);
    df->Destroy();
    return rc;
  }
  uint32_t OpenList(OMVL::IFile* from, uint32_t* items = nullptr) {
    auto* df = new (&mm) QBF::TwlDataFile(&mm, &log, &files);
    const uint32_t rc = df->Open(from);
    if (rc == 0 && items) *items = df->GetDataList()->GetNumberOfItems();
    df->Destroy();
    return rc;
  }
  void Store(const qbftest::MemFile& f, const std::string& path) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes.data()),
               static_cast<std::streamsize>(f.bytes.size()));
  }
  void Touch(const std::string& path) { std::ofstream(path) << "x"; }

  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  qbftest::HostFiles files;
};

// Sizes round up to 512 with the footer; python checks footer, padding and
// items of each.
TEST_F(TwlTest, FileSizesAndItemsAgreeWithPython) {
  VX_NEED_TOOLS("python3");
  vxtest::TempDir dir;
  struct Case {
    std::vector<uint32_t> lengths;  // item data lengths
    size_t size, padding;
  } cases[] = {{{}, 1024, 508},
               {{496}, 1024, 0},     // list of 512 bytes
               {{497}, 1536, 511}};  // list of 513 bytes
  std::vector<std::pair<std::string, std::string>> read;
  for (size_t i = 0; i < std::size(cases); ++i) {
    qbftest::MemFile f;
    ASSERT_EQ(SaveList(cases[i].lengths, &f), 0u);
    EXPECT_EQ(f.bytes.size(), cases[i].size);
    uint32_t items = 99;
    ASSERT_EQ(OpenList(&f, &items), 0u);
    EXPECT_EQ(items, cases[i].lengths.size());
    read.emplace_back("twl", dir.file("l" + std::to_string(i)));
    Store(f, read.back().second);
  }
  const auto lines = qbftest::ReadWithPython(dir, read);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"items\": [], \"list\": 4, \"padding\": 508}");
  EXPECT_EQ(lines[1],
            "{\"items\": [[7, 0, \"" + Repeat("a5", 496) + "\"]], \"list\": 512, \"padding\": 0}");
  EXPECT_NE(lines[2].find("\"list\": 513, \"padding\": 511"), std::string::npos) << lines[2];
}

TEST_F(TwlTest, DamagedFilesAreRefusedWithinTheirBounds) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    uint32_t status;
  } cases[] = {
      {"version changed, sum fixed",
       [](std::vector<uint8_t>& b) {
         uint8_t* f = b.data() + b.size() - 512;
         f[4] = 3;
         f[8] = QBF::ByteSum(f, 512, 8);
       },
       0},
      {"padding byte of the footer", [](std::vector<uint8_t>& b) { b[b.size() - 100] = 1; },
       JRV_E_ARCHIVE_UNSUPPORTED},
      {"magic", [](std::vector<uint8_t>& b) { b[b.size() - 512] = 'X'; },
       JRV_E_ARCHIVE_UNSUPPORTED},
      {"shorter than a footer", [](std::vector<uint8_t>& b) { b.resize(511); },
       JRV_E_ARCHIVE_UNSUPPORTED},
      {"item shorter than its head", [](std::vector<uint8_t>& b) { b[0] = 11; },
       JRV_E_ARCHIVE_UNSUPPORTED},
      {"item running into the footer",
       [](std::vector<uint8_t>& b) {
         b[0] = 0x01;  // 513 bytes: one past the list's room
         b[1] = 0x02;
       },
       JRV_E_ARCHIVE_UNSUPPORTED},
      {"item of 4 GiB", [](std::vector<uint8_t>& b) { std::memset(b.data(), 0xFF, 4); },
       JRV_E_ARCHIVE_UNSUPPORTED},
      {"no closing zero",
       [](std::vector<uint8_t>& b) {
         // The first item reaches the footer exactly: no room for the 0.
         b[0] = 0x00;
         b[1] = 0x02;
       },
       JRV_E_ARCHIVE_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    qbftest::MemFile f;
    ASSERT_EQ(SaveList({20}, &f), 0u);
    c.damage(f.bytes);
    EXPECT_EQ(OpenList(&f), c.status) << c.what;
  }
}

TEST_F(TwlTest, LinksStoreRelativePathsPythonReads) {
  VX_NEED_TOOLS("python3");
  vxtest::TempDir dir;
  std::filesystem::create_directory(dir.file("vm"));
  const std::string arc = dir.file("disk.qbf");
  const std::string beside = dir.file("disk.vhd.ref");
  const std::string below = dir.file("vm/disk.vhd.ref");
  ASSERT_EQ(QBF::CreateQbfLink(&mm, &log, &files, beside.c_str(), dir.file("disk.vhd.meta").c_str(),
                               arc.c_str()),
            0u);
  ASSERT_EQ(QBF::CreateQbfLink(&mm, &log, &files, below.c_str(), nullptr, arc.c_str()), 0u);
  const auto lines = qbftest::ReadWithPython(dir, {{"link", beside}, {"link", below}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"tags\": [3, 1, 4, 2]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"rel_location\": \"disk.qbf\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"rel_meta\": \"disk.vhd.meta\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"abs_location\": \"" + arc + "\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"tags\": [3, 1]"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"rel_location\": \"../disk.qbf\""), std::string::npos) << lines[1];

  QBF::QbfLink* link = nullptr;
  ASSERT_EQ(QBF::OpenQbfLink(&mm, &log, &files, beside.c_str(), &link), 0u);
  EXPECT_STREQ(link->GetArcPath(), arc.c_str());
  EXPECT_EQ(link->GetExportPath(), dir.file("disk.vhd.meta"));
  link->Destroy();
}

// Host files named with either separator, as the engine's file service
// takes them.
class EitherSeparatorFiles : public qbftest::HostFiles {
 public:
  uint32_t OpenCreate(const char* path, uint32_t access, uint32_t disposition,
                      OMVL::IFile** file) override {
    return HostFiles::OpenCreate(Slashed(path).c_str(), access, disposition, file);
  }
  uint32_t Exists(const char* path, int* exists) override {
    return HostFiles::Exists(Slashed(path).c_str(), exists);
  }

 private:
  static std::string Slashed(const char* path) {
    std::string text = path;
    for (char& c : text)
      if (c == '\\') c = '/';
    return text;
  }
};

// An image names its link with "\\" (a VHD's parent locator): the link
// still finds the template beside it, which it names with "/".
TEST_F(TwlTest, ALinkNamedWithTheOtherSeparatorFindsItsTemplate) {
  vxtest::TempDir dir;
  const std::string ref = dir.file("disk.vhd.ref");
  ASSERT_EQ(QBF::CreateQbfLink(&mm, &log, &files, ref.c_str(), dir.file("disk.vhd.meta").c_str(),
                               dir.file("disk.qbf").c_str()),
            0u);
  std::string backslashed = ref;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  EitherSeparatorFiles either;
  QBF::QbfLink* link = nullptr;
  ASSERT_EQ(QBF::OpenQbfLink(&mm, &log, &either, backslashed.c_str(), &link), 0u);
  EXPECT_EQ(link->GetExportPath(), dir.file("disk.vhd.meta"));
  EXPECT_EQ(link->GetArcPath(), dir.file("disk.qbf"));
  link->Destroy();
}

// A backup folder moved elsewhere: the absolute paths are gone, the
// relative ones lead to the files.
TEST_F(TwlTest, MovedFolderFallsBackToTheRelativePaths) {
  vxtest::TempDir dir;
  const std::string old = dir.file("old");
  std::filesystem::create_directories(old + "/vm");
  ASSERT_EQ(QBF::CreateQbfLink(&mm, &log, &files, (old + "/vm/d.ref").c_str(),
                               (old + "/vm/d.meta").c_str(), (old + "/d.qbf").c_str()),
            0u);
  std::filesystem::rename(old, dir.file("new"));
  const std::string moved = dir.file("new");
  Touch(moved + "/d.qbf");
  Touch(moved + "/vm/d.meta");
  QBF::QbfLink* link = nullptr;
  ASSERT_EQ(QBF::OpenQbfLink(&mm, &log, &files, (moved + "/vm/d.ref").c_str(), &link), 0u);
  EXPECT_EQ(link->GetArcPath(), moved + "/d.qbf");
  EXPECT_EQ(link->GetExportPath(), moved + "/vm/d.meta");
  link->Destroy();

  // Where the absolute files still exist they are taken.
  std::filesystem::create_directories(old + "/vm");
  Touch(old + "/d.qbf");
  ASSERT_EQ(QBF::OpenQbfLink(&mm, &log, &files, (moved + "/vm/d.ref").c_str(), &link), 0u);
  EXPECT_EQ(link->GetArcPath(), old + "/d.qbf");
  link->Destroy();
}

// The template named by a link is deleted with the backup: one in another
// folder than the link is refused.
TEST_F(TwlTest, LinkNamingATemplateElsewhereIsRefused) {
  vxtest::TempDir dir;
  std::filesystem::create_directory(dir.file("vm"));
  const std::string ref = dir.file("vm/d.ref");
  for (const std::string& meta : {dir.file("x"), std::string("/etc/passwd")}) {
    ASSERT_EQ(
        QBF::CreateQbfLink(&mm, &log, &files, ref.c_str(), meta.c_str(), dir.file("d.qbf").c_str()),
        0u);
    QBF::QbfLink* link = nullptr;
    log.codes.clear();
    EXPECT_EQ(QBF::OpenQbfLink(&mm, &log, &files, ref.c_str(), &link), JRV_E_ARCHIVE_BAD_PARAM)
        << meta;
    EXPECT_EQ(link, nullptr);
    EXPECT_FALSE(log.codes.empty());
  }
  // Read through the link object itself, the "../x" is there to be seen.
  qbftest::HostFiles host;
  OMVL::IFile* file = nullptr;
  ASSERT_EQ(host.OpenCreate(ref.c_str(), 1, OMVL::FILEIO_OPEN_EXISTING, &file), 0u);
  auto* twl = new (&mm) QBF::TwlLink(&mm, &log, &host);
  ASSERT_EQ(twl->Open(ref.c_str(), file), 0u);
  EXPECT_STREQ(twl->GetResolvedMeta(), "/etc/passwd");
  twl->Destroy();
  file->Close();
}

TEST_F(TwlTest, NoLinkFileIsSaidQuietly) {
  vxtest::TempDir dir;
  const std::string path = dir.file("disk.qbf");
  std::ofstream(path) << std::string(4096, 'q');
  QBF::QbfLink* link = nullptr;
  EXPECT_EQ(QBF::OpenQbfLink(&mm, &log, &files, path.c_str(), &link), JRV_E_ARCHIVE_UNSUPPORTED);
  EXPECT_TRUE(log.codes.empty());
}

TEST_F(TwlTest, FailedCreateLeavesNoFile) {
  vxtest::TempDir dir;
  const std::string ref = dir.file("d.ref");
  EXPECT_EQ(QBF::CreateQbfLink(&mm, &log, &files, ref.c_str(), nullptr, nullptr),
            JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_FALSE(std::filesystem::exists(ref));
}

TEST_F(TwlTest, VirtualStoreTravelsAsTagFiveItems) {
  auto* rw = new (&mm) QBF::VirtualRW(&mm, &log);
  ASSERT_EQ(rw->WriteBytes(4096, "boot", 4), 0u);
  ASSERT_EQ(rw->WriteBytes(10, "x", 1), 0u);
  auto* list = new (&mm) QBF::TwlDataList(&mm, &log);
  ASSERT_EQ(list->Add(9, 3, "abc"), 0u);
  ASSERT_EQ(rw->Export(list), 0u);
  EXPECT_EQ(list->GetNumberOfItems(), 3u);
  auto* back = new (&mm) QBF::VirtualRW(&mm, &log);
  ASSERT_EQ(back->Import(list), 0u);
  char a[8], b[8];
  for (uint64_t at : {uint64_t{8}, uint64_t{4094}}) {
    ASSERT_EQ(rw->ReadBytes(at, a, 8), 0u);
    ASSERT_EQ(back->ReadBytes(at, b, 8), 0u);
    EXPECT_EQ(0, std::memcmp(a, b, 8));
  }
  rw->Destroy();
  back->Destroy();
  list->Destroy();
}

}  // namespace
