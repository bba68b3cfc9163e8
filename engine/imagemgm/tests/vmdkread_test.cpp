// SPDX-License-Identifier: GPL-2.0-or-later
// Every VMDK subformat qemu-img makes, compressed streamOptimized included,
// read through the library byte for byte as `qemu-img convert -O raw` reads
// it; split images across their extent boundaries too.
#include <fcntl.h>

#include "engine/imagemgm/tests/vmdk_test_support.h"

namespace {

using namespace VIM;
using namespace vimtest;

class VmdkRead : public VmdkTest {
 protected:
  // The disk against the raw file, a chunk at a time: all of it, or the
  // given windows of a large image.
  void ExpectSameAsRaw(VimDisk* disk, const std::string& raw, std::vector<SectorRun> windows = {}) {
    VimInfo info{};
    disk->GetInfo(&info);
    ASSERT_EQ(FileSize(Path(raw)), info.size * 512);
    if (windows.empty()) windows.push_back({0, static_cast<uint32_t>(info.size)});
    const int fd = ::open(Path(raw).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const uint32_t chunk = 16384;
    std::vector<uint8_t> ours(size_t{chunk} * 512), theirs(size_t{chunk} * 512);
    for (const SectorRun& w : windows) {
      for (uint64_t s = w.sector; s < w.sector + w.count; s += chunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, w.sector + w.count - s));
        ASSERT_EQ(disk->Read(s, n, ours.data()), 0u) << s;
        ASSERT_EQ(::pread(fd, theirs.data(), size_t{n} * 512, static_cast<off_t>(s * 512)),
                  static_cast<ssize_t>(size_t{n} * 512));
        ASSERT_EQ(std::memcmp(ours.data(), theirs.data(), size_t{n} * 512), 0)
            << "chunk at sector " << s;
      }
    }
    ::close(fd);
  }
  void Convert(const std::string& raw, const std::string& subformat, const std::string& image) {
    int rc = -1;
    const std::string out = QemuImg("convert -f raw -O vmdk -o subformat=" + subformat + " " +
                                        Quote(Path(raw)) + " " + Quote(Path(image)),
                                    &rc);
    ASSERT_EQ(rc, 0) << out;
    const std::string back = QemuImg(
        "convert -f vmdk -O raw " + Quote(Path(image)) + " " + Quote(Path(image + ".raw")), &rc);
    ASSERT_EQ(rc, 0) << back;
  }
};

TEST_F(VmdkRead, EverySubformatQemuImgMakes) {
  REQUIRE_QEMU_IMG();
  const uint64_t sectors = 16384;  // 8 MiB
  WriteRawReference(Path("src.raw"), sectors, ScatteredRuns(sectors), 3);
  for (const char* subformat : {"monolithicSparse", "monolithicFlat", "twoGbMaxExtentSparse",
                                "twoGbMaxExtentFlat", "streamOptimized"}) {
    SCOPED_TRACE(subformat);
    const std::string image = std::string(subformat) + ".vmdk";
    Convert("src.raw", subformat, image);
    VimDisk* disk = Open(image);
    ASSERT_NE(disk, nullptr);
    ExpectSameAsRaw(disk, image + ".raw");
    VimInfo info{};
    disk->GetInfo(&info);
    EXPECT_EQ(info.vendor, VIM_FORMAT_VMDK);
    EXPECT_EQ(info.heads, 16u);  // qemu writes the IDE geometry
    EXPECT_EQ(disk->Close(), 0u);
    // qemu's streamOptimized is the hosted layout with markers: read-only here.
    disk = Open(image, 0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->IsReadOnly(), std::string(subformat) == "streamOptimized");
    EXPECT_EQ(disk->Close(), 0u);
  }
}

TEST_F(VmdkRead, SplitImagesAcrossTheirExtentBoundary) {
  REQUIRE_QEMU_IMG();
  const uint64_t sectors = 4194304 + 2048;  // 2 GiB and 1 MiB: two extents
  std::vector<SectorRun> runs = {{0, 8}, {4192256 - 64, 128}, {4194304 - 1, 2}, {sectors - 16, 16}};
  WriteRawReference(Path("big.raw"), sectors, runs, 11);
  for (const char* subformat : {"twoGbMaxExtentSparse", "twoGbMaxExtentFlat"}) {
    SCOPED_TRACE(subformat);
    const std::string image = std::string("b-") + subformat + ".vmdk";
    Convert("big.raw", subformat, image);
    VimDisk* disk = Open(image);
    ASSERT_NE(disk, nullptr);
    VimInfo info{};
    disk->GetInfo(&info);
    EXPECT_GE(info.extentCount, 2u);
    // Around every run and every extent boundary.
    std::vector<SectorRun> windows;
    for (const SectorRun& r : runs) windows.push_back({r.sector > 512 ? r.sector - 512 : 0, 1024});
    uint64_t boundary = 0;
    for (uint32_t i = 0; i + 1 < info.extentCount; ++i) {
      VimExtentInfo e{};
      disk->GetExtentInfo(i, &e);
      boundary += e.size;
      windows.push_back({boundary - 700, 1400});
    }
    for (SectorRun& w : windows)
      w.count = static_cast<uint32_t>(std::min<uint64_t>(w.count, sectors - w.sector));
    ExpectSameAsRaw(disk, image + ".raw", windows);
    EXPECT_EQ(disk->Close(), 0u);
  }
}

TEST_F(VmdkRead, EmptyImagesReadAsZerosAndReportNothingAllocated) {
  REQUIRE_QEMU_IMG();
  for (const char* subformat : {"monolithicSparse", "streamOptimized"}) {
    SCOPED_TRACE(subformat);
    const std::string image = std::string("e-") + subformat + ".vmdk";
    int rc = -1;
    QemuImg("create -q -f vmdk -o subformat=" + std::string(subformat) + " " + Quote(Path(image)) +
                " 8M",
            &rc);
    ASSERT_EQ(rc, 0);
    VimDisk* disk = Open(image);
    ASSERT_NE(disk, nullptr);
    std::vector<uint8_t> buffer(256 * 512, 0xEE);
    uint32_t unallocated = 0;
    ASSERT_EQ(static_cast<ImDisk*>(disk)->ReadEx(100, 256, buffer.data(), &unallocated), 0u);
    EXPECT_EQ(unallocated, 1u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(256 * 512, 0));
    uint64_t run = 0;
    bool allocated = true;
    ASSERT_EQ(disk->GetAllocRange(0, 16384, 0, &run, &allocated), 0u);
    EXPECT_EQ(run, 16384u);
    EXPECT_FALSE(allocated);
    EXPECT_EQ(disk->Close(), 0u);
  }
}

}  // namespace
