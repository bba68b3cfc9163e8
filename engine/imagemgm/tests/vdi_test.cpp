// SPDX-License-Identifier: GPL-2.0-or-later
// VDI images: qemu-img's static and dynamic images read as qemu-img reads
// them; ours pass qemu-img check and read back as written; a differencing
// image with its parent attached by SetParent; allocated ranges against
// qemu-img map; a write cut after each change; damaged headers refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "engine/imagemgm/src/vdi/vdidisk.h"
#include "engine/imagemgm/src/vdi/vdiformat.h"
#include "vhd_test_support.h"

namespace vdi_test {

namespace {

using namespace vimtest;
using namespace VIM;

constexpr uint64_t kSectors = 16384;  // 8 MiB: eight 1 MiB blocks

class Vdi : public VhdTest {
 public:
  void SetUp() override {
    VhdTest::SetUp();
    REQUIRE_QEMU_IMG();
  }
  VimDisk* CreateVdi(const std::string& name, uint64_t sectors, uint32_t kind,
                     VimDisk* parent = nullptr, uint32_t version = 1) {
    VimCreationInfo info{};
    info.size = sectors;
    VdiFormatInfo f{version, kind};
    std::memcpy(info.formatInfo.bytes, &f, sizeof f);
    VimDisk* disk = nullptr;
    EXPECT_EQ(CreateVimDisk(&param, Path(name).c_str(), nullptr, 0, VIM_FORMAT_VDI, 0, &info,
                            parent, &disk),
              0u)
        << name;
    return disk;
  }
  void ExpectCheckClean(const std::string& name) { ExpectQemuCheckClean("vdi", name); }
  void ExpectSameAsRaw(const std::string& name, const std::string& raw) {
    ExpectQemuSameAsRaw("vdi", name, raw);
  }
};

TEST_F(Vdi, QemuImagesReadAsQemuConvertsThem) {
  WriteRawReference(Path("src.raw"), kSectors, ScatteredRuns(kSectors), 3);
  for (const char* opts : {"static=on", "static=off"}) {
    SCOPED_TRACE(opts);
    int rc = -1;
    QemuImg("convert -f raw -O vdi -o " + std::string(opts) + " " + Quote(Path("src.raw")) + " " +
                Quote(Path("q.vdi")),
            &rc);
    ASSERT_EQ(rc, 0);
    QemuImg("convert -f vdi -O raw " + Quote(Path("q.vdi")) + " " + Quote(Path("q.raw")), &rc);
    ASSERT_EQ(rc, 0);
    VimDisk* disk = Open("q.vdi");
    ASSERT_NE(disk, nullptr);
    VimInfo info{};
    disk->GetInfo(&info);
    EXPECT_EQ(info.vendor, VIM_FORMAT_VDI);
    EXPECT_TRUE(ReadAll(disk) == Bytes("q.raw"));
    EXPECT_EQ(disk->Close(), 0u);
  }
}

// uuidCreate and uuidModify of a new image: random version-4 GUIDs, as
// Python reads them, and none two images share.
TEST_F(Vdi, NewImagesCarryRandomVersion4Identifiers) {
  VX_NEED_TOOLS("python3");
  std::vector<std::string> all;
  for (const char* name : {"a.vdi", "b.vdi"}) {
    VimDisk* disk = CreateVdi(name, kSectors, 0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(disk->Close(), 0u);
    const auto guids = Version4Guids(Path(name), {392, 408}, true);
    ASSERT_EQ(guids.size(), 2u);
    EXPECT_NE(guids[0], "") << name;
    EXPECT_EQ(guids[1], guids[0]) << name;
    all.push_back(guids[0]);
  }
  EXPECT_NE(all[0], all[1]);
}

TEST_F(Vdi, OurImagesPassQemuCheckAndReadAsWritten) {
  const auto runs = ScatteredRuns(kSectors);
  WriteRawReference(Path("ref.raw"), kSectors, runs, 5);
  for (uint32_t version : {1u, 0u}) {
    for (uint32_t kind : {0u, 1u}) {
      SCOPED_TRACE("version " + std::to_string(version) + " kind " + std::to_string(kind));
      VimDisk* disk = CreateVdi("o.vdi", kSectors, kind, nullptr, version);
      ASSERT_NE(disk, nullptr);
      WriteRuns(disk, runs, 5);
      EXPECT_EQ(disk->Close(), 0u);
      if (version == 1) {  // qemu-img reads version 1.1 only
        ExpectSameAsRaw("o.vdi", "ref.raw");
        ExpectCheckClean("o.vdi");
      }
      disk = Open("o.vdi");
      ASSERT_NE(disk, nullptr);
      EXPECT_TRUE(ReadAll(disk) == Bytes("ref.raw"));
      EXPECT_EQ(disk->Close(), 0u);
    }
  }
}

// A differencing image opens alone; with its parent attached it reads
// merged, and a one-sector write keeps the rest of its block the parent's.
TEST_F(Vdi, ADifferencingImageWithItsParentAttached) {
  VimDisk* parent = CreateVdi("p.vdi", kSectors, 0);
  ASSERT_NE(parent, nullptr);
  WriteRuns(parent, {{0, 4096}}, 1);
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("c.vdi").c_str(), nullptr, 0, VIM_FORMAT_VDI, 0, nullptr,
                          parent, &child),
            0u);
  WriteRuns(child, {{100, 1}, {3000, 2000}}, 2);
  EXPECT_EQ(child->Close(), 0u);

  std::vector<uint8_t> merged(kSectors * 512, 0);
  auto put = [&](SectorRun r, uint32_t seed) {
    const auto p = Pattern(r.sector, r.count, seed);
    std::copy(p.begin(), p.end(), merged.begin() + static_cast<long>(r.sector * 512));
  };
  put({0, 4096}, 1);
  put({100, 1}, 2);
  put({3000, 2000}, 2);

  child = Open("c.vdi");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetParent(), nullptr);
  VimDisk* p = Open("p.vdi");
  ASSERT_NE(p, nullptr);
  child->SetParent(p);
  EXPECT_TRUE(ReadAll(child) == merged);
  EXPECT_EQ(child->Close(), 0u);
  // The child alone holds whole blocks: the parent's sectors around the
  // one written were copied in.
  child = Open("c.vdi");
  ASSERT_NE(child, nullptr);
  std::vector<uint8_t> block(2048 * 512);
  ASSERT_EQ(child->Read(0, 2048, block.data()), 0u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), merged.begin()));
  EXPECT_EQ(child->Close(), 0u);
  // qemu-img opens no VDI with a parent link: the parent is judged instead.
  ExpectCheckClean("p.vdi");
}

TEST_F(Vdi, AllocatedRangesAgreeWithQemuMap) {
  VimDisk* disk = CreateVdi("m.vdi", kSectors, 0);
  ASSERT_NE(disk, nullptr);
  WriteRuns(disk, {{10, 5}, {5000, 3000}, {16000, 10}}, 4);
  ByteRanges ours;
  ASSERT_NO_FATAL_FAILURE(AllocatedRanges(disk, kSectors, &ours));
  EXPECT_EQ(disk->Close(), 0u);
  int rc = -1;
  const std::string map = QemuImg("map -f vdi --output=json " + Quote(Path("m.vdi")), &rc);
  ASSERT_EQ(rc, 0) << map;
  const ByteRanges qemu = QemuDataRanges(map);
  EXPECT_EQ(ours, qemu) << map;
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {0, 1 << 20}, {2 << 20, 2 << 20}, {7 << 20, 1 << 20}};
  EXPECT_EQ(ours, expected);
}

TEST_F(Vdi, DamagedHeadersAreRefused) {
  struct Case {
    const char* what;
    uint32_t at;
    uint32_t value;
    uint32_t open;
    uint32_t read;
  } cases[] = {
      {"signature", 64, 0x12345678, VIM_E_UNKNOWN_FORMAT, 0},
      {"version 2.0", 68, 0x00020000, VIM_E_NOT_SUPPORTED, 0},
      {"block size 0", 376, 0, VIM_E_INVALID_IMAGE, 0},
      {"block size of 1 GiB", 376, 1u << 30, VIM_E_INVALID_IMAGE, 0},
      {"block size not whole sectors", 376, 1000, VIM_E_INVALID_IMAGE, 0},
      {"disk size 0", 368, 0, VIM_E_INVALID_IMAGE, 0},
      {"disk beyond the map", 372, 1, VIM_E_INVALID_IMAGE, 0},
      {"map past the file", 384, 0x10000000, VIM_E_INVALID_IMAGE, 0},
      {"map over the header", 340, 0, VIM_E_INVALID_IMAGE, 0},
      {"data over the map", 344, 520, VIM_E_INVALID_IMAGE, 0},
      {"sector size 520", 360, 520, VIM_E_INVALID_IMAGE, 0},
      {"differencing without a link", 76, 4, VIM_E_INVALID_IMAGE, 0},
      {"a block past the data", 512, 7, 0, VIM_E_INVALID_IMAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VimDisk* disk = CreateVdi("d.vdi", kSectors, 0);
    ASSERT_NE(disk, nullptr);
    WriteRuns(disk, {{0, 8}}, 1);
    ASSERT_EQ(disk->Close(), 0u);
    uint8_t b[4];
    le::put<uint32_t>(b, c.value);
    PatchBytes("d.vdi", c.at, b, 4);
    const std::vector<uint8_t> damaged = Bytes("d.vdi");
    uint32_t rc = 0;
    disk = Open("d.vdi", 0, &rc);
    EXPECT_EQ(rc, c.open);
    if (!disk) continue;
    std::vector<uint8_t> back(8 * 512, 0x5A);
    EXPECT_EQ(disk->Read(0, 8, back.data()), c.read);
    EXPECT_EQ(disk->Write(0, 8, back.data()), c.read);
    EXPECT_EQ(disk->Close(), 0u);
    EXPECT_TRUE(Bytes("d.vdi") == damaged);
  }
}

// A write into an allocated block and two new ones, and the close that
// settles it, stopped after each change and with any one change since the
// last flush lost: every sector reads as before or as written (a map entry
// written before its block's data would show the file's zeros in place of
// the old data), the header's count covers every block the map names (so
// that a writer placing blocks by the count overwrites none), and qemu-img
// reads a dynamic image as we do. A differencing child has its parent
// attached; qemu-img finds the parent's image untouched.
class VdiCut : public Vdi, public ::testing::WithParamInterface<bool> {};

TEST_P(VdiCut, AWriteCutAnywhereLeavesTheOldOrTheNewData) {
  const bool differencing = GetParam();
  std::vector<uint8_t> oldData(kSectors * 512, 0);
  auto put = [](std::vector<uint8_t>& d, SectorRun r, uint32_t seed) {
    const auto p = Pattern(r.sector, r.count, seed);
    std::copy(p.begin(), p.end(), d.begin() + static_cast<long>(r.sector * 512));
  };
  VimDisk* image = nullptr;
  if (differencing) {
    VimDisk* parent = CreateVdi("p.vdi", kSectors, 0);
    ASSERT_NE(parent, nullptr);
    WriteRuns(parent, {{0, 8192}}, 7);
    put(oldData, {0, 8192}, 7);
    ASSERT_EQ(CreateVimDisk(&param, Path("c.vdi").c_str(), nullptr, 0, VIM_FORMAT_VDI, 0, nullptr,
                            parent, &image),
              0u);
  } else {
    image = CreateVdi("c.vdi", kSectors, 0);
    ASSERT_NE(image, nullptr);
  }
  WriteRuns(image, {{0, 16}}, 1);
  ASSERT_EQ(image->Close(), 0u);
  put(oldData, {0, 16}, 1);
  const std::vector<uint8_t> before = Bytes("c.vdi");
  constexpr uint64_t kFirst = 2000, kCount = 3000;  // block 0 (allocated) to 2
  const std::vector<uint8_t> newData = Pattern(kFirst, kCount, 2);

  JournalFileIo journal(param.fileIo);
  // The parent is opened past the journal: it is never written.
  auto attach = [&](VimDisk* disk) {
    if (!differencing) return;
    OMVL::IFileIo* journalled = param.fileIo;
    param.fileIo = journal.Host();
    disk->SetParent(Open("p.vdi"));
    param.fileIo = journalled;
  };
  ASSERT_TRUE(JournalledWrite(journal, "c.vdi", before, kFirst, newData, attach));
  ASSERT_GT(journal.changes.size(), 3u);
  journal.ForEachCrashState(
      Path("c.vdi"), before,
      [&](const std::vector<uint8_t>& state, bool done, const std::string& what) {
        SCOPED_TRACE(what);
        WriteFile("c.vdi", state);
        VimDisk* disk = Open("c.vdi");
        ASSERT_NE(disk, nullptr);
        if (differencing) {
          VimDisk* p = Open("p.vdi");
          ASSERT_NE(p, nullptr);
          disk->SetParent(p);
        }
        const std::vector<uint8_t> all = ReadAll(disk);
        EXPECT_EQ(disk->Close(), 0u);
        ASSERT_EQ(OldOrNew(all, oldData, newData, kFirst, done), "");
        VdiHeader1 h{};
        std::memcpy(&h, state.data(), sizeof h);
        uint32_t named = 0;
        for (uint32_t b = 0; b < h.cBlocks; ++b)
          named += le::u32(state.data() + h.offBlocks + 4 * b) < kVdiZero ? 1 : 0;
        EXPECT_GE(static_cast<uint32_t>(h.cBlocksAllocated), named);
        if (differencing) return;  // qemu-img reads no differencing VDI
        int rc = -1;
        QemuImg("convert -f vdi -O raw " + Quote(Path("c.vdi")) + " " + Quote(Path("cut.raw")),
                &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_TRUE(Bytes("cut.raw") == all);
      });
  if (differencing) ExpectCheckClean("p.vdi");
}

INSTANTIATE_TEST_SUITE_P(Kinds, VdiCut, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Differencing") : std::string("Dynamic");
                         });

}  // namespace

}  // namespace vdi_test
