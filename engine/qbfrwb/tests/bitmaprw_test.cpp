// SPDX-License-Identifier: GPL-2.0-or-later
// The sector layers and the block device over them: blocks of any size
// read and written against a reference byte array, the difference layer's
// routing and allocation runs, a difference over a base image that leaves
// the base as it was (qemu-img judges the child), and a parent chain that
// loops refused.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/imagemgm/vimerrors.h"
#include "engine/base/errmap.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/qbfrwb/src/arcrw.h"
#include "engine/qbfrwb/src/bitmaprw.h"
#include "engine/qbfrwb/src/bitmaprwblock.h"
#include "engine/qbfrwb/src/qbfrwb.h"
#include "engine/qbfrwb/src/vimrw.h"
#include "engine/qbfrwb/tests/qbftesthost.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace bitmaprw_test {

using VDRIVE::BitmapRWBlock;
using VDRIVE::IBitmapRW;

// Sectors in memory with an allocation state per sector; every call of
// ReadSectors is recorded.
class MemLayer final : public IBitmapRW {
 public:
  MemLayer(uint64_t sectors, uint32_t sectorSize, bool allocated = true)
      : bytes(sectors * sectorSize), held(sectors, allocated), m_sectorSize(sectorSize) {}

  void Destroy() override {
    if (destroyed) *destroyed += 1;
    delete this;
  }
  uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) override {
    reads.push_back({first, count});
    if (!Inside(first, count)) return OMVL::OMVL_E_READ_DATA;
    std::memcpy(buffer, bytes.data() + first * m_sectorSize, uint64_t{count} * m_sectorSize);
    return 0;
  }
  uint32_t WriteSectors(uint64_t first, const void* buffer, uint32_t count) override {
    if (!Inside(first, count)) return OMVL::OMVL_E_WRITE;
    std::memcpy(bytes.data() + first * m_sectorSize, buffer, uint64_t{count} * m_sectorSize);
    for (uint64_t s = first; s < first + count; ++s) held[s] = true;
    return 0;
  }
  uint32_t Flush() override { return 0; }
  bool IsReadOnly() override { return readOnly; }
  uint64_t GetNumberOfSectors() override { return held.size(); }
  uint32_t GetSectorSize() override { return m_sectorSize; }
  uint32_t QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run,
                             bool& allocated) override {
    allocated = first < held.size() && held[first];
    run = 0;
    while (run < count && first + run < held.size() && held[first + run] == allocated) ++run;
    if (first + run >= held.size()) run = count;  // beyond the end: the rest alike
    return 0;
  }

  struct Call {
    uint64_t first;
    uint32_t count;
  };
  std::vector<uint8_t> bytes;
  std::vector<bool> held;
  std::vector<Call> reads;
  bool readOnly = false;
  int* destroyed = nullptr;

 private:
  ~MemLayer() override = default;
  bool Inside(uint64_t first, uint32_t count) const {
    return first <= held.size() && count <= held.size() - first;
  }
  uint32_t m_sectorSize;
};

BitmapRWBlock* BlockOver(IBitmapRW* source) {
  BitmapRWBlock* block = nullptr;
  EXPECT_EQ(VDRIVE::CreateBitmapRwblock(source, &block), 0u);
  return block;
}

IBitmapRW* DiffOf(IBitmapRW* upper, IBitmapRW* lower) {
  IBitmapRW* diff = nullptr;
  EXPECT_EQ(VDRIVE::CreateDiffBitmapRW(upper, lower, &diff), 0u);
  return diff;
}

// The offset of the first byte that differs, or length.
size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t length) {
  size_t k = 0;
  while (k < length && a[k] == b[k]) ++k;
  return k;
}

// Random reads and writes of whole blocks anywhere on the disk, each
// checked against (and written into) the reference; then the whole disk.
void ExerciseAgainstReference(BitmapRWBlock* block, std::vector<uint8_t>& reference,
                              uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t blockSize = block->GetBlockSize();
  const uint64_t blocks = block->GetNumberOfBlocks();
  ASSERT_GT(blocks, 0u);
  ASSERT_GE(reference.size(), blocks * blockSize);
  for (int round = 0; round < 60; ++round) {
    const uint64_t first = rng() % blocks;
    const auto count = static_cast<uint32_t>(1 + rng() % std::min<uint64_t>(blocks - first, 40));
    const size_t length = size_t{count} * blockSize;
    const size_t at = first * blockSize;
    std::vector<uint8_t> data(length);
    if (round % 2 == 0) {
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
      ASSERT_EQ(block->WriteBlocks(first, data.data(), count), 0u) << first << "+" << count;
      std::memcpy(reference.data() + at, data.data(), length);
    } else {
      ASSERT_EQ(block->ReadBlocks(first, data.data(), count), 0u) << first << "+" << count;
      ASSERT_EQ(FirstDifference(data.data(), reference.data() + at, length), length)
          << "block " << first << " count " << count << " size " << blockSize;
    }
  }
  std::vector<uint8_t> all(blocks * blockSize);
  ASSERT_EQ(block->ReadBlocks(0, all.data(), static_cast<uint32_t>(blocks)), 0u);
  EXPECT_EQ(FirstDifference(all.data(), reference.data(), all.size()), all.size());
}

TEST(BitmapRWBlock, BlocksOfAnySizeMatchTheReference) {
  struct Case {
    uint32_t sectorSize;
    uint32_t blockSize;
  } cases[] = {{512, 512},   {512, 4096}, {512, 100},   {512, 1000},
               {4096, 4096}, {4096, 512}, {4096, 1536}, {512, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectorSize) + "/" + std::to_string(c.blockSize));
    auto* layer = new MemLayer(256 * 1024 / c.sectorSize, c.sectorSize);
    layer->bytes = vxtest::PatternBytes(layer->bytes.size(), c.blockSize);
    std::vector<uint8_t> reference = layer->bytes;
    BitmapRWBlock* block = BlockOver(layer);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetBlockSize(), c.sectorSize);
    block->SetBlockSize(c.blockSize);
    EXPECT_EQ(block->GetNumberOfBlocks(), reference.size() / c.blockSize);
    // The bytes past the last whole block stay unreached by the random
    // transfers; they are compared as they were.
    ExerciseAgainstReference(block, reference, c.sectorSize ^ c.blockSize);
    EXPECT_EQ(layer->bytes, reference);
    block->Destroy();
  }
}

TEST(BitmapRWBlock, WholeSectorsGoStraightThroughPartialOnesThroughOneSector) {
  auto* layer = new MemLayer(64, 512);
  layer->bytes = vxtest::PatternBytes(layer->bytes.size(), 7);
  BitmapRWBlock* block = BlockOver(layer);
  std::vector<uint8_t> buffer(4096);
  block->SetBlockSize(4096);
  ASSERT_EQ(block->ReadBlocks(1, buffer.data(), 1), 0u);
  ASSERT_EQ(layer->reads.size(), 1u);
  EXPECT_EQ(layer->reads[0].first, 8u);
  EXPECT_EQ(layer->reads[0].count, 8u);

  layer->reads.clear();
  block->SetBlockSize(100);
  ASSERT_EQ(block->ReadBlocks(3, buffer.data(), 2), 0u);
  ASSERT_EQ(layer->reads.size(), 1u);
  EXPECT_EQ(layer->reads[0].first, 0u);
  EXPECT_EQ(layer->reads[0].count, 1u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), layer->bytes.data() + 300, 200));

  block->SetBlockSize(0);
  EXPECT_EQ(block->GetBlockSize(), 100u);
  EXPECT_EQ(block->ReadBlocks(0, nullptr, 1), OMVL::OMVL_E_BAD_PARAMETER);
  block->Destroy();
}

TEST(BitmapRWBlock, WriteProtectionIsTheSourcesAtConstruction) {
  auto* layer = new MemLayer(16, 512);
  layer->readOnly = true;
  BitmapRWBlock* block = BlockOver(layer);
  layer->readOnly = false;
  std::vector<uint8_t> data(512, 0x5A);
  EXPECT_TRUE(block->IsReadOnly());
  EXPECT_EQ(block->WriteBlocks(0, data.data(), 1), OMVL::OMVL_E_ACCESS_DENIED);
  EXPECT_EQ(layer->bytes, std::vector<uint8_t>(16 * 512));
  block->Destroy();
}

TEST(BitmapRWBlock, ErrorsOfTheLayersEndTheTransfer) {
  auto* layer = new MemLayer(8, 512);
  BitmapRWBlock* block = BlockOver(layer);
  std::vector<uint8_t> data(16 * 512);
  EXPECT_EQ(block->ReadBlocks(4, data.data(), 8), OMVL::OMVL_E_READ_DATA);
  block->Destroy();
  EXPECT_EQ(VDRIVE::CreateBitmapRwblock(nullptr, &block), JRV_E_BAD_PARAMETER);
}

// Upper layer holding sectors 2-4 and 10; the lower one holds everything.
TEST(DiffRW, ReadsWhatTheUpperHoldsFromItAndTheRestFromBelow) {
  auto* upper = new MemLayer(32, 512, false);
  auto* lower = new MemLayer(32, 512);
  upper->bytes.assign(upper->bytes.size(), 0xEE);
  lower->bytes = vxtest::PatternBytes(lower->bytes.size(), 3);
  std::vector<uint8_t> reference = lower->bytes;
  for (uint64_t s : {2, 3, 4, 10}) {
    upper->held[s] = true;
    std::memset(reference.data() + s * 512, 0xEE, 512);
  }
  int destroyed = 0;
  upper->destroyed = lower->destroyed = &destroyed;
  BitmapRWBlock* block = BlockOver(DiffOf(upper, lower));
  std::vector<uint8_t> all(32 * 512);
  ASSERT_EQ(block->ReadBlocks(0, all.data(), 32), 0u);
  EXPECT_EQ(all, reference);

  // Writes land in the upper layer only, and are read back from it.
  block->SetBlockSize(1024);
  ExerciseAgainstReference(block, reference, 11);
  EXPECT_EQ(lower->bytes, vxtest::PatternBytes(lower->bytes.size(), 3));
  block->Destroy();
  EXPECT_EQ(destroyed, 2);
}

TEST(DiffRW, AllocationRunsJoinTheUpperAndLowerLayers) {
  // u: upper holds; l: lower holds; .: neither.
  struct Case {
    const char* upper;
    const char* lower;
    uint64_t first, count;
    uint64_t run;
    bool allocated;
  } cases[] = {
      {"uuu.....", "........", 0, 8, 3, true},   // the upper's run, free behind
      {"uu......", "..llll..", 0, 8, 6, true},   // lower data continues the run
      {"........", "........", 0, 8, 8, false},  // nothing anywhere
      {"....uu..", "........", 0, 8, 4, false},  // free runs end at the first piece
      {"........", "lll.....", 0, 8, 3, true},   // the lower's run alone
      {"u.......", "..ll....", 0, 8, 1, true},   // a hole between ends the run
      {"........", "........", 3, 2, 2, false},  // at most count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.upper) + " / " + c.lower);
    auto* upper = new MemLayer(8, 512, false);
    auto* lower = new MemLayer(8, 512, false);
    for (int s = 0; s < 8; ++s) {
      upper->held[s] = c.upper[s] == 'u';
      lower->held[s] = c.lower[s] == 'l';
    }
    IBitmapRW* diff = DiffOf(upper, lower);
    uint64_t run = 0;
    bool allocated = !c.allocated;
    ASSERT_EQ(diff->QueryAllocSectors(c.first, c.count, run, allocated), 0u);
    EXPECT_EQ(run, c.run);
    EXPECT_EQ(allocated, c.allocated);
    diff->Destroy();
  }
}

TEST(DummyRW, HoldsSectorZeroOverTheLowerLayerAndDropsWrites) {
  std::vector<uint8_t> sector(512, 0xD0);
  auto* lower = new MemLayer(16, 512);
  lower->bytes = vxtest::PatternBytes(lower->bytes.size(), 9);
  const std::vector<uint8_t> before = lower->bytes;
  IBitmapRW* dummy = new VDRIVE::CDummyRW(sector.data(), 16, 512);
  uint64_t run = 0;
  bool allocated = false;
  ASSERT_EQ(dummy->QueryAllocSectors(0, 10, run, allocated), 0u);
  EXPECT_EQ(run, 1u);
  EXPECT_TRUE(allocated);
  ASSERT_EQ(dummy->QueryAllocSectors(5, 10, run, allocated), 0u);
  EXPECT_EQ(run, 10u);
  EXPECT_FALSE(allocated);

  BitmapRWBlock* block = BlockOver(DiffOf(dummy, lower));
  std::vector<uint8_t> all(10 * 512);
  ASSERT_EQ(block->ReadBlocks(0, all.data(), 10), 0u);
  EXPECT_EQ(0, std::memcmp(all.data(), sector.data(), 512));
  EXPECT_EQ(0, std::memcmp(all.data() + 512, before.data() + 512, 9 * 512));
  std::vector<uint8_t> data(3 * 512, 0x11);
  EXPECT_EQ(block->WriteBlocks(0, data.data(), 3), 0u);
  ASSERT_EQ(block->ReadBlocks(0, all.data(), 10), 0u);
  EXPECT_EQ(0, std::memcmp(all.data(), sector.data(), 512));
  EXPECT_EQ(lower->bytes, before);
  block->Destroy();
}

// An archive set of 4 KiB sectors whose owner set its own block size; it
// counts blocks of whatever size is set at the call.
class FakeArchiveSet final : public QBF::QbfRWBlock {
 public:
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    calls.push_back({first, count, m_blockSize});
    const uint64_t at = first * m_blockSize;
    const uint64_t length = uint64_t{count} * m_blockSize;
    if (at > bytes.size() || length > bytes.size() - at) return OMVL::OMVL_E_READ_DATA;
    std::memcpy(buffer, bytes.data() + at, length);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t&, const void*, uint32_t) override {
    return OMVL::OMVL_E_ACCESS_DENIED;
  }
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override { m_blockSize = size; }
  uint64_t GetNumberOfBlocks() override { return bytes.size() / m_blockSize; }
  bool IsReadOnly() const override { return true; }
  uint32_t GetSectorSize() const override { return 4096; }
  void Destroy() override {}
  void SetReadWriteMode(bool) override {}
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL, const void*, uint32_t, void*, uint32_t,
                 uint32_t*) override {
    return OMVL::OMVL_E_NOT_SUPPORTED;
  }
  uint32_t GetNumberOfParts() override { return 0; }
  void GetPartLayout(uint32_t, QBF::QbfArcLayout*) override {}
  uint32_t Export(OMVL::IFile*) override { return 0; }

  struct Call {
    uint64_t first;
    uint32_t count;
    uint32_t blockSize;
  };
  std::vector<uint8_t> bytes = vxtest::PatternBytes(64 * 4096, 31);
  std::vector<Call> calls;
  uint32_t m_blockSize = 1u << 20;
};

// Over an archive set the layer counts in the set's sectors whatever block
// size the set's owner chose, and puts that size back; a difference over
// it falls through to the set everywhere its upper layer holds nothing.
TEST(ArcRW, SectorsOfTheSetUnderADifference) {
  FakeArchiveSet archive;
  auto* arc = new VDRIVE::CArcRW(&archive);
  EXPECT_EQ(archive.m_blockSize, 1u << 20);
  EXPECT_EQ(arc->GetNumberOfSectors(), 64u);
  EXPECT_EQ(arc->GetSectorSize(), 4096u);
  EXPECT_TRUE(arc->IsReadOnly());
  uint64_t run = 0;
  bool allocated = false;
  ASSERT_EQ(arc->QueryAllocSectors(10, 20, run, allocated), 0u);
  EXPECT_EQ(run, 20u);
  EXPECT_TRUE(allocated);

  auto* upper = new MemLayer(64, 4096, false);
  upper->held[3] = true;
  std::memset(upper->bytes.data() + 3 * 4096, 0x3C, 4096);
  IBitmapRW* diff = DiffOf(upper, arc);
  ASSERT_EQ(diff->QueryAllocSectors(0, 64, run, allocated), 0u);
  EXPECT_EQ(run, 64u);
  EXPECT_TRUE(allocated);

  BitmapRWBlock* block = BlockOver(diff);
  block->SetBlockSize(512);
  std::vector<uint8_t> reference = archive.bytes;
  std::memset(reference.data() + 3 * 4096, 0x3C, 4096);
  std::vector<uint8_t> all(reference.size());
  ASSERT_EQ(block->ReadBlocks(0, all.data(), static_cast<uint32_t>(all.size() / 512)), 0u);
  EXPECT_EQ(all, reference);
  for (const FakeArchiveSet::Call& call : archive.calls) EXPECT_EQ(call.blockSize, 4096u);
  EXPECT_EQ(archive.m_blockSize, 1u << 20);
  block->Destroy();
}

// The library's codes reach, through the file-system family, the engine
// code that the library's own mapping gives.
TEST(VimRW, ImageCodesReachTheSameEngineCodes) {
  const uint32_t codes[] = {
      VIM::VIM_E_NO_MEMORY,    VIM::VIM_E_BAD_ARGUMENT, VIM::VIM_E_NOT_SUPPORTED,
      VIM::VIM_E_CANNOT_OPEN,  VIM::VIM_E_PART_OPEN,    VIM::VIM_E_CANCELLED,
      VIM::VIM_E_OPEN_REFUSED, VIM::VIM_E_PART_READ,    VIM::VIM_E_PART_WRITE,
      VIM::VIM_E_PART_FLUSH,   VIM::VIM_E_PART_SET_SIZE};
  EXPECT_EQ(VDRIVE::VIM2OMVLError(0), 0u);
  for (uint32_t code : codes) {
    EXPECT_NE(VDRIVE::VIM2OMVLError(code), OMVL::OMVL_E_UNDEFINED) << std::hex << code;
    EXPECT_EQ(MapOMVLError(VDRIVE::VIM2OMVLError(code)), MapVIMError(code)) << std::hex << code;
  }
  EXPECT_EQ(VDRIVE::VIM2OMVLError(VIM::VIM_E_INVALID_IMAGE), OMVL::OMVL_E_UNDEFINED);
}

class VimLayers : public ::testing::Test {
 protected:
  static constexpr uint64_t kSectors = 8192;  // 4 MiB

  VIM::VimDisk* Open(const std::string& name, uint32_t flags) {
    VIM::VimDisk* disk = nullptr;
    EXPECT_EQ(VIM::OpenVimDisk(&m_param, VIM::VIM_FORMAT_ALL, m_dir.file(name).c_str(), flags,
                               nullptr, 0, &disk),
              0u)
        << name;
    return disk;
  }
  VIM::VimDisk* CreateChild(const std::string& name, VIM::VimDisk* parent) {
    VIM::VimDisk* disk = nullptr;
    EXPECT_EQ(VIM::CreateVimDisk(&m_param, m_dir.file(name).c_str(), nullptr, 0,
                                 VIM::VIM_FORMAT_VMDK, 0, nullptr, parent, &disk),
              0u)
        << name;
    return disk;
  }
  std::string Qemu(const std::string& args, int* rc) {
    return vxtest::RunShell(
        "cd " + vxtest::ShellQuote(m_dir.path()) + " && qemu-img " + args + " 2>&1", rc);
  }

  vxtest::TempDir m_dir;
  qbftest::RecordingLog m_log;
  qbftest::TestMemory m_memory;
  qbftest::HostFiles m_files;
  VIM::VimParam m_param{&m_memory, &m_log, &m_files, nullptr, nullptr, nullptr};
};

// A child image over a base: the difference layer reads what the child
// holds from it and the rest from the base, every write lands in the
// child, and the base file stays byte for byte as it was.
TEST_F(VimLayers, DifferenceOverABaseImageLeavesTheBaseUnchanged) {
  VX_NEED_TOOLS("qemu-img");
  std::vector<uint8_t> reference = vxtest::PatternBytes(kSectors * 512, 21);
  ASSERT_TRUE(vxtest::WriteFileBytes(m_dir.file("base.raw"), reference));
  int rc = -1;
  Qemu("convert -f raw -O vmdk base.raw base.vmdk", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(vxtest::RunCommand("cp " + vxtest::ShellQuote(m_dir.file("base.vmdk")) + " " +
                               vxtest::ShellQuote(m_dir.file("base.orig"))),
            0);

  VIM::VimDisk* base = Open("base.vmdk", VIM::VIM_OPEN_READ_ONLY);
  ASSERT_NE(base, nullptr);
  VIM::VimDisk* child = CreateChild("child.vmdk", base);
  ASSERT_NE(child, nullptr);
  IBitmapRW* upper = nullptr;
  IBitmapRW* lower = nullptr;
  ASSERT_EQ(VDRIVE::CVimRW::Create(child, &upper), 0u);
  ASSERT_EQ(VDRIVE::CVimRW::Create(base, &lower), 0u);
  BitmapRWBlock* block = BlockOver(DiffOf(upper, lower));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetNumberOfBlocks(), kSectors);
  for (uint32_t blockSize : {512u, 4096u}) {
    SCOPED_TRACE(blockSize);
    block->SetBlockSize(blockSize);
    ExerciseAgainstReference(block, reference, blockSize);
  }
  block->Destroy();
  ASSERT_EQ(child->Close(), 0u);  // closes the base attached to it

  int cmp = vxtest::RunCommand("cmp " + vxtest::ShellQuote(m_dir.file("base.vmdk")) + " " +
                               vxtest::ShellQuote(m_dir.file("base.orig")));
  EXPECT_EQ(cmp, 0) << "the base image was changed";
  ASSERT_TRUE(vxtest::WriteFileBytes(m_dir.file("expected.raw"), reference));
  std::string out = Qemu("check child.vmdk", &rc);
  EXPECT_EQ(rc, 0) << out;
  out = Qemu("compare -f vmdk -F raw child.vmdk expected.raw", &rc);
  EXPECT_EQ(rc, 0) << out;
  out = Qemu("info --output=json child.vmdk", &rc);
  EXPECT_NE(out.find("\"virtual-size\": " + std::to_string(kSectors * 512)), std::string::npos)
      << out;
  EXPECT_NE(out.find("base.vmdk"), std::string::npos) << out;
}

// A VHD child detached from its base: the difference layer alone decides,
// sector by sector, what the child holds and what comes from the base.
// The child, opened again with its parent by the library, reads the same.
TEST_F(VimLayers, DetachedChildOverItsBaseThroughTheDifferenceLayer) {
  VX_NEED_TOOLS("qemu-img");
  std::vector<uint8_t> reference = vxtest::PatternBytes(kSectors * 512, 22);
  ASSERT_TRUE(vxtest::WriteFileBytes(m_dir.file("base.raw"), reference));
  int rc = -1;
  Qemu("convert -f raw -O vpc -o subformat=dynamic base.raw base.vhd", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(vxtest::RunCommand("cp " + vxtest::ShellQuote(m_dir.file("base.vhd")) + " " +
                               vxtest::ShellQuote(m_dir.file("base.orig"))),
            0);
  VIM::VimDisk* base = Open("base.vhd", VIM::VIM_OPEN_READ_ONLY);
  ASSERT_NE(base, nullptr);
  VIM::VimDisk* child = nullptr;
  ASSERT_EQ(VIM::CreateVimDisk(&m_param, m_dir.file("child.vhd").c_str(), nullptr, 0,
                               VIM::VIM_FORMAT_VHD, 0, nullptr, base, &child),
            0u);
  child->SetParent(nullptr);
  IBitmapRW* upper = nullptr;
  IBitmapRW* lower = nullptr;
  ASSERT_EQ(VDRIVE::CVimRW::Create(child, &upper), 0u);
  ASSERT_EQ(VDRIVE::CVimRW::Create(base, &lower), 0u);
  BitmapRWBlock* block = BlockOver(DiffOf(upper, lower));
  ASSERT_NE(block, nullptr);
  // qemu-img rounds a VHD up to a whole geometry: the rest reads as zeros.
  ASSERT_GE(block->GetNumberOfBlocks(), kSectors);
  reference.resize(block->GetNumberOfBlocks() * 512);
  for (uint32_t blockSize : {512u, 4096u}) {
    SCOPED_TRACE(blockSize);
    block->SetBlockSize(blockSize);
    ExerciseAgainstReference(block, reference, blockSize + 1);
  }
  uint64_t run = 0;
  bool allocated = true;
  // Some of the disk is still only the base's.
  uint64_t free = 0;
  const uint64_t sectors = reference.size() / 512;
  for (uint64_t s = 0; s < sectors; s += run) {
    ASSERT_EQ(child->GetAllocRange(s, sectors - s, 0, &run, &allocated), 0u);
    ASSERT_GT(run, 0u);
    if (!allocated) free += run;
  }
  EXPECT_GT(free, 0u);
  block->Destroy();
  ASSERT_EQ(child->Close(), 0u);
  ASSERT_EQ(base->Close(), 0u);
  EXPECT_EQ(vxtest::RunCommand("cmp " + vxtest::ShellQuote(m_dir.file("base.vhd")) + " " +
                               vxtest::ShellQuote(m_dir.file("base.orig"))),
            0)
      << "the base image was changed";

  // Opened again, each alone, and stacked again: the child kept what was
  // written through the layers.
  child = Open("child.vhd", VIM::VIM_OPEN_READ_ONLY | VIM::VIM_OPEN_NO_PARENT);
  base = Open("base.vhd", VIM::VIM_OPEN_READ_ONLY);
  ASSERT_NE(child, nullptr);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(VDRIVE::CVimRW::Create(child, &upper), 0u);
  ASSERT_EQ(VDRIVE::CVimRW::Create(base, &lower), 0u);
  block = BlockOver(DiffOf(upper, lower));
  std::vector<uint8_t> all(reference.size());
  ASSERT_EQ(block->ReadBlocks(0, all.data(), static_cast<uint32_t>(block->GetNumberOfBlocks())),
            0u);
  EXPECT_EQ(all, reference);
  block->Destroy();
  ASSERT_EQ(child->Close(), 0u);
  ASSERT_EQ(base->Close(), 0u);
}

// Parent links come from the image files: a chain attached in a circle
// (or an image its own parent) is refused before any walk down it.
TEST_F(VimLayers, AParentChainThatLoopsIsRefused) {
  VX_NEED_TOOLS("qemu-img");
  int rc = -1;
  Qemu("create -f vmdk a.vmdk 1M", &rc);
  ASSERT_EQ(rc, 0);
  Qemu("create -f vmdk b.vmdk 1M", &rc);
  ASSERT_EQ(rc, 0);
  VIM::VimDisk* a = Open("a.vmdk", VIM::VIM_OPEN_READ_ONLY | VIM::VIM_OPEN_NO_PARENT);
  VIM::VimDisk* b = Open("b.vmdk", VIM::VIM_OPEN_READ_ONLY | VIM::VIM_OPEN_NO_PARENT);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  IBitmapRW* layer = nullptr;
  uint32_t parents = 9;

  a->SetParent(a);
  EXPECT_EQ(VDRIVE::CVimRW::Create(a, &layer), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(layer, nullptr);

  a->SetParent(b);
  b->SetParent(a);
  EXPECT_EQ(VDRIVE::CVimRW::Create(a, &layer), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(VDRIVE::CVimRW::Create(b, &layer), JRV_E_BAD_PARAMETER);
  EXPECT_FALSE(VDRIVE::CountVimParents(b, &parents));
  EXPECT_EQ(layer, nullptr);

  b->SetParent(nullptr);
  ASSERT_TRUE(VDRIVE::CountVimParents(a, &parents));
  EXPECT_EQ(parents, 1u);
  ASSERT_EQ(VDRIVE::CVimRW::Create(a, &layer), 0u);
  EXPECT_EQ(layer->GetNumberOfSectors(), 2048u);
  layer->Destroy();
  a->SetParent(nullptr);
  EXPECT_EQ(a->Close(), 0u);
  EXPECT_EQ(b->Close(), 0u);
}

}  // namespace bitmaprw_test
