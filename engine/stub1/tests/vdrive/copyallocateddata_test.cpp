// SPDX-License-Identifier: GPL-2.0-or-later
// The allocated-data copy: over memory drives whose allocation the test
// sets (what is read, in which pieces, what the target keeps), and over
// images that qemu-img makes and judges (a difference drive's chain comes
// across whole, so a merge that relies on it loses nothing).
#include "engine/stub1/vdrive/copyallocateddata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace copyallocated_test {

using vxtest::ShellQuote;

// A drive in memory with an allocation map of its own: `unit` bytes per
// map entry (0: the drive tells nothing), reads and writes logged in
// bytes of the block size in force.
class MemoryDrive final : public VIMRWBlock {
 public:
  MemoryDrive(uint64_t size, uint32_t unit, uint8_t fill) : data(size, fill), unit(unit) {
    if (unit) allocated.assign((size + unit - 1) / unit, true);
  }

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const uint64_t at = first * blockSize, length = uint64_t{count} * blockSize;
    if (failRead || at + length > data.size()) return 0xA0000108;
    reads.push_back({at, length});
    std::memcpy(buffer, data.data() + at, length);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    const uint64_t at = first * blockSize, length = uint64_t{count} * blockSize;
    if (at + length > data.size()) return 0xA000010D;
    writes.push_back({at, length});
    std::memcpy(data.data() + at, buffer, length);
    return 0;
  }
  uint32_t GetBlockSize() override { return blockSize; }
  void SetBlockSize(uint32_t size) override { blockSize = size; }
  uint64_t GetNumberOfBlocks() override { return data.size() / blockSize; }
  void Destroy() override {}
  void SetReadWriteMode(bool) override {}
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL, const void*, uint32_t, void*, uint32_t,
                 uint32_t*) override {
    return 0xA0000124;
  }
  uint32_t GetType() override { return 1; }
  JRV_STATUS Commit() override { return JRV_OK; }
  void GetInfo(_VIRTUAL_DRIVE_BASIC_INFO*) override {}
  void GetLocator(_VIRTUAL_DRIVE_LOCATOR*) override {}
  bool CompareLocator(const _VIRTUAL_DRIVE_LOCATOR*) override { return false; }
  uint32_t GetAllocationBlockSize() override { return unit; }
  JRV_STATUS QueryAllocatedBlocks(uint64_t first, uint64_t count, uint64_t* run,
                                  int* held) override {
    queries.push_back(count);
    if (emptyRuns) {
      *run = 0;
      return JRV_OK;
    }
    if (first >= allocated.size()) return JRV_E_BAD_PARAMETER;
    const bool state = allocated[first];
    uint64_t n = 0;
    while (n < count && first + n < allocated.size() && allocated[first + n] == state) ++n;
    *run = n;
    *held = state ? 1 : 0;
    return JRV_OK;
  }
  JRV_STATUS Check() override { return JRV_OK; }
  uint32_t Close() override { return 0; }

  struct Span {
    uint64_t at, length;
  };
  std::vector<uint8_t> data;
  std::vector<bool> allocated;
  std::vector<Span> reads, writes;
  std::vector<uint64_t> queries;
  uint32_t unit;
  uint32_t blockSize = 512;
  bool failRead = false;
  bool emptyRuns = false;
};

void Pattern(MemoryDrive& drive) {
  for (size_t i = 0; i < drive.data.size(); ++i)
    drive.data[i] = static_cast<uint8_t>(i * 13 + i / 4099);
}

struct Case {
  const char* name;
  uint64_t size;
  uint32_t unit;
  // Map entries of the source that hold nothing.
  std::vector<uint64_t> freeUnits;
  uint32_t sourceBlock;
  uint64_t largestRead;  // the buffer the copy may use
};

class CopyAllocated : public ::testing::TestWithParam<Case> {};

TEST_P(CopyAllocated, CopiesExactlyTheAllocatedBytes) {
  const Case& c = GetParam();
  MemoryDrive source(c.size, c.unit, 0);
  Pattern(source);
  source.blockSize = c.sourceBlock;
  for (uint64_t u : c.freeUnits) source.allocated[u] = false;
  MemoryDrive target(c.size, 0, 0xEE);
  target.blockSize = 4096;
  ASSERT_EQ(CopyAllocatedData(&target, &source), JRV_OK);
  // Block sizes come back as they were.
  EXPECT_EQ(source.blockSize, c.sourceBlock);
  EXPECT_EQ(target.blockSize, 4096u);
  for (uint64_t at = 0; at < c.size; ++at) {
    const bool held = c.unit == 0 || source.allocated[at / c.unit];
    const uint8_t expect = held ? source.data[at] : 0xEE;
    ASSERT_EQ(target.data[at], expect) << "byte " << at;
  }
  uint64_t largest = 0;
  for (const auto& r : source.reads) {
    largest = std::max(largest, r.length);
    EXPECT_LE(r.at + r.length, c.size);
    // A free area is never read.
    if (c.unit) {
      for (uint64_t u = r.at / c.unit; u * c.unit < r.at + r.length; ++u) {
        EXPECT_TRUE(source.allocated[u]) << "read of free unit " << u;
      }
    }
  }
  EXPECT_EQ(largest, c.largestRead);
  // One question asks for at most a buffer's worth of units; the buffer
  // is the whole source when that is smaller than a piece.
  if (c.unit) {
    const uint64_t buffer = std::min<uint64_t>(kCopyAllocatedPiece, c.size);
    for (uint64_t q : source.queries) {
      EXPECT_LE(q, (buffer + c.unit - 1) / c.unit);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CopyAllocated,
    ::testing::Values(
        // No allocation information: whole, in 2 MiB pieces.
        Case{"NoAllocation", 5 * 1024 * 1024 + 512, 0, {}, 512, kCopyAllocatedPiece},
        // Smaller than a piece: one buffer of exactly its size.
        Case{"Small", 100 * 1024, 4096, {}, 512, 100 * 1024},
        // The last unit is partial: the copy ends at the source's end.
        Case{"PartialLastUnit", 10 * 65536 + 512, 65536, {3, 4}, 512, 5 * 65536 + 512},
        // Holes at the start and inside: a long held run still goes in
        // pieces of at most the buffer.
        Case{"Holes", 6 * 1024 * 1024, 65536, {0, 40, 41}, 4096, kCopyAllocatedPiece}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A sparse source: one unit of 64 held; the rest is neither read nor
// written, and the target keeps what it has there.
TEST(CopyAllocatedSparse, OnlyTheHeldUnitIsRead) {
  MemoryDrive source(64 * 65536, 65536, 0);
  Pattern(source);
  std::fill(source.allocated.begin(), source.allocated.end(), false);
  source.allocated[7] = true;
  MemoryDrive target(64 * 65536, 0, 0xEE);
  ASSERT_EQ(CopyAllocatedData(&target, &source), JRV_OK);
  ASSERT_EQ(source.reads.size(), 1u);
  EXPECT_EQ(source.reads[0].at, 7u * 65536);
  EXPECT_EQ(source.reads[0].length, 65536u);
  ASSERT_EQ(target.writes.size(), 1u);
  EXPECT_EQ(target.data[7 * 65536 + 5], source.data[7 * 65536 + 5]);
  EXPECT_EQ(target.data[8 * 65536], 0xEE);
}

// A parent merged into its child: what the child's own container holds
// is newer and stays; the rest comes from the parent where it holds data.
TEST(CopyAllocatedKeep, TheTargetsOwnDataIsKept) {
  constexpr uint32_t kUnit = 4096;
  constexpr uint64_t kSize = 48 * kUnit + 512;
  MemoryDrive parent(kSize, kUnit, 0);
  Pattern(parent);
  MemoryDrive child(kSize, 512, 0xEE);
  std::fill(parent.allocated.begin(), parent.allocated.end(), false);
  for (uint64_t u : {0, 1, 2, 3, 10, 11, 47, 48}) parent.allocated[u] = true;
  std::fill(child.allocated.begin(), child.allocated.end(), false);
  // The child holds sectors across a parent unit's edge and one inside.
  for (uint64_t s : {12, 13, 14, 15, 16, 17, 90}) child.allocated[s] = true;
  for (uint64_t s = 0; s < child.allocated.size(); ++s)
    if (child.allocated[s]) std::fill_n(child.data.begin() + s * 512, 512, 0x5A);
  const std::vector<uint8_t> before = child.data;
  ASSERT_EQ(CopyAllocatedData(&child, &parent, CopyAllocatedOptions{.keepTargetData = true}),
            JRV_OK);
  for (uint64_t at = 0; at < kSize; ++at) {
    const bool own = child.allocated[at / 512];
    const bool parents = parent.allocated[at / kUnit];
    const uint8_t expect = own ? before[at] : parents ? parent.data[at] : 0xEE;
    ASSERT_EQ(child.data[at], expect) << "byte " << at;
  }
  // A target that cannot tell what it holds is not written at all.
  MemoryDrive blind(kSize, 0, 0xEE);
  EXPECT_EQ(CopyAllocatedData(&blind, &parent, CopyAllocatedOptions{.keepTargetData = true}),
            JRV_E_NOT_IMPLEMENTED);
  EXPECT_TRUE(blind.writes.empty());
}

// A source that answers an empty run is refused, not asked for ever.
TEST(CopyAllocatedFaults, AnEmptyRunIsAnError) {
  MemoryDrive source(1024 * 1024, 4096, 0);
  source.emptyRuns = true;
  MemoryDrive target(1024 * 1024, 0, 0);
  EXPECT_EQ(CopyAllocatedData(&target, &source), JRV_E_INTERNAL);
  EXPECT_EQ(source.queries.size(), 1u);
  EXPECT_TRUE(target.writes.empty());
  EXPECT_EQ(source.blockSize, 512u);
}

TEST(CopyAllocatedFaults, FailuresEndTheCopy) {
  MemoryDrive source(1024 * 1024, 0, 0);
  MemoryDrive target(1024 * 1024, 0, 0);
  EXPECT_EQ(CopyAllocatedData(nullptr, &source), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CopyAllocatedData(&target, nullptr), JRV_E_BAD_PARAMETER);
  source.failRead = true;
  const JRV_STATUS rc = CopyAllocatedData(&target, &source);
  EXPECT_NE(rc, JRV_OK);
  EXPECT_TRUE(target.writes.empty());
  EXPECT_EQ(source.blockSize, 512u);
  EXPECT_EQ(target.blockSize, 512u);
}

// Over real images: qemu-img makes the source, qemu-img judges the copy.
class CopyAllocatedImages : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    VX_NEED_TOOLS("qemu-img", "qemu-io");
  }
  std::string F(const std::string& name) const { return m_dir.file(name); }
  std::string Sh(const std::string& command) {
    int rc = -1;
    std::string out = vxtest::RunShell(command + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
  }
  static _STUB_FILE_INFO File(const std::string& path) {
    _STUB_FILE_INFO file{};
    file.kind = SFI_HOST_PATH;
    std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
    return file;
  }
  // A new base drive of `container` as large as `source`, committed.
  LocalVIMRWBlock* NewDrive(const std::string& name, uint32_t container, VIMRWBlock* source) {
    _VIRTUAL_DRIVE_BASIC_INFO info{};
    info.containerType = container;
    const _STUB_FILE_INFO file = File(F(name));
    LocalVIMRWBlock* drive = nullptr;
    const uint64_t sectors = source->GetNumberOfBlocks() * source->GetBlockSize() / 512;
    EXPECT_EQ(CreateLocalRWBlock(&file, sectors, 512, &info, nullptr, 0, &drive), JRV_OK);
    if (drive) {
      EXPECT_EQ(drive->Commit(), JRV_OK);
    }
    return drive;
  }
  LocalVIMRWBlock* Open(const std::string& name, uint32_t flags) {
    const _STUB_FILE_INFO file = File(F(name));
    LocalVIMRWBlock* drive = nullptr;
    EXPECT_EQ(OpenLocalRWBlock(&file, flags, 0, nullptr, 0, &drive), JRV_OK) << name;
    return drive;
  }
  static void End(LocalVIMRWBlock* drive) {
    EXPECT_EQ(drive->Close(), 0u);
    drive->Destroy();
  }

  vxtest::TempDir m_dir;
};

// The chain of a difference drive reads whole and answers its allocation
// whole: what only the parent holds comes across as well as the child's.
TEST_F(CopyAllocatedImages, ADifferenceDriveCopiesItsWholeChain) {
  Sh("qemu-img create -q -f vmdk " + ShellQuote(F("base.vmdk")) + " 24M");
  Sh("qemu-io -f vmdk -c 'write -P 0xa1 0 64k' -c 'write -P 0xa2 5M 128k' "
     "-c 'write -P 0xa3 24512k 64k' " +
     ShellQuote(F("base.vmdk")));
  Sh("qemu-img create -q -f vmdk -b base.vmdk -F vmdk " + ShellQuote(F("child.vmdk")));
  Sh("qemu-io -f vmdk -c 'write -P 0xc1 32k 64k' -c 'write -P 0xc2 9M 4k' " +
     ShellQuote(F("child.vmdk")));
  Sh("qemu-img convert -q -f vmdk -O raw " + ShellQuote(F("child.vmdk")) + " " +
     ShellQuote(F("chain.raw")));
  struct Target {
    const char* name;
    uint32_t container;
    const char* format;
  };
  for (const Target t :
       {Target{"out.vhdx", VD_CONTAINER_VHDX, "vhdx"}, Target{"out.vhd", VD_CONTAINER_VHD, "vpc"},
        Target{"out.vmdk", VD_CONTAINER_VMDK, "vmdk"}}) {
    SCOPED_TRACE(t.name);
    LocalVIMRWBlock* source = Open("child.vmdk", kLocalRWBlockReadOnly);
    ASSERT_NE(source, nullptr);
    LocalVIMRWBlock* target = NewDrive(t.name, t.container, source);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(CopyAllocatedData(target, source), JRV_OK);
    End(target);
    End(source);
    // qemu-img checks no VHD.
    if (t.container != VD_CONTAINER_VHD)
      Sh("qemu-img check -q -f " + std::string(t.format) + " " + ShellQuote(F(t.name)));
    Sh("qemu-img compare -q -f " + std::string(t.format) + " -F raw " + ShellQuote(F(t.name)) +
       " " + ShellQuote(F("chain.raw")));
  }
}

}  // namespace copyallocated_test
