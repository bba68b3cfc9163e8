// SPDX-License-Identifier: GPL-2.0-or-later
// File access by partition handle, over a partition double that lends a
// FAT image's block and counts the loans.
#include <cstring>
#include <string>

#include "compat/omvl/omvl_volume.h"
#include "engine/base/handles.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/tests/omvlbridge_fixture.h"
#include "mirel/errorcodes.h"

using namespace bridgetest;

namespace {

using PartFiles = FatImage;

TEST(PartFilesArgs, NullHandleIsBadParameterForEveryCall) {
  uint32_t a, b;
  uint64_t t1, t2, t3;
  _FILE_INFO entry;
  void* find = nullptr;
  const uint32_t results[] = {
      GetFileAttributesOMVL(0, 1, "x", &a, &b),
      GetTimesOMVL(0, 1, "x", &t1, &t2, &t3),
      GetFileSizeOMVL(0, 1, "x", &t1),
      SetFileAttributesOMVL(0, 1, "x", 0),
      CreateDirOMVL(0, 1, "x"),
      DeleteFileOMVL(0, 1, "x"),
      DeleteDirOMVL(0, 1, "x"),
      CopyFileOMVL(0, 1, "x", "y"),
      MergeFileOMVL(0, 1, "x", "y"),
      RenameFileOMVL(0, 1, "x", "y"),
      FindFirstOMVL(0, 1, "*", &entry, &find),
      ConvertFileInfo(nullptr, &entry),
  };
  for (uint32_t rc : results) EXPECT_EQ(rc, JRV_E_BAD_PARAMETER);
}

TEST(PartFilesArgs, ConvertFileInfoCopiesFieldsAndDropsUnknownNameTypes) {
  OMVL::FileInfo from{};
  from.attributes = 0x10;
  from.attributes2 = 0x55;
  from.time1 = 1;
  from.time2 = 2;
  from.time3 = 3;
  from.size = 0x123456789ull;
  from.nameType = 3;
  from.shortNameType = 2;
  std::memcpy(from.name, "abc", 4);
  std::memcpy(from.shortName, "S\0H\0", 4);
  _FILE_INFO to;
  std::memset(&to, 0xEE, sizeof to);
  ASSERT_EQ(ConvertFileInfo(&from, &to), 0u);
  EXPECT_EQ(to.attributes, 0x10u);
  EXPECT_EQ(to.attributes2, 0x55u);
  EXPECT_EQ(to.time1, 1u);
  EXPECT_EQ(to.time2, 2u);
  EXPECT_EQ(to.time3, 3u);
  EXPECT_EQ(to.size, 0x123456789ull);
  EXPECT_EQ(to.nameType, 0);
  EXPECT_EQ(to.shortNameType, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(to.name), "abc");
  EXPECT_EQ(to.name[514], 0xEE);  // beyond the library's name: as the caller left it
}

TEST_F(PartFiles, ListingHoldsTheLoanUntilClose) {
  Put("A1.TXT", "1");
  Put("A2.TXT", "22");
  Put("A3.TXT", "333");
  ImageBlock block(img_);
  LoanPartition part(&block);
  const uint64_t h = HandleOf(&part);
  ASSERT_NE(h, 0u);
  _FILE_INFO entry;
  void* find = nullptr;
  ASSERT_EQ(FindFirstOMVL(h, 1, "/A*.TXT", &entry, &find), 0u);
  EXPECT_EQ(part.lastReadFlags, 0x10000000u);
  EXPECT_EQ(part.loans, 1);
  int n = 1;
  while (FindNextOMVL(find, &entry) == 0) ++n;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(part.loans, 1);
  EXPECT_EQ(FindCloseOMVL(h, find), 0u);
  EXPECT_EQ(part.loans, 0);

  // Nothing found: the loan ends at once.
  EXPECT_NE(FindFirstOMVL(h, 1, "/NONE*.Q", &entry, &find), 0u);
  EXPECT_EQ(part.loans, 0);
}

TEST_F(PartFiles, WritingCallsLockAndReachTheVolume) {
  Put("SRC.TXT", "source");
  ImageBlock block(img_);
  LoanPartition part(&block);
  const uint64_t h = HandleOf(&part);
  EXPECT_EQ(CreateDirOMVL(h, 1, "/DIR"), 0u);
  EXPECT_EQ(part.lastForWrite, 1);
  EXPECT_EQ(part.lockDuringWriteLoan, 1);
  EXPECT_EQ(CopyFileOMVL(h, 1, "/SRC.TXT", "/DIR/CPY.TXT"), 0u);
  EXPECT_EQ(RenameFileOMVL(h, 1, "/DIR/CPY.TXT", "/DIR/Ä.TXT"), 0u);
  EXPECT_EQ(MergeFileOMVL(h, 1, "/SRC.TXT", "/DIR/Ä.TXT"), 0u);
  uint64_t size = 0;
  EXPECT_EQ(GetFileSizeOMVL(h, 1, "/SRC.TXT", &size), 0u);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(part.loans, 0);
  EXPECT_EQ(part.LockCount(), 0);
  EXPECT_EQ(Get("DIR/Ä.TXT"), "source");
  EXPECT_EQ(Get("SRC.TXT"), "sourcesource");

  // A missing file: the bridge's last error.
  const uint32_t missing = GetFileSizeOMVL(h, 1, "/MISSING.TXT", &size);
  EXPECT_EQ(missing, OMVLGetLastError());
  EXPECT_NE(missing, 0u);
}

TEST_F(PartFiles, RefusedLoanGivesPartitionErrorAndKeepsLockBalanced) {
  ImageBlock block(img_);
  LoanPartition part(&block);
  part.refuse = true;
  part.refuseWith = JRV_E_FILE_IO;
  const uint64_t h = HandleOf(&part);
  EXPECT_EQ(DeleteFileOMVL(h, 1, "/X"), JRV_E_FILE_IO);
  uint32_t a, b;
  EXPECT_EQ(GetFileAttributesOMVL(h, 1, "/X", &a, &b), JRV_E_FILE_IO);
  EXPECT_EQ(part.LockCount(), 0);
  EXPECT_EQ(part.totalLoans, 0);
}

}  // namespace
