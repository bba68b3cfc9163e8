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
    SCOPED_TRACE(std::string(c.main ? c.main : "(null)") + " " + std::to_string(c.index));
    const uint32_t length = CreateExtentName(c.main, c.index, nullptr);
    if (!c.expected) {
      EXPECT_EQ(length, 0u);
      continue;
    }
    ASSERT_EQ(length, std::strlen(c.expected));
    std::vector<char> out(length + 2, '#');
    EXPECT_EQ(CreateExtentName(c.main, c.index, out.data()), length);
    EXPECT_STREQ(out.data(), c.expected);
    EXPECT_EQ(out[length + 1], '#');  // exactly length + 1 bytes written
  }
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
      std::snprintf(reinterpret_cast<char*>(out + size_t{i} * 512), 512, "S%llu",
                    static_cast<unsigned long long>(sector + i));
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
    owner = new (param.memoryManager) NumberedDisk(&param);
    parent = new (param.memoryManager) NumberedDisk(&param);
  }
  void TearDown() override {
    owner->SetParent(nullptr);  // a disk closes its parent with itself
    owner->Close();
    parent->Close();
  }
  NumberedDisk* owner = nullptr;
  NumberedDisk* parent = nullptr;
};

TEST_F(QvhdDummyExtent, ReadsTheParentAtItsDiskPositionOrZerosAndRefusesWrites) {
  ImExtentDummy dummy(&log, param.memoryManager, owner);
  ASSERT_EQ(dummy.Create(1000, 1000), 0u);
  EXPECT_EQ(dummy.GetCapacity(), 1000u);
  EXPECT_EQ(dummy.GetBlockSize(), 0u);
  EXPECT_EQ(dummy.GetFile(), nullptr);

  std::vector<uint8_t> buffer(3 * 512, 0x55);
  uint32_t status = 0;
  ASSERT_EQ(dummy.Read(5, 3, buffer.data(), &status), 0u);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));

  owner->SetParent(parent);
  status = 0;
  ASSERT_EQ(dummy.Read(5, 3, buffer.data(), &status), 0u);
  EXPECT_EQ(status, 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "S1005");
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 1024), "S1007");
  owner->SetParent(nullptr);

  EXPECT_EQ(dummy.Write(5, 1, buffer.data(), 0), VIM_E_WRITE_REFUSED);
  uint32_t sectors = 7;
  bool allocated = true;
  EXPECT_EQ(dummy.GetBlockAllocRange(0, 0, &sectors, &allocated), 0u);
  EXPECT_EQ(sectors, 0u);
  EXPECT_FALSE(allocated);
  EXPECT_EQ(dummy.Close(true), 0u);  // the object stays; the disk drops it
}

}  // namespace
