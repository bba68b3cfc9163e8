// SPDX-License-Identifier: GPL-2.0-or-later
// The QVHD extent's own pieces: the names of its data files, and the dummy
// extent that stands for a range no extent covers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/qvhd/imextentdummy.h"
#include "engine/imagemgm/src/qvhd/qvhdextentinfo.h"
#include "engine/imagemgm/tests/vim_test_support.h"

namespace {

using namespace VIM;

// Each row runs CreateExtentName twice: a null output buffer asks for the length only, then a real
// buffer gets the text. The index is padded to at least two digits and grows to three, so 3 gives
// "_e03" and 100 gives "_e100"; 1000 is refused.
TEST(QvhdExtentName, FormsTheDataFileNameBesideTheMainFile) {
  struct Case {
    const char* main;
    uint32_t index;
    const char* expected;  // null: refused
  } cases[] = {
      {"/img/disk.qvhd", 0, "/img/disk_e00.qbe"},
      {"/img/disk.qvhd", 1, "/img/disk_e01.qbe"},
      {"/img/disk.qvhd", 99, "/img/disk_e99.qbe"},
      {"/img/disk.qvhd", 100, "/img/disk_e100.qbe"},
      {"/img/disk.qvhd", 999, "/img/disk_e999.qbe"},
      {"/img/disk", 0, "/img/disk_e00.qbe"},           // no extension: whole name
      {"/img.v1/disk", 3, "/img.v1/disk_e03.qbe"},     // a dot in the folder is not one
      {"/img/disk.a.qvhd", 0, "/img/disk.a_e00.qbe"},  // only the last extension goes
      {"disk.qvhd", 2, "disk_e02.qbe"},
      {"/img/disk.qvhd", 1000, nullptr},
      {nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    // A std::string can't be built from a null pointer, so the row with a null main name needs a
    // substitute in the trace.
    SCOPED_TRACE(std::string(c.main ? c.main : "(null)") + " " + std::to_string(c.index));
    const uint32_t length = CreateExtentName(c.main, c.index, nullptr);
    // Refusal shows as length 0, and such a row has no text to compare, so the second call is
    // skipped.
    if (!c.expected) {
      EXPECT_EQ(length, 0u);
      continue;
    }
    ASSERT_EQ(length, std::strlen(c.expected));
    // The length leaves out the terminator. One extra byte holds it and another stays '#' as a
    // guard: for "disk_e02.qbe" the length is 12, the terminator lands at 12 and the guard sits at
    // 13.
    std::vector<char> out(length + 2, '#');
    EXPECT_EQ(CreateExtentName(c.main, c.index, out.data()), length);
    EXPECT_STREQ(out.data(), c.expected);
    EXPECT_EQ(out[length + 1], '#');  // exactly length + 1 bytes written
  }
}

// A sound info record of extent 2: 512-byte sectors, 1 MiB blocks, a 13-byte name and a 4 KiB
// first-level table.
QVHD_ExtentInfo SoundInfo() {
  QVHD_ExtentInfo info{};
  std::memcpy(info.Head.Signature, kQvhdExtentInfoSignature, 4);
  info.Head.Ordinal = 3;
  info.ExtentIndex = 2;
  info.SectorSize = 512;
  info.BlockSize = 1u << 20;
  info.NameLength = 13;
  info.TableSize = 4096;
  info.Head.DataLength = 112 + 13 + 4096;
  info.Head.RecordSize = 8192;
  return info;
}

// Every row starts from the sound record and changes one field. The two oversized lengths also
// probe for overflow: 112 + 0xFFFFFFF0 wraps to 96 in 32 bits, and 112 + 13 + ~0 wraps to 124 in
// 64 bits, so a check that simply added them up would find both within the 4221 bytes of data.
TEST(QvhdExtentInfo, RefusesEveryDamagedField) {
  struct Case {
    const char* what;
    void (*damage)(QVHD_ExtentInfo&);
    // False only for the checksum row: its record size of 12288 still holds the data, so the stale
    // sum is what gets it refused.
    bool sumAfter;  // recompute the head checksum after the damage
    uint32_t expected;
  } cases[] = {
      {"sound", [](QVHD_ExtentInfo&) {}, true, 0},
      {"signature", [](QVHD_ExtentInfo& i) { i.Head.Signature[1] = 'x'; }, true,
       VIM_E_INVALID_IMAGE},
      {"another extent's ordinal", [](QVHD_ExtentInfo& i) { i.Head.Ordinal = 2; }, true,
       VIM_E_INVALID_IMAGE},
      {"record below 144", [](QVHD_ExtentInfo& i) { i.Head.RecordSize = 128; }, true,
       VIM_E_INVALID_IMAGE},
      {"record below its data", [](QVHD_ExtentInfo& i) { i.Head.RecordSize = 4096; }, true,
       VIM_E_INVALID_IMAGE},
      {"head checksum", [](QVHD_ExtentInfo& i) { i.Head.RecordSize = 12288; }, false,
       VIM_E_INVALID_IMAGE},
      {"sector size", [](QVHD_ExtentInfo& i) { i.SectorSize = 520; }, true, VIM_E_INVALID_IMAGE},
      {"block size 3000", [](QVHD_ExtentInfo& i) { i.BlockSize = 3000; }, true,
       VIM_E_INVALID_IMAGE},
      {"no name", [](QVHD_ExtentInfo& i) { i.NameLength = 0; }, true, VIM_E_INVALID_IMAGE},
      {"no table", [](QVHD_ExtentInfo& i) { i.TableSize = 0; }, true, VIM_E_INVALID_IMAGE},
      {"name past the data", [](QVHD_ExtentInfo& i) { i.NameLength = 0xFFFFFFF0u; }, true,
       VIM_E_INVALID_IMAGE},
      {"table past the data", [](QVHD_ExtentInfo& i) { i.TableSize = ~uint64_t{0}; }, true,
       VIM_E_INVALID_IMAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVHD_ExtentInfo info = SoundInfo();
    // Summed before the damage too, so that the row that skips the second sum carries a checksum
    // that was once right. The false flag limits the sum to the head, since the name and table
    // that DataLength counts don't exist behind this structure.
    CalcBlockCrc(reinterpret_cast<uint8_t*>(&info), false);
    c.damage(info);
    if (c.sumAfter) CalcBlockCrc(reinterpret_cast<uint8_t*>(&info), false);
    EXPECT_EQ(CheckExtentInfo(info, 2), c.expected);
  }
}

TEST(QvhdExtentDescriptor, RefusesADamagedRecordOrAKeyBlobPastItsData) {
  std::vector<uint8_t> record(4096);
  // d points into the record's own bytes, so edits through it and through the vector change the
  // same data; the vector must not be resized.
  auto* d = reinterpret_cast<QVHD_ExtentDescriptor*>(record.data());
  // Rebuilds a valid record from scratch, wiping the previous damage. The blob follows the 72-byte
  // descriptor, so 48 blob bytes give a DataLength of 120. The checksums come last because they
  // cover what was written before.
  auto make = [&](uint32_t blob) {
    std::fill(record.begin(), record.end(), 0);
    std::memcpy(d->Head.Signature, kQvhdExtentDescriptorSignature, 4);
    d->Head.Ordinal = 1;
    d->Head.RecordSize = 4096;
    d->Head.DataLength = 72 + blob;
    d->KeyBlobSize = blob;
    std::memset(record.data() + sizeof *d, 0xA5, blob);
    CalcBlockCrc(record.data(), true);
  };
  make(48);
  EXPECT_EQ(CheckExtentDescriptor(record.data(), 4096), 0u);
  record[sizeof *d + 3] ^= 1;  // a key-blob byte: the data checksum
  EXPECT_EQ(CheckExtentDescriptor(record.data(), 4096), VIM_E_INVALID_IMAGE);
  make(48);
  // The blob would now end at 72 + 49 = 121, one byte past the DataLength of 120. Summing again
  // keeps the checksums valid, so the size alone is at fault.
  d->KeyBlobSize = 49;
  CalcBlockCrc(record.data(), true);
  EXPECT_EQ(CheckExtentDescriptor(record.data(), 4096), VIM_E_INVALID_IMAGE);
  make(48);
  d->Head.Ordinal = 2;  // a later part's copy keeps ordinal 1
  CalcBlockCrc(record.data(), true);
  EXPECT_EQ(CheckExtentDescriptor(record.data(), 4096), VIM_E_INVALID_IMAGE);
  // The 72 bytes of data would fit into 100, but the record claims 4096, so the length passed in
  // decides.
  make(0);
  EXPECT_EQ(CheckExtentDescriptor(record.data(), 100), VIM_E_INVALID_IMAGE);  // short read
}

// A disk whose sectors read as their own numbers ("S<n>"), standing for a
// parent; or, without content, the disk that owns a dummy extent.
class NumberedDisk final : public ImDisk {
 public:
  explicit NumberedDisk(VimParam* p) : ImDisk(p) {}
  uint32_t Read(uint64_t sector, uint32_t count, void* buffer) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) {
      std::memset(out + size_t{i} * 512, 0, 512);
      // The number is the absolute sector asked for, so a caller's offset arithmetic shows up in
      // the text it reads back.
      const std::string text = "S" + std::to_string(sector + i);
      std::memcpy(out + size_t{i} * 512, text.c_str(), text.size() + 1);
    }
    return 0;
  }
  uint64_t GetExtentSize(uint32_t) override { return 0; }
  uint32_t GetVendor() override { return 0x4000; }
  void GetFormatInfo(FormatInfo*, bool) override {}
  void GetGeometry(uint64_t& c, uint32_t& h, uint32_t& s) override { c = h = s = 0; }
  uint32_t GetSectorSize() override { return 512; }

 protected:
  uint32_t CloseInternal(bool) override { return 0; }
  uint32_t OpenInternal(ImFile*, uint32_t, const void*, uint32_t) override {
    return VIM_E_UNKNOWN_FORMAT;
  }
  uint32_t CreateInternal(const char*, uint32_t, const void*, uint32_t, ImDisk*, const char*,
                          VimCreationInfo*) override {
    return VIM_E_NOT_SUPPORTED;
  }
  void TraceFormatInfo() override {}
  void TraceFormatExtentInfo(uint32_t) override {}
};

class QvhdDummyExtent : public vimtest::VimTest {
 protected:
  void SetUp() override {
    VimTest::SetUp();
    // Allocated through the memory manager and released by Close() in TearDown, so neither disk is
    // deleted here.
    owner = new (param.memoryManager) NumberedDisk(&param);
    parent = new (param.memoryManager) NumberedDisk(&param);
  }
  void TearDown() override {
    // Also needed when a failed ASSERT leaves a test before it unlinks the parent; otherwise the
    // parent would be closed twice.
    owner->SetParent(nullptr);  // a disk closes its parent with itself
    owner->Close();
    parent->Close();
  }
  NumberedDisk* owner = nullptr;
  NumberedDisk* parent = nullptr;
};

TEST_F(QvhdDummyExtent, ReadsTheParentAtItsDiskPositionOrZerosAndRefusesWrites) {
  ImExtentDummy dummy(&log, param.memoryManager, owner);
  // The extent starts at disk sector 1000 and is 1000 sectors long.
  ASSERT_EQ(dummy.Create(1000, 1000), 0u);
  EXPECT_EQ(dummy.GetCapacity(), 1000u);
  EXPECT_EQ(dummy.GetBlockSize(), 0u);
  EXPECT_EQ(dummy.GetFile(), nullptr);

  // Filled with a nonzero pattern so that the zeros found later must have been written by Read.
  std::vector<uint8_t> buffer(3 * 512, 0x55);
  uint32_t status = 0;
  ASSERT_EQ(dummy.Read(5, 3, buffer.data(), &status), 0u);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));

  // The parent is linked after Create, so the dummy must look it up through its owner at read
  // time. Sector 5 of the extent is disk sector 1005, and the third sector read, at byte 1024, is
  // 1007.
  owner->SetParent(parent);
  status = 0;
  ASSERT_EQ(dummy.Read(5, 3, buffer.data(), &status), 0u);
  EXPECT_EQ(status, 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "S1005");
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 1024), "S1007");
  owner->SetParent(nullptr);

  EXPECT_EQ(dummy.Write(5, 1, buffer.data(), 0), VIM_E_WRITE_REFUSED);
  // Both start with values the call must overwrite, so an untouched output would fail the checks.
  uint32_t sectors = 7;
  bool allocated = true;
  EXPECT_EQ(dummy.GetBlockAllocRange(0, 0, &sectors, &allocated), 0u);
  EXPECT_EQ(sectors, 0u);
  EXPECT_FALSE(allocated);
  EXPECT_EQ(dummy.Close(true), 0u);  // the object stays; the disk drops it
}

}  // namespace
