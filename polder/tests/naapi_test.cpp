// SPDX-License-Identifier: GPL-2.0-or-later
// The flat functions and the whole-archive services: handles, refusals,
// sizes, the disk information and deleting an archive with its side files.
#include "polder/naapi.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/tests/archive_support.h"
#include "testsupport/cutpoints.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

using namespace archtest;  // NOLINT(google-build-using-namespace)

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A test has its own temporary folder, which `w` uses for the archive's files. `ref` is a member
// so that the reference bytes handed over in Open() live as long as the test, and `written` keeps
// the source blocks to compare reads with.
class NaApi : public testing::Test {
 protected:
  void SetUp() override { w.dir = tmp.path(); }

  // A three-part archive written through the flat functions.
  void WriteThreeParts(uint32_t sectorShift = 0) {
    Bytes ref = MakeRef(w.PartName(1));
    const archprms_ p = Params(&w, &ref, kMethodLzrw3, 24);
    Bytes header = MakeHeader({});
    reinterpret_cast<IMGHDR*>(header.data())->sector_shift = static_cast<uint8_t>(sectorShift);
    // Both shapes give a buffer of 4096 bytes: 8 sectors of 512 with shift 0, or 1 sector of 4096
    // with shift 12. A change to one of the two fields needs a matching change to the other.
    reinterpret_cast<IMGHDR*>(header.data())->buf_sectors = sectorShift ? 1 : 8;
    NAHANDLE h = nullptr;
    ASSERT_EQ(naCrtArch(&p, reinterpret_cast<const IMGHDR*>(header.data()), nullptr, nullptr, &h),
              JRV_OK);
    std::vector<SourceBlock> src = SourceBlocks(5);
    for (SourceBlock& b : src) {
      if (sectorShift != 0) b.h.clusters = 1;  // one 4 KiB sector
      // data() of an empty vector need not be null, so a block without a bitmap passes nullptr
      // explicitly.
      uint8_t* bitmap = b.bitmap.empty() ? nullptr : b.bitmap.data();
      uint32_t size = 0;
      ASSERT_EQ(naArchRW(1, h, &b.h, &bitmap, b.data.data(), &size), JRV_OK);
    }
    // Kept after the cluster counts were edited, so the tests compare with the blocks as they were
    // really written.
    written = src;
    naCloseArch(h);
  }

  // A failed open is recorded as a test failure but still returns, so callers check the handle for
  // null before they use it.
  NAHANDLE Open() {
    ref = MakeRef(w.PartName(1));
    const archprms_ p = Params(&w, &ref, 0, kNoPartLimit);
    NAHANDLE h = nullptr;
    EXPECT_EQ(naOpenArch(&p, nullptr, &h, nullptr, 0), JRV_OK);
    return h;
  }

  vxtest::TempDir tmp;
  World w;
  Bytes ref;
  std::vector<SourceBlock> written;
};

TEST_F(NaApi, RefusalsTouchNothing) {
  uint32_t version = 0;
  EXPECT_EQ(naGetLibVer(&version), JRV_OK);
  EXPECT_EQ(version, 0x30002u);
  Bytes r = MakeRef(w.PartName(1));
  const archprms_ p = Params(&w, &r, 0, kNoPartLimit);
  const Bytes header = MakeHeader({});
  // The last argument is the place for the new handle. Without it the call has to be refused
  // before the first part is created, which the next check looks for on disk.
  EXPECT_EQ(
      naCrtArch(&p, reinterpret_cast<const IMGHDR*>(header.data()), nullptr, nullptr, nullptr),
      JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_FALSE(Exists(w.PartName(1))) << "nothing was created";
  // Starts as a non-null value that is no handle, so the null seen below can only have been stored
  // by the failed open.
  NAHANDLE h = reinterpret_cast<NAHANDLE>(&r);
  EXPECT_EQ(naOpenArch(&p, nullptr, &h, nullptr, 0), JRV_E_FILE_IO);
  EXPECT_EQ(h, nullptr) << "a failed open leaves no handle";
  EXPECT_EQ(naArchRW(0, nullptr, nullptr, nullptr, nullptr, nullptr), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(naReadHeader(nullptr, nullptr), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(naGetRawHeader(nullptr), nullptr);
  EXPECT_EQ(naCloseArch(nullptr), JRV_OK);
  EXPECT_EQ(naGetDisksCount(nullptr), 1u);
  void* none = nullptr;
  EXPECT_EQ(naFreeBuffer(&none), JRV_OK);
  EXPECT_EQ(naFreeBuffer(nullptr), JRV_OK);
  // Written only now, because the failed open above relies on there being no archive in the
  // folder.
  WriteThreeParts();
  h = Open();
  ASSERT_NE(h, nullptr);
  imgblk_ blk{};
  Bytes data(8 * 512);
  uint32_t size = 0;
  // The handle and the buffer are real this time. Operation 2 is refused, being neither the 1 used
  // for writing nor the 0 used for reading.
  EXPECT_EQ(naArchRW(2, h, &blk, nullptr, data.data(), &size), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(naGetDisksCount(h), 1u);
  naCloseArch(h);
}

TEST_F(NaApi, SizesCountThePartsAndSectorsReadByNumber) {
  WriteThreeParts();
  NAHANDLE h = Open();
  ASSERT_NE(h, nullptr);
  // Has to come before reads by sector number; the disk information test shows a null result
  // without it.
  ASSERT_EQ(naArchAbsRWInit(h), JRV_OK);
  EXPECT_EQ(h->GetOverallArchiveFiles(), 3u);
  uint64_t total = 0;
  for (int i = 1; i <= 3; ++i) total += vxtest::ReadFileBytes(w.PartName(i)).size();
  EXPECT_EQ(h->GetOverallArchiveSize(), total);
  Bytes got(3 * 512, 0);
  uint32_t done = 0;
  // Sectors 37-39 lie in the fifth block (the third part).
  ASSERT_EQ(naArchAbsRW2(0, h, 37, 0, 3, got.data(), &done), JRV_OK);
  EXPECT_EQ(done, 3u);
  const Bytes want = Expected(written[4]);
  // Blocks here cover 8 sectors each, so the fifth starts at sector 32. Sector 37 is 5 sectors, or
  // 2560 bytes, into it.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + 5 * 512));
  // Low half 0 and high half 1 make sector 4294967296, far past the end. If the high half were
  // dropped, this would ask for sector 0 instead.
  EXPECT_EQ(naArchAbsRW(0, h, 0, 1, 1, got.data()), JRV_E_ARCHIVE_NO_FRAGMENT)
      << "the high half of the sector number counts";
  naCloseArch(h);
}

TEST_F(NaApi, DiskInformationCopiesAtMost512BytesOfSectorZero) {
  WriteThreeParts(12);
  NAHANDLE h = Open();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(naGetDiskInfo(h, 0), nullptr) << "sector 0 is read by number";
  ASSERT_EQ(naArchAbsRWInit(h), JRV_OK);
  // The fields are packed without padding: a 4-byte number at 9, another at 13 and the sector's
  // bytes from 17 on. Most are unaligned, hence the reads through le::u32. Sector 0 has 4096 bytes
  // here, but only the first 512 are copied, and zeros follow them.
  const uint8_t* info = naGetDiskInfo(h, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(le::u32(info), 1u);
  EXPECT_EQ(info[4], 0) << "the handle area is shorter than the byte's place";
  EXPECT_EQ(le::u32(info + 9), 1u);
  EXPECT_EQ(le::u32(info + 13), 0u);
  EXPECT_TRUE(std::equal(info + 17, info + 17 + 512, written[0].data.begin()));
  EXPECT_EQ(std::count(info + 17 + 512, info + kDiskInfoBytes, 0), 1024);
  naCloseArch(h);
}

TEST_F(NaApi, DeletionRemovesEveryPartAndItsSideFiles) {
  WriteThreeParts();
  for (const char* side : {"/arc.qfm", "/arc.qfi", "/arc.qed"})
    vxtest::WriteFileBytes(w.dir + side, Bytes{1});
  // Same extension as a side file but another base name, so a deletion that went by extension
  // alone would be caught.
  vxtest::WriteFileBytes(w.dir + "/other.qfm", Bytes{1});
  NAHANDLE h = Open();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->DeleteArchive(), JRV_OK);
  // Deleting the files does not release the handle; it is still closed afterwards.
  naCloseArch(h);
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(Exists(w.PartName(i))) << i;
  for (const char* side : {"/arc.qfm", "/arc.qfi", "/arc.qed"})
    EXPECT_FALSE(Exists(w.dir + side)) << side;
  EXPECT_TRUE(Exists(w.dir + "/other.qfm"));
}

// Deletion cut off after any removal, then started again as a user would:
// the second run finishes it, and nothing else in the folder goes.
TEST_F(NaApi, DeletionCutAnywhereIsFinishedByDeletingAgain) {
  const auto archiveFiles = [this] {
    std::vector<std::string> left;
    for (const std::string& name : {w.PartName(1), w.PartName(2), w.PartName(3), w.dir + "/arc.qfm",
                                    w.dir + "/arc.qfi", w.dir + "/arc.qed"})
      if (Exists(name)) left.push_back(name);
    return left;
  };
  // Runs one deletion from a fresh count of writes; a cut of -1 lets it run to its end. The result
  // is expected to be JRV_OK even when the run was cut, so only the files left on disk tell the
  // two apart.
  const auto deleteOnce = [this](int64_t cut) {
    w.writes = 0;
    w.cutAfter = cut;
    NAHANDLE h = Open();
    if (h == nullptr) return;
    EXPECT_EQ(h->DeleteArchive(), JRV_OK);
    naCloseArch(h);
  };
  // The removals of a whole run, counted the way a cut counts them.
  WriteThreeParts();
  deleteOnce(-1);
  const int64_t total = w.writes;
  ASSERT_GT(total, 3);
  for (int64_t cut : vxtest::CutPoints(static_cast<size_t>(total), true)) {
    SCOPED_TRACE(cut);
    // Set back before each rewrite, so the later parts again get the names PartName(2) and
    // PartName(3) that archiveFiles looks for.
    w.nextPart = 2;
    WriteThreeParts();
    for (const char* side : {"/arc.qfm", "/arc.qfi", "/arc.qed"})
      vxtest::WriteFileBytes(w.dir + side, Bytes{1});
    vxtest::WriteFileBytes(w.dir + "/other.qfm", Bytes{1});
    deleteOnce(cut);
    // This run opens the archive through its first part again, so that part must have survived the
    // cut. Otherwise the expectation in Open() fails.
    deleteOnce(-1);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(archiveFiles().empty()) << archiveFiles().front();
    EXPECT_TRUE(Exists(w.dir + "/other.qfm"));
  }
}

TEST(SideFileNames, TheExtensionReplacesTheFileNamesOwn) {
  struct Case {
    const char* path;
    const char* want;
    uint32_t result;
  };
  // The result counts the terminating NUL: "/b/backup.qfm" has 13 characters and gives 14, "x.qfm"
  // gives 6. A dot in a folder name is no extension, so "/b.d/backup" gives 0.
  for (const Case& c : {Case{"/b/backup.qbf", "/b/backup.qfm", 14}, Case{"/b/backup", "", 0},
                        Case{"/b.d/backup", "", 0}, Case{"x.", "x.qfm", 6}}) {
    // Filled beforehand to show that a path without an extension empties the output rather than
    // leaving it alone.
    std::string out = "old";
    EXPECT_EQ(FormatFilePathWithNewExtention(c.path, ".qfm", &out), c.result) << c.path;
    EXPECT_EQ(out, c.want) << c.path;
  }
}

}  // namespace
