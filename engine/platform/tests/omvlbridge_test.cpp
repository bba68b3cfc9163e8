// SPDX-License-Identifier: GPL-2.0-or-later
// The volume manager and file API over FAT images made by mkfs.fat and
// read back with mtools.
#include <string>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/platform/omvl/omvlfileapi.h"
#include "engine/platform/tests/omvlbridge_fixture.h"

namespace omvlbridge_test {

using namespace bridgetest;

namespace {

using BridgeFat = FatImage;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

// Writes a whole file through the bridge.
uint32_t WriteWhole(OMVL::CRWBlock* block, const char* name, const std::string& content) {
  COMVLFile* f = OMVLOpenFile(block, OMVL_NAME_UTF8, name, "wb");
  if (!f) return OMVLGetLastError();
  uint32_t done = 0;
  uint32_t rc = OMVLWriteFile(f, content.data(), static_cast<uint32_t>(content.size()), &done);
  if (rc == 0 && done != content.size()) rc = 1;
  const uint32_t closeRc = OMVLCloseFile(f);
  return rc ? rc : closeRc;
}

TEST_F(BridgeFat, OpenVolumeTwiceThenCloseAnswersOneZeroMinusOne) {
  ImageBlock block(img_);
  OMVL::COMVL* first = nullptr;
  OMVL::COMVL* second = nullptr;
  ASSERT_EQ(OMVLOpenVolume(&block, &first, 0, 1), 0u);
  ASSERT_EQ(OMVLOpenVolume(&block, &second, 0, 1), 0u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(OMVLCloseVolume(first), 1);
  EXPECT_EQ(OMVLCloseVolume(first), 0);
  EXPECT_EQ(OMVLCloseVolume(first), -1);
  EXPECT_EQ(OMVLGetManager()->FindOMVL(&block), 0);
}

TEST_F(BridgeFat, InitTwiceKeepsManagerAndDoneAtZeroDoesNothing) {
  EXPECT_EQ(OMVLDone(), 0u);
  EXPECT_EQ(omvlbridge_testing::InitCount(), 0);
  ASSERT_EQ(OMVLInit(nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  COMVLManager* man = OMVLGetManager();
  ASSERT_EQ(OMVLInit(nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(OMVLGetManager(), man);
  EXPECT_EQ(omvlbridge_testing::InitCount(), 2);
  OMVLDone();
  EXPECT_EQ(OMVLGetManager(), man);  // still one start pending
}

TEST_F(BridgeFat, BlockDestroyUnmountsAndNewBlockMountsAfresh) {
  Put("OLD.TXT", "old");
  OMVL::COMVL* vol = nullptr;
  {
    ImageBlock block(img_);
    ASSERT_EQ(OMVLOpenVolume(&block, &vol, 0, 1), 0u);
    EXPECT_EQ(OMVLInformRWBlockDestroy(&block), 0u);
    EXPECT_EQ(OMVLGetManager()->FindOMVL(&block), 0);
  }
  // The old handle now names nothing mounted; releasing it is harmless.
  EXPECT_EQ(OMVLCloseVolume(vol), 0);
  // Another volume on a new block (maybe at the same address) sees the
  // image as it is now, not a stale mount.
  Put("NEW.TXT", "new");
  ImageBlock again(img_);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(OMVLGetFileAttributes(&again, OMVL_NAME_UTF8, "/NEW.TXT", &a, &b), 0u);
}

TEST_F(BridgeFat, FilesWrittenThroughBridgeReadBackWithMtools) {
  ImageBlock block(img_);
  const std::string data = Pattern(3000);
  ASSERT_EQ(WriteWhole(&block, "/DATA.BIN", data), 0u);
  EXPECT_EQ(Get("DATA.BIN"), data);

  // Non-ASCII names survive (the bridge hands them to FAT as UTF-16).
  const char* name = "/Ünïcødé ñame.txt";
  ASSERT_EQ(WriteWhole(&block, name, "unicode"), 0u);
  std::string listing;
  Sh("mdir -i " + img_ + " ::", &listing);
  EXPECT_NE(listing.find("Ünïcødé ñame.txt"), std::string::npos) << listing;
  EXPECT_EQ(Get("Ünïcødé ñame.txt"), "unicode");
}

TEST_F(BridgeFat, RenameCopyMergeDeleteAsSeenByMtools) {
  Put("A.TXT", Pattern(2048));  // a multiple of 1024: ends with a 0-byte round
  Put("E.TXT", "");
  Put("T.TXT", "head-");
  ImageBlock block(img_);
  EXPECT_EQ(OMVLCopyFile(&block, OMVL_NAME_UTF8, "/A.TXT", "/B.TXT"), 0u);
  EXPECT_EQ(OMVLCopyFile(&block, OMVL_NAME_UTF8, "/E.TXT", "/E2.TXT"), 0u);
  EXPECT_EQ(OMVLMergeFile(&block, OMVL_NAME_UTF8, "/T.TXT", "/A.TXT"), 0u);
  EXPECT_EQ(OMVLRenameFile(&block, OMVL_NAME_UTF8, "/B.TXT", "/Ω-b.txt"), 0u);
  EXPECT_EQ(OMVLCreateDir(&block, OMVL_NAME_UTF8, "/SUB"), 0u);
  EXPECT_EQ(OMVLCopyFile(&block, OMVL_NAME_UTF8, "/A.TXT", "/SUB/C.TXT"), 0u);
  EXPECT_EQ(OMVLDeleteFile(&block, OMVL_NAME_UTF8, "/A.TXT"), 0u);

  EXPECT_EQ(Get("Ω-b.txt"), Pattern(2048));
  EXPECT_EQ(Get("B.TXT"), "<missing>");
  EXPECT_EQ(Get("E2.TXT"), "");
  EXPECT_EQ(Get("T.TXT"), "head-" + Pattern(2048));
  EXPECT_EQ(Get("SUB/C.TXT"), Pattern(2048));
  EXPECT_EQ(Get("A.TXT"), "<missing>");
  EXPECT_EQ(Sh("fsck.fat -n " + img_ + " >/dev/null"), 0);
}

TEST_F(BridgeFat, CopyOfMissingSourceFailsAndCreatesNothing) {
  ImageBlock block(img_);
  EXPECT_NE(OMVLCopyFile(&block, OMVL_NAME_UTF8, "/NONE.TXT", "/X.TXT"), 0u);
  EXPECT_EQ(Get("X.TXT"), "<missing>");
}

TEST_F(BridgeFat, FileSizeKeepsPositionAndOriginsMove) {
  Put("S.TXT", Pattern(5000));
  ImageBlock block(img_);
  COMVLFile* f = OMVLOpenFile(&block, OMVL_NAME_UTF8, "/S.TXT", "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(OMVLSetFilePointer(f, 100, OMVL_FILE_BEGIN), 0u);
  uint64_t size = 0, pos = 0;
  ASSERT_EQ(OMVLGetFileSize(f, &size), 0u);
  EXPECT_EQ(size, 5000u);
  ASSERT_EQ(OMVLGetFilePointer(f, &pos), 0u);
  EXPECT_EQ(pos, 100u);
  // Any origin other than 1 (start) and 3 (end) counts from the current spot.
  struct Case {
    uint32_t origin;
    uint64_t offset;
    uint64_t expect;
  };
  const Case cases[] = {{2, 10, 110}, {0, 10, 120}, {7, 5, 125}, {1, 7, 7}, {3, 0, 5000}};
  for (const Case& c : cases) {
    ASSERT_EQ(OMVLSetFilePointer(f, c.offset, c.origin), 0u) << c.origin;
    ASSERT_EQ(OMVLGetFilePointer(f, &pos), 0u);
    EXPECT_EQ(pos, c.expect) << "origin " << c.origin;
  }
  char buf[16];
  uint32_t done = 99;
  ASSERT_EQ(OMVLSetFilePointer(f, 4990, OMVL_FILE_BEGIN), 0u);
  EXPECT_EQ(OMVLReadFile(f, buf, sizeof buf, &done), 0u);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(std::string(buf, 10), Pattern(5000).substr(4990));
  EXPECT_EQ(OMVLCloseFile(f), 0u);
}

TEST_F(BridgeFat, AppendModeWritesAtTheEnd) {
  Put("L.TXT", "one\n");
  ImageBlock block(img_);
  COMVLFile* f = OMVLOpenFile(&block, OMVL_NAME_UTF8, "/L.TXT", "ab");
  ASSERT_NE(f, nullptr);
  uint32_t done = 0;
  ASSERT_EQ(OMVLWriteFile(f, "two\n", 4, &done), 0u);
  ASSERT_EQ(OMVLCloseFile(f), 0u);
  EXPECT_EQ(Get("L.TXT"), "one\ntwo\n");
}

TEST_F(BridgeFat, ListingAndAttributes) {
  Put("X1.TXT", "1");
  Put("X2.TXT", "22");
  ImageBlock block(img_);
  OMVL::FileInfo info{};
  void* find = nullptr;
  ASSERT_EQ(OMVLFindFirst(&block, OMVL_NAME_UTF8, "/X*.TXT", &info, &find), 0u);
  int found = 1;
  while (OMVLFindNext(find, &info) == 0) ++found;
  EXPECT_EQ(found, 2);
  EXPECT_EQ(OMVLGetManager()->FindOMVL(&block), 1);  // the listing holds the volume
  EXPECT_EQ(OMVLFindClose(find), 0u);
  EXPECT_EQ(OMVLGetManager()->FindOMVL(&block), 0);

  uint32_t a = 7, b = 7;
  EXPECT_EQ(OMVLGetFileAttributes(&block, OMVL_NAME_UTF8, "/X1.TXT", nullptr, &b),
            OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(b, 7u);
  EXPECT_NE(OMVLGetFileAttributes(&block, OMVL_NAME_UTF8, "/NOPE", &a, &b), 0u);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
}

TEST_F(BridgeFat, FreeSpaceAndFailedMount) {
  Put("F.TXT", Pattern(10000));
  ImageBlock block(img_);
  const uint64_t free = OMVLGetMediaFreeSpace(&block);
  EXPECT_EQ(OMVLGetLastError(), 0u);
  std::string out;
  ASSERT_EQ(Sh("mdir -i " + img_ + " :: | grep 'bytes free'", &out), 0);
  // mdir: "   8 xxx xxx bytes free"
  std::string digits;
  for (char c : out)
    if (c >= '0' && c <= '9') digits += c;
  EXPECT_EQ(std::to_string(free), digits) << out;

  const std::string junk = dir_ + "/junk.img";
  ASSERT_EQ(Sh("truncate -s 1M " + junk), 0);
  ImageBlock bad(junk);
  EXPECT_EQ(OMVLGetMediaFreeSpace(&bad), 0u);
  EXPECT_NE(OMVLGetLastError(), 0u);
  EXPECT_EQ(OMVLOpenFile(&bad, OMVL_NAME_UTF8, "/A", "rb"), nullptr);
  EXPECT_EQ(OMVLGetLastError(), OMVL::OMVL_E_UNKNOWN_FS);
}

TEST_F(BridgeFat, MaxFileSizeAndNullFiles) {
  EXPECT_EQ(OMVLGetMaxFileSize(nullptr), ~uint64_t{0});
  EXPECT_EQ(OMVLCloseFile(nullptr), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(OMVLReadFile(nullptr, nullptr, 0, nullptr), OMVL::OMVL_E_BAD_PARAMETER);
  uint32_t returned = 9;
  EXPECT_EQ(OMVLGetStreamInfo(nullptr, nullptr, nullptr, 0, &returned), OMVL::OMVL_E_BAD_HANDLE);
  EXPECT_EQ(returned, 0u);
  Put("M.TXT", "m");
  ImageBlock block(img_);
  COMVLFile* f = OMVLOpenFile(&block, OMVL_NAME_UTF8, "/M.TXT", "rb");
  ASSERT_NE(f, nullptr);
  // FAT16 limits a file to 2 GiB - 512.
  EXPECT_EQ(OMVLGetMaxFileSize(f), 0x7FFFFE00u);
  EXPECT_EQ(OMVLCloseFile(f), 0u);
}

TEST_F(BridgeFat, ReadOnlyBlockRefusesWrites) {
  Put("R.TXT", "r");
  ImageBlock block(img_, true);
  EXPECT_EQ(OMVLOpenFile(&block, OMVL_NAME_UTF8, "/W.TXT", "wb"), nullptr);
  EXPECT_NE(OMVLGetLastError(), 0u);
  EXPECT_EQ(Get("W.TXT"), "<missing>");
}

}  // namespace

}  // namespace omvlbridge_test
