// SPDX-License-Identifier: GPL-2.0-or-later
// Sector 0 as the layers above the library change it: each change reaches
// only its own bytes and goes to the disk in one write of sector 0 (an
// outside reader, sfdisk, still reads the same table and the new disk
// identifier), the device's statuses come back as it gave them, and a disk
// copy's boot loader leaves the target's table and boot signature alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/fdisk/bootloadercopy.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/fdisk/tests/memorysectors.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace sectorzero_test {

namespace {

using fdisktest::MemorySectors;
using vxtest::ReadFileBytes;
using vxtest::RunCommand;
using vxtest::RunShell;
using vxtest::ShellQuote;
using vxtest::TempDir;
using vxtest::WriteFileBytes;

// Byte i is seed + 7 * i + i / 256, modulo 256. The last term keeps the 256-byte blocks from
// repeating: with seed 3, byte 0 is 3 and byte 256 is 4, so data that lands in the wrong sector
// shows up.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return out;
}

// Byte ranges [first, end) where two buffers differ.
std::vector<std::pair<size_t, size_t>> Differences(const std::vector<uint8_t>& a,
                                                   const std::vector<uint8_t>& b) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    // A differing byte right behind the last range extends it, so a change of bytes 440 to 443
    // comes out as the single range [440, 444). An equal byte in between starts a new range.
    if (!out.empty() && out.back().second == i)
      out.back().second = i + 1;
    else
      out.emplace_back(i, i + 1);
  }
  return out;
}

// An empty list passes too, so a caller that expects a change has to check for that separately.
bool Within(const std::vector<std::pair<size_t, size_t>>& diffs, size_t first, size_t end) {
  for (const auto& d : diffs)
    if (d.first < first || d.second > end) return false;
  return true;
}

// A 4 MiB disk image that sfdisk partitioned, boot code of a pattern in
// front of its table.
class SectorZero : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("sfdisk");
    image_ = dir_.file("disk.img");
    ASSERT_EQ(RunCommand("truncate -s 4M " + ShellQuote(image_)), 0);
    std::string out;
    ASSERT_EQ(RunCommand("printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=2048, "
                         "type=7\\nstart=4096, size=2048, type=83, bootable\\n' | sfdisk -q " +
                             ShellQuote(image_),
                         &out),
              0)
        << out;
    std::vector<uint8_t> disk = ReadFileBytes(image_);
    // The pattern goes in after sfdisk has written the table and covers only the boot code in
    // front of it. The dump kept for comparison is taken last, from the finished image.
    const std::vector<uint8_t> code = Pattern(FDISK::kMbrBootCodeSize, 3);
    std::memcpy(disk.data(), code.data(), code.size());
    ASSERT_TRUE(WriteFileBytes(image_, disk));
    table_ = Dump();
  }

  // Error output is folded into the text, so a complaint from sfdisk also makes the dump differ
  // from table_. The dump names the disk identifier as well as the partitions.
  std::string Dump() { return RunShell("sfdisk -d " + ShellQuote(image_) + " 2>&1"); }
  std::string DiskId() { return RunShell("sfdisk --disk-id " + ShellQuote(image_) + " 2>&1"); }

  TempDir dir_;
  std::string image_, table_;
};

TEST_F(SectorZero, EachChangeReachesOnlyItsBytesInOneWriteOfSectorZero) {
  // Seed 90 against the image's seed 3 makes every boot code byte differ from the one it replaces.
  const std::vector<uint8_t> code = Pattern(FDISK::kMbrBootCodeSize, 90);
  FDISK::MbrEntryFields third;
  third.type = 0x0C;
  // The entry starts where the second partition ends (4096 + 2048) and its 1024 sectors fit into
  // the 8192 of the image.
  third.relative = 6144;
  third.count = 1024;
  // A false sameTable only skips the comparison of dumps. It is false for the disk signature too,
  // because the dump prints it. Entry 2 lies at 446 + 2 * 16 = 478 and ends before 494.
  struct Case {
    const char* name;
    std::function<void(FDISK::CSectorZero&)> change;
    size_t first, end;  // the bytes it may change
    bool sameTable;     // sfdisk reads the table as before
  } cases[] = {
      {"disk signature", [](FDISK::CSectorZero& z) { z.SetDiskSignature(0xCAFEF00D); }, 440, 444,
       false},
      {"boot code only", [&](FDISK::CSectorZero& z) { z.ReplaceBootCode(code.data()); }, 0, 440,
       true},
      {"boot code and signature", [&](FDISK::CSectorZero& z) { z.PutBootCode(code.data()); }, 0,
       512, true},
      {"one entry", [&](FDISK::CSectorZero& z) { z.SetEntry(2, third); }, 478, 494, false},
      {"the table cleared", [](FDISK::CSectorZero& z) { z.ClearTable(); }, 446, 510, false},
      {"the boot area taken",
       [](FDISK::CSectorZero& z) { std::memset(z.ReserveBootArea(), 0xAB, 300); }, 0, 446, false},
  };
  const std::vector<uint8_t> before = ReadFileBytes(image_);
  for (const Case& c : cases) {
    // Each case starts from the untouched image, so a dump shows the effect of that one change.
    ASSERT_TRUE(WriteFileBytes(image_, before));
    MemorySectors disk(before, 512);
    FDISK::CSectorZero zero;
    ASSERT_EQ(zero.Read(disk), 0u);
    c.change(zero);
    ASSERT_EQ(zero.Write(disk), 0u);
    // One pair in the list means one write, of one sector, beginning at sector 0.
    EXPECT_EQ(disk.writes, (std::vector<std::pair<uint64_t, uint32_t>>{{0, 1}})) << c.name;
    const auto diffs = Differences(before, disk.bytes);
    EXPECT_FALSE(diffs.empty()) << c.name;
    EXPECT_TRUE(Within(diffs, c.first, c.end)) << c.name;
    ASSERT_TRUE(WriteFileBytes(image_, disk.bytes));
    if (c.sameTable) {
      EXPECT_EQ(Dump(), table_) << c.name;
    }
  }
  // The identifier an outside reader finds is the one set.
  ASSERT_TRUE(WriteFileBytes(image_, before));
  MemorySectors disk(before, 512);
  FDISK::CSectorZero zero;
  ASSERT_EQ(zero.Read(disk), 0u);
  zero.SetDiskSignature(0xCAFEF00D);
  ASSERT_EQ(zero.Write(disk), 0u);
  ASSERT_TRUE(WriteFileBytes(image_, disk.bytes));
  EXPECT_EQ(DiskId(), "0xcafef00d\n");
  // And an entry set through it reads back as sfdisk's own.
  ASSERT_TRUE(WriteFileBytes(image_, before));
  MemorySectors entries(before, 512);
  // The object still holds the sector with the changed identifier, so it reads the fresh disk
  // before the entry is set.
  ASSERT_EQ(zero.Read(entries), 0u);
  zero.SetEntry(2, third);
  ASSERT_EQ(zero.Write(entries), 0u);
  ASSERT_TRUE(WriteFileBytes(image_, entries.bytes));
  EXPECT_NE(Dump().find("start=        6144, size=        1024, type=c"), std::string::npos)
      << Dump();
}

TEST(SectorZeroSectors, ALargeSectorIsWrittenWholeAndAKeptCopyGoesWhereAsked) {
  std::vector<uint8_t> bytes = Pattern(4096 * 8, 11);
  // Eight sectors of 4096 bytes; the kept copy in sector 6 takes bytes 24576 to 28671, which
  // leaves sector 7 behind it to show an overrun.
  MemorySectors disk(bytes, 4096);
  FDISK::CSectorZero zero;
  ASSERT_EQ(zero.Read(disk), 0u);
  zero.SetDiskSignature(0x01020304);
  ASSERT_EQ(zero.Write(disk), 0u);
  ASSERT_EQ(zero.WriteCopy(disk, 6), 0u);
  EXPECT_EQ(disk.writes, (std::vector<std::pair<uint64_t, uint32_t>>{{0, 1}, {6, 1}}));
  // Past the MBR's 512 bytes the sector is the disk's own, in both places.
  EXPECT_TRUE(Within(Differences(bytes, disk.bytes), 440, 6 * 4096 + 4096));
  // The copy is written after the signature was set, so it must match the changed sector 0 and not
  // the one first read.
  EXPECT_TRUE(
      std::equal(disk.bytes.begin(), disk.bytes.begin() + 4096, disk.bytes.begin() + 6 * 4096));
  EXPECT_TRUE(std::equal(bytes.begin() + 444, bytes.begin() + 4096, disk.bytes.begin() + 444));
}

TEST(SectorZeroSectors, TheDevicesStatusesComeBackUnchangedAndAFailedReadWritesNothing) {
  constexpr uint32_t kEngineStatus = JRV_E_ROOT_DIR_TOO_SMALL;
  MemorySectors disk(Pattern(512 * 4, 5), 512);
  FDISK::CSectorZero zero;
  disk.readFails = kEngineStatus;
  EXPECT_EQ(zero.Read(disk), kEngineStatus);
  EXPECT_TRUE(disk.writes.empty());
  disk.readFails = 0;
  ASSERT_EQ(zero.Read(disk), 0u);
  // A value other than the read's status shows that Write returns what this write answered, not a
  // status kept from the failed read. The successful read before it gives Write a sector to send.
  disk.writeFails = kEngineStatus + 1;
  EXPECT_EQ(zero.Write(disk), kEngineStatus + 1);
}

TEST(BootLoaderCopy, TheTargetKeepsItsTableBootSignatureAndUnlessAskedItsIdentity) {
  // The byte count is rounded to whole target sectors: 2048 bytes are four sectors of 512, while
  // 512 bytes still take one whole sector of 4096. A count of 509 ends inside the first sector's
  // boot signature and writes nothing, yet the call returns 0.
  struct Case {
    const char* name;
    uint32_t targetSectorSize;
    uint64_t bytes;
    bool identity, sourceSigned;
    uint32_t written;  // target sectors written, 0: none
  } cases[] = {
      {"four sectors", 512, 2048, false, true, 4},
      {"with the identity", 512, 2048, true, true, 4},
      {"a source without a boot signature", 512, 1024, false, false, 2},
      {"a large-sector target", 4096, 512, false, true, 1},
      {"less than a table", 512, 509, false, true, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> from = Pattern(512 * 8, 1);
    from[510] = c.sourceSigned ? 0x55 : 0;
    from[511] = c.sourceSigned ? 0xAA : 0;
    // Seeds 1 and 77 keep source and target different at every offset, so each byte shows which
    // disk it came from. The target's bytes 510 and 511 are 0x40 and 0x47, and they must survive
    // whether or not the source holds 0x55 0xAA.
    const std::vector<uint8_t> to = Pattern(c.targetSectorSize * 8, 77);
    MemorySectors source(from, 512);
    MemorySectors target(to, c.targetSectorSize);
    ASSERT_EQ(
        FDISK::CopyBootLoader(source, target, {.bytes = c.bytes, .diskSignature = c.identity}), 0u)
        << c.name;
    if (!c.written) {
      EXPECT_TRUE(target.writes.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(target.writes, (std::vector<std::pair<uint64_t, uint32_t>>{{0, c.written}}))
        << c.name;
    EXPECT_TRUE(source.writes.empty()) << c.name;
    // The expected disk is built in layers: the target, the source's bytes over it, then the parts
    // the target keeps put back. The order matters, as the copied range covers those parts. On the
    // 4096-byte target everything from byte 512 on stays the target's own.
    std::vector<uint8_t> want = to;
    std::memcpy(want.data(), from.data(), c.bytes);
    std::memcpy(want.data() + 446, to.data() + 446, 66);  // table and boot signature
    // The four bytes at 440 are the disk signature; they come from the source only when the
    // identity was asked for.
    if (!c.identity) std::memcpy(want.data() + 440, to.data() + 440, 4);
    EXPECT_EQ(target.bytes, want) << c.name;
  }
}

}  // namespace

}  // namespace sectorzero_test
