// SPDX-License-Identifier: GPL-2.0-or-later
// Parallels HDD images: sparse images we create read by qemu-img as written
// and passing its check (including a size whose header area leaves no room
// past the table), images of qemu-img's newer form read and written as it
// does, plain images by their name, allocated ranges against qemu-img map,
// a write cut after each change, damaged headers and signatures refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "engine/imagemgm/src/hdd/hdddisk.h"
#include "vhd_test_support.h"

namespace {

using namespace vimtest;
using namespace VIM;

class Hdd : public VhdTest {
 public:
  void SetUp() override {
    VhdTest::SetUp();
    REQUIRE_QEMU_IMG();
  }
  VimDisk* CreateHdd(const std::string& name, uint64_t sectors, uint32_t plain = 0) {
    VimCreationInfo info{};
    info.size = sectors;
    std::memcpy(info.formatInfo.bytes, &plain, 4);
    VimDisk* disk = nullptr;
    EXPECT_EQ(CreateVimDisk(&param, Path(name).c_str(), nullptr, 0, VIM_FORMAT_HDD, 0, &info,
                            nullptr, &disk),
              0u)
        << name;
    return disk;
  }
  void ExpectCheckClean(const std::string& name) { ExpectQemuCheckClean("parallels", name); }
  void ExpectSameAsRaw(const std::string& name, const std::string& raw) {
    ExpectQemuSameAsRaw("parallels", name, raw);
  }
};

// 47,376 sectors: 752 table entries fill the header area to the byte, and
// Cylinders x Heads (768) would make other readers take the first block's
// bytes for table entries.
TEST_F(Hdd, OurSparseImagesReadInQemuAsWritten) {
  for (uint64_t sectors : {40960ull, 47376ull}) {
    SCOPED_TRACE(sectors);
    VimDisk* disk = CreateHdd("s.hdd", sectors);
    ASSERT_NE(disk, nullptr);
    if (sectors == 40960) {
      EXPECT_EQ(FileSize(Path("s.hdd")), 3072u);
    }
    const auto runs = ScatteredRuns(sectors);
    WriteRawReference(Path("ref.raw"), sectors, runs, 5);
    WriteRuns(disk, runs, 5);
    EXPECT_EQ(disk->Close(), 0u);
    ExpectSameAsRaw("s.hdd", "ref.raw");
    ExpectCheckClean("s.hdd");
    disk = Open("s.hdd");
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(ReadAll(disk) == Bytes("ref.raw"));
    EXPECT_EQ(disk->Close(), 0u);
  }
}

// qemu-img writes the newer form ("WithouFreSpacExt", block places counted
// in 1 MiB blocks): read as qemu reads it, written so that qemu reads and
// checks what was written.
TEST_F(Hdd, QemuImagesReadAndWrittenAsQemuDoes) {
  constexpr uint64_t kSectors = 131072;
  const auto runs = ScatteredRuns(kSectors);
  WriteRawReference(Path("ref.raw"), kSectors, runs, 5);
  int rc = -1;
  const std::string made = QemuImg(
      "convert -f raw -O parallels " + Quote(Path("ref.raw")) + " " + Quote(Path("q.hdd")), &rc);
  ASSERT_EQ(rc, 0) << made;
  VimDisk* disk = Open("q.hdd", 0);
  ASSERT_NE(disk, nullptr);
  VimInfo info{};
  disk->GetInfo(&info);
  EXPECT_EQ(info.size, kSectors);
  EXPECT_TRUE(ReadAll(disk) == Bytes("ref.raw"));
  // New blocks after qemu's and inside them, the last one short.
  const std::vector<SectorRun> more = {{2040, 20}, {70000, 3000}, {kSectors - 3, 3}};
  WriteRuns(disk, more, 6);
  EXPECT_EQ(disk->Close(), 0u);
  std::vector<uint8_t> expected = Bytes("ref.raw");
  for (const SectorRun& r : more) {
    const auto p = Pattern(r.sector, r.count, 6);
    std::copy(p.begin(), p.end(), expected.begin() + static_cast<long>(r.sector * 512));
  }
  {
    std::ofstream(Path("expected.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(expected.data()), static_cast<long>(expected.size()));
  }
  ExpectCheckClean("q.hdd");
  ExpectSameAsRaw("q.hdd", "expected.raw");
}

// A damaged signature makes no plain image of a sparse one: its header and
// table would read as the disk's first sectors.
TEST_F(Hdd, DamagedSignaturesAreRefusedNotReadRaw) {
  VimDisk* ours = CreateHdd("ours.hdd", 40960);
  ASSERT_NE(ours, nullptr);
  ASSERT_EQ(ours->Close(), 0u);
  int rc = -1;
  const std::string made =
      QemuImg("create -f parallels " + Quote(Path("theirs.hdd")) + " 64M", &rc);
  ASSERT_EQ(rc, 0) << made;
  for (const char* name : {"ours.hdd", "theirs.hdd"}) {
    for (uint32_t at : {0u, 7u, 15u}) {
      SCOPED_TRACE(std::string(name) + " byte " + std::to_string(at));
      const std::vector<uint8_t> sound = Bytes(name);
      const uint8_t flipped = sound[at] ^ 0x20;
      PatchBytes(name, at, &flipped, 1);
      uint32_t open = 0;
      VimDisk* disk = Open(name, VIM_OPEN_READ_ONLY, &open);
      EXPECT_EQ(open, VIM_E_INVALID_IMAGE);
      if (disk) disk->Close();
      PatchBytes(name, at, &sound[at], 1);
    }
  }
}

// A format extension holds the blocks changed since a backup: writing
// behind its back would make them lie, so such an image opens read-only.
TEST_F(Hdd, ImagesWithAFormatExtensionOpenOnlyToRead) {
  int rc = -1;
  const std::string made = QemuImg("create -f parallels " + Quote(Path("x.hdd")) + " 64M", &rc);
  ASSERT_EQ(rc, 0) << made;
  uint8_t at[8];
  le::put<uint64_t>(at, 2048);
  PatchBytes("x.hdd", 56, at, sizeof at);
  uint32_t open = 0;
  VimDisk* disk = Open("x.hdd", 0, &open);
  EXPECT_EQ(open, VIM_E_NOT_SUPPORTED);
  if (disk) disk->Close();
  disk = Open("x.hdd");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->Close(), 0u);
}

TEST_F(Hdd, PlainImagesGoByTheirName) {
  std::vector<uint8_t> zeros(64 * 1024, 0);
  for (const char* name : {"p.img", "p.HDD", "p.hdd"}) {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(zeros.data()), static_cast<long>(zeros.size()));
  }
  uint32_t rc = 0;
  VimDisk* disk = nullptr;
  EXPECT_EQ(OpenVimDisk(&param, VIM_FORMAT_HDD, Path("p.img").c_str(), VIM_OPEN_READ_ONLY, nullptr,
                        0, &disk),
            VIM_E_UNKNOWN_FORMAT);
  EXPECT_EQ(OpenVimDisk(&param, VIM_FORMAT_HDD, Path("p.HDD").c_str(), VIM_OPEN_READ_ONLY, nullptr,
                        0, &disk),
            VIM_E_UNKNOWN_FORMAT);
  disk = Open("p.hdd", VIM_OPEN_READ_ONLY, &rc);
  ASSERT_EQ(rc, 0u);
  VimInfo info{};
  disk->GetInfo(&info);
  EXPECT_EQ(info.vendor, VIM_FORMAT_HDD);
  EXPECT_EQ(info.size, 128u);
  EXPECT_EQ(info.heads, 16u);
  uint32_t word = 0;
  std::memcpy(&word, info.formatInfo.bytes, 4);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(disk->Close(), 0u);
}

TEST_F(Hdd, AllocatedRangesAgreeWithQemuMap) {
  constexpr uint64_t kSectors = 40960;
  VimDisk* disk = CreateHdd("m.hdd", kSectors);
  ASSERT_NE(disk, nullptr);
  WriteRuns(disk, {{10, 5}, {630, 200}, {40950, 10}}, 4);
  ByteRanges ours;
  ASSERT_NO_FATAL_FAILURE(AllocatedRanges(disk, kSectors, &ours));
  EXPECT_EQ(disk->Close(), 0u);
  int rc = -1;
  const std::string map = QemuImg("map -f parallels --output=json " + Quote(Path("m.hdd")), &rc);
  ASSERT_EQ(rc, 0) << map;
  const ByteRanges qemu = QemuDataRanges(map);
  EXPECT_EQ(ours, qemu) << map;
  // Blocks of 63 sectors: 0, 10 to 13, and 650 (the last, 10 sectors).
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {0, 63 * 512}, {630 * 512, 4 * 63 * 512}, {650 * 63 * 512, 10 * 512}};
  EXPECT_EQ(ours, expected);
}

// A write over a block that exists and three new ones, cut after each change.
TEST_F(Hdd, AWriteCutAnywhereLeavesTheOldOrTheNewData) {
  constexpr uint64_t kSectors = 4096;
  VimDisk* base = CreateHdd("c.hdd", kSectors);
  ASSERT_NE(base, nullptr);
  WriteRuns(base, {{0, 63}}, 1);
  ASSERT_EQ(base->Close(), 0u);
  std::vector<uint8_t> oldData(kSectors * 512, 0);
  {
    const auto p = Pattern(0, 63, 1);
    std::copy(p.begin(), p.end(), oldData.begin());
  }
  const std::vector<uint8_t> before = Bytes("c.hdd");
  constexpr uint64_t kFirst = 40, kCount = 180;
  const std::vector<uint8_t> newData = Pattern(kFirst, kCount, 2);
  CutFileIo io(param.fileIo);
  auto run = [&](uint64_t cut) { return CutWrite(io, "c.hdd", before, cut, kFirst, newData); };
  ASSERT_TRUE(run(UINT64_MAX));
  const uint64_t total = io.changes;
  for (uint64_t cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE("cut after change " + std::to_string(cut) + " of " + std::to_string(total));
    const bool done = run(cut);
    VimDisk* disk = Open("c.hdd");
    ASSERT_NE(disk, nullptr);
    const std::vector<uint8_t> all = ReadAll(disk);
    EXPECT_EQ(disk->Close(), 0u);
    ASSERT_EQ(OldOrNew(all, oldData, newData, kFirst, done), "");
    int rc = -1;
    QemuImg("convert -f parallels -O raw " + Quote(Path("c.hdd")) + " " + Quote(Path("c.raw")),
            &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(Bytes("c.raw") == all);
  }
}

TEST_F(Hdd, DamagedHeadersAreRefused) {
  struct Case {
    const char* what;
    uint32_t at;
    uint32_t value;
    uint32_t open;
    uint32_t read;
  } cases[] = {
      {"block size 0", 28, 0, VIM_E_INVALID_IMAGE, 0},
      {"block size of 1 GiB", 28, 1u << 21, VIM_E_INVALID_IMAGE, 0},
      {"table past the file", 36, 0x7FFFFFFF, VIM_E_INVALID_IMAGE, 0},
      {"disk size 0", 36, 0, VIM_E_INVALID_IMAGE, 0},
      {"a block inside the table", 64, 2, 0, VIM_E_INVALID_IMAGE},
      {"a block past the file", 64, 100000, 0, VIM_E_INVALID_IMAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VimDisk* disk = CreateHdd("d.hdd", 40960);
    ASSERT_NE(disk, nullptr);
    WriteRuns(disk, {{0, 8}}, 1);
    ASSERT_EQ(disk->Close(), 0u);
    uint8_t b[4];
    le::put<uint32_t>(b, c.value);
    PatchBytes("d.hdd", c.at, b, 4);
    const std::vector<uint8_t> damaged = Bytes("d.hdd");
    uint32_t rc = 0;
    disk = Open("d.hdd", 0, &rc);
    EXPECT_EQ(rc, c.open);
    if (!disk) continue;
    std::vector<uint8_t> back(8 * 512, 0x5A);
    EXPECT_EQ(disk->Read(0, 8, back.data()), c.read);
    EXPECT_EQ(disk->Write(0, 8, back.data()), c.read);
    EXPECT_EQ(disk->Close(), 0u);
    EXPECT_TRUE(Bytes("d.hdd") == damaged);
  }
}

}  // namespace
