// SPDX-License-Identifier: GPL-2.0-or-later
// VHD images: the format's rules (geometry, checksum, creator table, part
// names), images qemu-img made read as qemu-img reads them, images made
// here read by qemu-img at their whole size (a GPT at the disk's end
// included) with random identifiers, differencing chains with their parent locators
// (judged by qemu-img and vhdiinfo), allocated ranges against qemu-img map,
// and damaged headers refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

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
      {267382800, 65535, 16, 255}, {267382801, 65296, 255, 255},
      {66059280, 16191, 16, 255},  {66059279, 65534, 16, 63},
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
    QemuImg("convert -f vpc -O raw " + Quote(Path(image)) + " " + Quote(Path(image + ".raw")), &rc);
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

// The engine's creator code makes qemu size a VHD by its geometry, which
// falls short of a size it cannot express (here by 16 sectors): qemu must
// still see the whole disk, with the backup GPT at its end.
TEST_F(Vhd, AGptAtTheDisksEndReadsBackThroughQemu) {
  VX_NEED_TOOLS("sgdisk");
  constexpr uint64_t kSectors = 40000;  // 588/4/17 covers 39,984
  std::ofstream(Path("gpt.raw"), std::ios::binary).close();
  ASSERT_EQ(::truncate(Path("gpt.raw").c_str(), static_cast<off_t>(kSectors * 512)), 0);
  std::string out;
  ASSERT_EQ(vxtest::RunCommand("sgdisk -o -n 1:2048:+1M " + Quote(Path("gpt.raw")), &out), 0)
      << out;
  const std::vector<uint8_t> gpt = Bytes("gpt.raw");
  for (uint32_t kind : {0u, 1u}) {
    SCOPED_TRACE(kind);
    const std::string image = "gpt" + std::to_string(kind) + ".vhd";
    VimDisk* disk = Create(image, kSectors, kind);
    ASSERT_NE(disk, nullptr);
    // The primary GPT in the first 34 sectors, the backup in the last 33.
    for (const SectorRun run : {SectorRun{0, 34}, SectorRun{kSectors - 33, 33}}) {
      std::vector<uint8_t> part(gpt.begin() + static_cast<long>(run.sector * 512),
                                gpt.begin() + static_cast<long>((run.sector + run.count) * 512));
      ASSERT_EQ(disk->Write(run.sector, run.count, part.data()), 0u);
    }
    ASSERT_EQ(disk->Close(), 0u);
    int rc = -1;
    const std::string info = QemuImg("info -f vpc --output=json " + Quote(Path(image)), &rc);
    ASSERT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("\"virtual-size\": " + std::to_string(kSectors * 512)), std::string::npos)
        << info;
    const std::string back = "gpt" + std::to_string(kind) + ".raw";
    QemuImg("convert -f vpc -O raw " + Quote(Path(image)) + " " + Quote(Path(back)), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(vxtest::RunCommand("sgdisk -v " + Quote(Path(back)), &out), 0);
    EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  }
}

// The UniqueID of a new image, in the footer and its copy: a random
// version-4 GUID as Python reads it (its fields big-endian), none two
// images share.
TEST_F(Vhd, NewImagesCarryRandomVersion4Identifiers) {
  VX_NEED_TOOLS("python3");
  constexpr uint64_t kSectors = 8192;
  std::vector<std::string> all;
  for (uint32_t kind : {0u, 1u, 1u}) {
    const std::string image = "id" + std::to_string(all.size()) + ".vhd";
    VimDisk* disk = Create(image, kSectors, kind);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(disk->Close(), 0u);
    const uint64_t footer = FileSize(Path(image)) - 512;
    std::vector<uint64_t> at = {footer + 68};
    if (kind == 1) at.push_back(68);  // the copy at the start
    const auto guids = Version4Guids(Path(image), at, false);
    ASSERT_EQ(guids.size(), at.size());
    EXPECT_NE(guids[0], "") << image;
    EXPECT_EQ(guids.back(), guids[0]) << image;
    all.push_back(guids[0]);
  }
  EXPECT_NE(all[0], all[1]);
  EXPECT_NE(all[1], all[2]);
}

// A child over a parent: merged reads, the locators found by qemu-img and
// vhdiinfo, and the child alone holding only its own sectors.
TEST_F(Vhd, ADifferencingChildReadsOverItsParent) {
  constexpr uint64_t kSectors = 8192;
  VimDisk* parent = Create("base.vhd", kSectors, 1);
  ASSERT_NE(parent, nullptr);
  WriteRuns(parent, {{0, 200}, {4000, 100}}, 1);
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("child.vhd").c_str(), nullptr, 0, VIM_FORMAT_VHD, 0, nullptr,
                          parent, &child),
            0u);
  WriteRuns(child, {{50, 10}, {4090, 20}, {8000, 5}}, 2);
  EXPECT_EQ(child->Close(), 0u);  // closes the parent too

  WriteRawReference(Path("merged.raw"), kSectors, {{0, 200}, {4000, 100}}, 1);
  {
    std::vector<uint8_t> merged = Bytes("merged.raw");
    for (SectorRun r : std::vector<SectorRun>{{50, 10}, {4090, 20}, {8000, 5}}) {
      const auto p = Pattern(r.sector, r.count, 2);
      std::copy(p.begin(), p.end(), merged.begin() + static_cast<long>(r.sector * 512));
    }
    std::ofstream(Path("merged.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(merged.data()), static_cast<long>(merged.size()));
  }
  // Opened again, the parent is found through the locators.
  child = Open("child.vhd");
  ASSERT_NE(child, nullptr);
  ASSERT_NE(child->GetParent(), nullptr);
  EXPECT_TRUE(ReadAll(child) == Bytes("merged.raw"));
  EXPECT_EQ(child->Close(), 0u);
  // Alone, the child holds only what was written to it.
  child = Open("child.vhd", VIM_OPEN_READ_ONLY | VIM_OPEN_NO_PARENT);
  ASSERT_NE(child, nullptr);
  std::vector<uint8_t> back(10 * 512);
  ASSERT_EQ(child->Read(50, 10, back.data()), 0u);
  EXPECT_EQ(back, Pattern(50, 10, 2));
  ASSERT_EQ(child->Read(0, 10, back.data()), 0u);
  EXPECT_EQ(back, std::vector<uint8_t>(10 * 512, 0));
  EXPECT_EQ(child->Close(), 0u);

  // qemu-img's VHD driver has no differencing images (it reads the child
  // alone): vhdiinfo judges the locators.
  if (!vxtest::HaveTool("vhdiinfo")) VX_MISSING() << "vhdiinfo (libvhdi-utils) missing";
  std::string out;
  EXPECT_EQ(vxtest::RunCommand("vhdiinfo " + Quote(Path("child.vhd")), &out), 0) << out;
  EXPECT_NE(out.find("Differential"), std::string::npos) << out;
  const size_t line = out.find("Parent filename");
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_EQ(out.substr(line, out.find('\n', line) - line).find(": base.vhd") != std::string::npos,
            true)
      << out;
}

// Allocated ranges as qemu-img map reports them. qemu answers per block,
// so the writes fill whole blocks (32 KiB for the engine's creator code).
TEST_F(Vhd, AllocatedRangesAgreeWithQemuMap) {
  constexpr uint64_t kSectors = 8192;
  VimDisk* disk = Create("map.vhd", kSectors, 1);
  ASSERT_NE(disk, nullptr);
  WriteRuns(disk, {{0, 64}, {640, 128}, {4096, 64}, {8128, 64}}, 4);
  ByteRanges ours;  // bytes: start, length
  ASSERT_NO_FATAL_FAILURE(AllocatedRanges(disk, kSectors, &ours));
  EXPECT_EQ(disk->Close(), 0u);
  int rc = -1;
  const std::string map = QemuImg("map --output=json --image-opts " + QemuVhd("map.vhd"), &rc);
  ASSERT_EQ(rc, 0) << map;
  const ByteRanges qemu = QemuDataRanges(map);
  EXPECT_EQ(ours, qemu) << map;
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {0, 32768}, {640 * 512, 65536}, {4096 * 512, 32768}, {8128 * 512, 32768}};
  EXPECT_EQ(ours, expected);
}

// Bitmaps of blocks already on the disk wait after their data is written:
// reads see them at once, and when their room runs out (64 here) they are
// settled in the middle of the writes; qemu-img reads the result.
TEST_F(Vhd, WaitingBitmapsAreReadAndSettledWhenTheirRoomRunsOut) {
  constexpr uint64_t kSectors = 8192;  // 128 blocks of 64 sectors
  std::vector<SectorRun> firsts, fifths;
  for (uint64_t b = 0; b < kSectors / 64; ++b) {
    firsts.push_back({b * 64, 1});
    fifths.push_back({b * 64 + 5, 2});
  }
  VimDisk* disk = Create("bits.vhd", kSectors, 1);
  ASSERT_NE(disk, nullptr);
  WriteRuns(disk, firsts, 1);
  ASSERT_EQ(disk->Close(), 0u);
  WriteRawReference(Path("bits.raw"), kSectors, firsts, 1);
  std::vector<uint8_t> expected = Bytes("bits.raw");
  for (const SectorRun& r : fifths) {
    const auto p = Pattern(r.sector, r.count, 3);
    std::copy(p.begin(), p.end(), expected.begin() + static_cast<long>(r.sector * 512));
  }
  WriteFile("bits.raw", expected);
  disk = Open("bits.vhd", 0);
  ASSERT_NE(disk, nullptr);
  WriteRuns(disk, fifths, 3);
  EXPECT_TRUE(ReadAll(disk) == expected);
  ASSERT_EQ(disk->Close(), 0u);
  ExpectIdentical("bits.vhd", "bits.raw");
}

// A write that fills a run of new blocks lays their bitmaps and data end
// to end: they reach the file in one write, not two a block (a 32 KiB
// block each), and read back through qemu-img as written.
TEST_F(Vhd, NewBlocksOfOneWriteGoOutInOneWrite) {
  constexpr uint64_t kSectors = 8192;
  constexpr uint32_t kRun = 2048;  // 32 blocks of 64 sectors
  VimDisk* disk = Create("run.vhd", kSectors, 1);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Close(), 0u);
  CutFileIo io(param.fileIo);
  OMVL::IFileIo* host = param.fileIo;
  param.fileIo = &io;
  disk = Open("run.vhd", 0);
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> data = Pattern(64, kRun, 5);
  io.changes = 0;
  EXPECT_EQ(disk->Write(64, kRun, data.data()), 0u);
  // The file grown once for the run, and the run written once.
  EXPECT_LE(io.changes, 2u);
  EXPECT_EQ(disk->Close(), 0u);
  param.fileIo = host;
  WriteRawReference(Path("run.raw"), kSectors, {{64, kRun}}, 5);
  ExpectIdentical("run.vhd", "run.raw");
}

// A write into a block that exists and three new ones, and the close that
// settles it, stopped after each of its changes to the file and with any
// one change since the last flush lost: the image opens again, every
// sector reads as before or as written, and qemu-img reads what we read. In a dynamic image
// a new block's old data is zeros; in a differencing child it is the
// parent's, which a bitmap or table entry written too early would hide.
class VhdCut : public Vhd, public ::testing::WithParamInterface<bool> {};

TEST_P(VhdCut, AWriteCutAnywhereLeavesTheOldOrTheNewData) {
  const bool differencing = GetParam();
  constexpr uint64_t kSectors = 4096;
  std::vector<uint8_t> oldData(kSectors * 512, 0);
  if (differencing) {
    VimDisk* parent = Create("parent.vhd", kSectors, 1);
    ASSERT_NE(parent, nullptr);
    WriteRuns(parent, {{0, 512}}, 7);
    VimDisk* child = nullptr;
    ASSERT_EQ(CreateVimDisk(&param, Path("base.vhd").c_str(), nullptr, 0, VIM_FORMAT_VHD, 0,
                            nullptr, parent, &child),
              0u);
    WriteRuns(child, {{0, 64}}, 1);
    ASSERT_EQ(child->Close(), 0u);
    const auto p = Pattern(0, 512, 7);
    std::copy(p.begin(), p.end(), oldData.begin());
  } else {
    VimDisk* base = Create("base.vhd", kSectors, 1);
    ASSERT_NE(base, nullptr);
    WriteRuns(base, {{0, 64}}, 1);
    ASSERT_EQ(base->Close(), 0u);
  }
  {
    const auto p = Pattern(0, 64, 1);
    std::copy(p.begin(), p.end(), oldData.begin());
  }
  const std::vector<uint8_t> before = Bytes("base.vhd");
  constexpr uint64_t kFirst = 40, kCount = 180;  // blocks 0 (exists) to 3
  const std::vector<uint8_t> newData = Pattern(kFirst, kCount, 2);

  JournalFileIo journal(param.fileIo);
  // The differencing child keeps its name, so that its locators still
  // find the parent; the parent is never written.
  ASSERT_TRUE(JournalledWrite(journal, "base.vhd", before, kFirst, newData, [](VimDisk*) {}));
  ASSERT_GT(journal.changes.size(), 3u);
  journal.ForEachCrashState(
      Path("base.vhd"), before,
      [&](const std::vector<uint8_t>& state, bool whole, const std::string& what) {
        SCOPED_TRACE(what);
        WriteFile("base.vhd", state);
        VimDisk* disk = Open("base.vhd");
        ASSERT_NE(disk, nullptr);
        const std::vector<uint8_t> all = ReadAll(disk);
        EXPECT_EQ(disk->Close(), 0u);
        ASSERT_EQ(OldOrNew(all, oldData, newData, kFirst, whole), "");
        if (differencing) return;  // qemu-img reads no differencing VHD
        int rc = -1;
        QemuImg("convert --image-opts " + QemuVhd("base.vhd") + " -O raw " + Quote(Path("cut.raw")),
                &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_TRUE(Bytes("cut.raw") == all);
      });
}

INSTANTIATE_TEST_SUITE_P(Kinds, VhdCut, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Differencing") : std::string("Dynamic");
                         });

}  // namespace
