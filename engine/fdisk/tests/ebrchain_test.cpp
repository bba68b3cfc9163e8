// SPDX-License-Identifier: GPL-2.0-or-later
// The chain of extended boot records as the layers above the library write
// it: written from its end to its head, so that a cut leaves only records
// that link to records on the disk, stopped at the first failure, and read
// back by an outside reader (sfdisk) as the logical partitions it names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/fdisk/ebrchain.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/fdisk/tests/memorysectors.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace ebrchain_test {

namespace {

using fdisktest::MemorySectors;
using vxtest::ReadFileBytes;
using vxtest::RunCommand;
using vxtest::RunShell;
using vxtest::ShellQuote;
using vxtest::TempDir;
using vxtest::WriteFileBytes;

// The first sector of each write, in order.
std::vector<uint64_t> Written(const MemorySectors& disk) {
  std::vector<uint64_t> out;
  for (const auto& w : disk.writes) out.push_back(w.first);
  return out;
}

FDISK::MbrPartitionEntry Entry(uint8_t type, uint32_t relative, uint32_t count) {
  FDISK::MbrPartitionEntry e{};
  FDISK::MbrEntryFields f;
  f.type = type;
  f.relative = relative;
  f.count = count;
  FDISK::PutMbrEntry(&e, f);
  return e;
}

// An extended partition at 2048 (8192 sectors) holding three logicals of
// 1024 sectors, one record in front of each.
std::vector<FDISK::EbrRecord> ThreeLogicals() {
  std::vector<FDISK::EbrRecord> chain;
  const uint64_t records[] = {2048, 4096, 6144};
  for (size_t i = 0; i < 3; ++i) {
    FDISK::EbrRecord r{.sector = records[i]};
    r.own = Entry(i == 1 ? 0x07 : 0x83, 2048, 1024);
    if (i + 1 < 3)
      r.link = Entry(FDISK::kEbrLinkType, static_cast<uint32_t>(records[i + 1] - 2048), 3072);
    chain.push_back(r);
  }
  return chain;
}

TEST(EbrChain, ItIsWrittenFromItsEndAndAnOutsideReaderFindsEveryLogical) {
  VX_NEED_TOOLS("sfdisk");
  TempDir dir;
  const std::string image = dir.file("disk.img");
  std::string out;
  ASSERT_EQ(RunCommand("truncate -s 8M " + ShellQuote(image) +
                           " && printf 'label: dos\\nstart=2048, size=8192, type=5\\n' | "
                           "sfdisk -q " +
                           ShellQuote(image),
                       &out),
            0)
      << out;
  MemorySectors disk(ReadFileBytes(image));
  ASSERT_EQ(FDISK::WriteEbrChain(disk, ThreeLogicals()), 0u);
  EXPECT_EQ(Written(disk), (std::vector<uint64_t>{6144, 4096, 2048}));
  ASSERT_TRUE(WriteFileBytes(image, disk.bytes));
  const std::string dump = RunShell("sfdisk -d " + ShellQuote(image) + " 2>&1");
  for (const char* want : {"start=        4096, size=        1024, type=83",
                           "start=        6144, size=        1024, type=7",
                           "start=        8192, size=        1024, type=83"})
    EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump;
  // A record's bytes: its two entries and the signature, nothing else.
  const uint8_t* last = disk.bytes.data() + 6144 * 512;
  EXPECT_TRUE(FDISK::HasBootSignature(last));
  for (size_t i = 0; i < 446; ++i) ASSERT_EQ(last[i], 0) << i;
  for (size_t i = 446 + 16; i < 510; ++i) ASSERT_EQ(last[i], 0) << i;
}

TEST(EbrChain, AFailedWriteLeavesTheRecordsInFrontOfItUnwritten) {
  for (size_t failAt = 1; failAt <= 3; ++failAt) {
    MemorySectors disk(std::vector<uint8_t>(8192 * 512, 0));
    disk.failAt = failAt;
    EXPECT_EQ(FDISK::WriteEbrChain(disk, ThreeLogicals()), MemorySectors::kFailure) << failAt;
    EXPECT_EQ(disk.writes.size(), failAt);
    // Every record on the disk links only to records on the disk.
    for (uint64_t at : {2048, 4096, 6144}) {
      const uint8_t* r = disk.bytes.data() + at * 512;
      if (!FDISK::HasBootSignature(r)) continue;
      const FDISK::MbrPartitionEntry* link = FDISK::MbrSlot(r, 1);
      if (link->Type == 0) continue;
      EXPECT_TRUE(FDISK::HasBootSignature(disk.bytes.data() + (2048 + link->RelativeSector) * 512))
          << "failing write " << failAt << ": the record at " << at << " links to nothing";
    }
  }
}

TEST(EbrChain, AnEmptyChainEndsAtItsHeadWithZeros) {
  MemorySectors disk(std::vector<uint8_t>(4096 * 512, 0xEE));
  ASSERT_EQ(FDISK::WriteEmptyEbr(disk, 2048), 0u);
  EXPECT_EQ(Written(disk), (std::vector<uint64_t>{2048}));
  for (size_t i = 0; i < 512; ++i) ASSERT_EQ(disk.bytes[2048 * 512 + i], 0) << i;
  EXPECT_EQ(disk.bytes[2048 * 512 - 1], 0xEE);
  EXPECT_EQ(disk.bytes[2049 * 512], 0xEE);
}

}  // namespace

}  // namespace ebrchain_test
