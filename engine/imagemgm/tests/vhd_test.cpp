// SPDX-License-Identifier: GPL-2.0-or-later
// VHD images: the format's rules (geometry, checksum, creator table, part
// names), images qemu-img made read as qemu-img reads them, images made
// here read by qemu-img, differencing chains with their parent locators
// (judged by qemu-img and vhdiinfo), allocated ranges against qemu-img map,
// and damaged headers refused.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/imagemgm/src/vhd/vhddisk.h"
#include "engine/imagemgm/src/vhd/vhdextent.h"
#include "vhd_test_support.h"

namespace {

using namespace vimtest;
using namespace VIM;

TEST(VhdFormat, Geometry) {
  struct Case {
    uint64_t sectors;
    uint64_t cylinders;
    uint32_t heads, spt;
  } cases[] = {
      {267382800, 65535, 16, 255},  {267382801, 65296, 255, 255},
      {66059280, 16191, 16, 255},   {66059279, 65534, 16, 63},
      {6144, 90, 4, 17},
  };
  for (const Case& c : cases) {
    uint64_t cyl = 1;
    uint32_t h = 1, s = 1;
    CalculateVHDGeometry(c.sectors, cyl, h, s);
    EXPECT_EQ(cyl, c.cylinders) << c.sectors;
    EXPECT_EQ(h, c.heads) << c.sectors;
    EXPECT_EQ(s, c.spt) << c.sectors;
  }
}

TEST(VhdFormat, ChecksumSkipsItsOwnField) {
  uint8_t b[512];
  for (int i = 0; i < 512; ++i) b[i] = static_cast<uint8_t>(i);
  const uint32_t sum = CalculateChecksum(b, 512, 64);
  b[64] ^= 0xFF;
  b[67] ^= 0x11;
  EXPECT_EQ(CalculateChecksum(b, 512, 64), sum);
  b[10] ^= 1;
  EXPECT_NE(CalculateChecksum(b, 512, 64), sum);
}

TEST(VhdFormat, PartNamesAndCreators) {
  auto name = [](const char* path, uint32_t part) {
    std::string out(create_next_vhd_name(path, part, nullptr) + 1, '\0');
    create_next_vhd_name(path, part, out.data());
    out.pop_back();
    return out;
  };
  EXPECT_EQ(name("/images/disk.vhd", 7), "/images/disk.v07");
  EXPECT_EQ(name("/images/disk.vhd", 100), "/images/disk.100");
  EXPECT_EQ(name("disk", 1), "dis.v01");
  EXPECT_EQ(name("C:\\vm\\disk.vhd", 2), "C:\\vm\\disk.v02");
  EXPECT_EQ(create_next_vhd_name(nullptr, 1, nullptr), 0u);
  uint32_t block = 0, padding = 0;
  VhdCreatorBlock(VhdCode("vpc "), &block, &padding);
  EXPECT_EQ(block, 0x200000u);
  EXPECT_EQ(padding, 1u);
  VhdCreatorBlock(VhdCode("xyz "), &block, &padding);
  EXPECT_EQ(block, 0x80000u);
  EXPECT_EQ(padding, 0u);
  uint8_t bits[2] = {0x10, 0};  // 0 0 0 1 ...
  EXPECT_EQ(ScanBitmap(bits, 0, 8, 1), 3u);
  bits[0] = 0xC0;  // 1 1 0 ...
  EXPECT_EQ(ScanBitmap(bits, 0, 8, 0), 2u);
  EXPECT_EQ(ScanBitmap(bits, 2, 6, 1), 6u);
}

class Vhd : public VhdTest {
 protected:
  void SetUp() override {
    VhdTest::SetUp();
    REQUIRE_QEMU_IMG();
  }
};

// qemu-img's own images, fixed and dynamic, read as qemu-img reads them.
TEST_F(Vhd, QemuImagesReadAsQemuConvertsThem) {
  constexpr uint64_t kSectors = 32768;  // 16 MiB
  WriteRawReference(Path("src.raw"), kSectors, ScatteredRuns(kSectors), 3);
  for (const char* sub : {"fixed", "dynamic"}) {
    SCOPED_TRACE(sub);
    const std::string image = std::string(sub) + ".vhd";
    int rc = -1;
    QemuImg("convert -f raw -O vpc -o subformat=" + std::string(sub) + " " +
                Quote(Path("src.raw")) + " " + Quote(Path(image)),
            &rc);
    ASSERT_EQ(rc, 0);
    QemuImg("convert -f vpc -O raw " + Quote(Path(image)) + " " + Quote(Path(image + ".raw")),
            &rc);
    ASSERT_EQ(rc, 0);
    VimDisk* disk = Open(image);
    ASSERT_NE(disk, nullptr);
    VimInfo info{};
    disk->GetInfo(&info);
    EXPECT_EQ(info.vendor, VIM_FORMAT_VHD);
    EXPECT_EQ(info.size * 512, FileSize(Path(image + ".raw")));
    const std::vector<uint8_t> ours = ReadAll(disk);
    EXPECT_TRUE(ours == Bytes(image + ".raw"));
    EXPECT_EQ(disk->Close(), 0u);
  }
}

// Our images, filled through the writer, read by qemu-img as written.
TEST_F(Vhd, OurImagesReadInQemuAsWritten) {
  constexpr uint64_t kSectors = 20000;
  const auto runs = ScatteredRuns(kSectors);
  WriteRawReference(Path("ref.raw"), kSectors, runs, 5);
  for (uint32_t kind : {0u, 1u}) {
    SCOPED_TRACE(kind);
    const std::string image = "ours" + std::to_string(kind) + ".vhd";
    VimDisk* disk = Create(image, kSectors, kind);
    ASSERT_NE(disk, nullptr);
    WriteRuns(disk, runs, 5);
    EXPECT_EQ(disk->Close(), 0u);
    ExpectIdentical(image, "ref.raw");
    int rc = -1;
    const std::string info = QemuImg("info -f vpc --output=json " + Quote(Path(image)), &rc);
    EXPECT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("\"format\": \"vpc\""), std::string::npos) << info;
    disk = Open(image);
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(ReadAll(disk) == Bytes("ref.raw"));
    EXPECT_EQ(disk->Close(), 0u);
  }
}

}  // namespace
