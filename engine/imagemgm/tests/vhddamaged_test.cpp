// SPDX-License-Identifier: GPL-2.0-or-later
// VHD images whose footer, header, table or locators were damaged: each is
// refused, read through its footer copy, or has the damaged part skipped;
// none is read or written past what the file holds. Re-linking and
// detaching a differencing image, and a parent chain that loops.
#include <gtest/gtest.h>

#include <functional>

#include "engine/imagemgm/src/vhd/vhddisk.h"
#include "vhd_test_support.h"

namespace vhddamaged_test {

namespace {

using namespace vimtest;
using namespace VIM;

// Our dynamic image of 4096 sectors (32 KiB blocks, 64 table entries):
// footer copy at 0, header at 512, table at 1536, block 0 at byte 2048.
constexpr uint64_t kSectors = 4096;
constexpr uint64_t kHeader = 512, kTable = 1536, kBlock0 = 2048;
constexpr uint64_t kFooterEnd = kBlock0 + 65 * 512;  // the footer behind block 0

class VhdDamaged : public VhdTest {
 public:
  void Make(const std::string& name) {
    VimDisk* disk = Create(name, kSectors, 1);
    ASSERT_NE(disk, nullptr);
    WriteRuns(disk, {{0, 64}}, 1);
    ASSERT_EQ(disk->Close(), 0u);
    ASSERT_EQ(FileSize(Path(name)), kFooterEnd + 512);
  }
  // Both footers patched and resealed.
  void PatchFooters(const std::string& name, uint32_t at, uint32_t value) {
    for (uint64_t f : {uint64_t{0}, kFooterEnd}) {
      PatchBe32(name, f + at, value);
      Reseal(name, f, 512, kVhdFooterChecksumAt);
    }
  }
  void PatchHeader(const std::string& name, uint32_t at, uint32_t value) {
    PatchBe32(name, kHeader + at, value);
    Reseal(name, kHeader, 1024, kVhdHeaderChecksumAt);
  }
};

TEST_F(VhdDamaged, EachDamageIsRefusedOrGoesAround) {
  struct Case {
    const char* what;
    std::function<void(VhdDamaged*, const std::string&)> damage;
    uint32_t open;      // the open's result
    uint32_t readZero;  // reading sector 0, when it opened
  } cases[] = {
      {"no footer at either end",
       [](VhdDamaged* t, const std::string& n) {
         t->PatchBytes(n, 0, "xxxxxxxx", 8);
         t->PatchBytes(n, kFooterEnd, "xxxxxxxx", 8);
       },
       VIM_E_UNKNOWN_FORMAT, 0},
      {"the end's footer cut: the copy at byte 0 serves",
       [](VhdDamaged* t, const std::string& n) { t->PatchBe32(n, kFooterEnd + 100, 1); }, 0, 0},
      {"header checksum",
       [](VhdDamaged* t, const std::string& n) { t->PatchBe32(n, kHeader + 100, 1); },
       VIM_E_INVALID_IMAGE, 0},
      {"block size 0", [](VhdDamaged* t, const std::string& n) { t->PatchHeader(n, 32, 0); },
       VIM_E_INVALID_IMAGE, 0},
      {"block size not whole sectors",
       [](VhdDamaged* t, const std::string& n) { t->PatchHeader(n, 32, 1000); },
       VIM_E_INVALID_IMAGE, 0},
      {"block size of 2 GiB",
       [](VhdDamaged* t, const std::string& n) { t->PatchHeader(n, 32, 0x80000000); },
       VIM_E_INVALID_IMAGE, 0},
      {"table past the file",
       [](VhdDamaged* t, const std::string& n) { t->PatchHeader(n, 28, 0x10000000); },
       VIM_E_INVALID_IMAGE, 0},
      {"table over the header",
       [](VhdDamaged* t, const std::string& n) {
         t->PatchHeader(n, 16, 0);
         t->PatchHeader(n, 20, 600);
       },
       VIM_E_INVALID_IMAGE, 0},
      {"size beyond the table",
       [](VhdDamaged* t, const std::string& n) { t->PatchFooters(n, 48, 1); },  // +4 GiB
       VIM_E_INVALID_IMAGE, 0},
      {"header past the file",
       [](VhdDamaged* t, const std::string& n) { t->PatchFooters(n, 16, 1); }, VIM_E_INVALID_IMAGE,
       0},
      {"unknown disk type", [](VhdDamaged* t, const std::string& n) { t->PatchFooters(n, 60, 6); },
       VIM_E_INVALID_IMAGE, 0},
      {"a block inside the table",
       [](VhdDamaged* t, const std::string& n) { t->PatchBe32(n, kTable, 3); }, 0,
       VIM_E_INVALID_IMAGE},
      {"a block past the data",
       [](VhdDamaged* t, const std::string& n) { t->PatchBe32(n, kTable, 70); }, 0,
       VIM_E_INVALID_IMAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make("d.vhd");
    c.damage(this, "d.vhd");
    const std::vector<uint8_t> damaged = Bytes("d.vhd");
    uint32_t rc = 0;
    VimDisk* disk = Open("d.vhd", 0, &rc);
    EXPECT_EQ(rc, c.open);
    if (disk) {
      std::vector<uint8_t> back(512 * 8);
      EXPECT_EQ(disk->Read(0, 8, back.data()), c.readZero);
      if (c.readZero == 0) {
        EXPECT_EQ(back, Pattern(0, 8, 1));
        EXPECT_EQ(disk->Close(), 0u);
        continue;
      }
      // Nothing is written where a damaged entry points.
      std::vector<uint8_t> data(512 * 8, 0x5A);
      EXPECT_EQ(disk->Write(0, 8, data.data()), c.readZero);
      EXPECT_EQ(disk->Close(), 0u);
      EXPECT_TRUE(Bytes("d.vhd") == damaged);
    }
  }
}

// A differencing child and two parents: re-linked, the child reads over
// the second parent, and vhdiinfo names it; detached, it is a dynamic image
// of its own sectors.
TEST_F(VhdDamaged, RelinkAndDetach) {
  for (const char* name : {"p1.vhd", "p2.vhd"}) {
    VimDisk* p = Create(name, kSectors, 1);
    ASSERT_NE(p, nullptr);
    WriteRuns(p, {{0, 128}}, name[1] == '1' ? 11u : 12u);
    ASSERT_EQ(p->Close(), 0u);
  }
  VimDisk* p1 = Open("p1.vhd");
  ASSERT_NE(p1, nullptr);
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("c.vhd").c_str(), nullptr, 0, VIM_FORMAT_VHD, 0, nullptr, p1,
                          &child),
            0u);
  WriteRuns(child, {{10, 5}}, 3);
  VimDisk* p2 = Open("p2.vhd");
  ASSERT_NE(p2, nullptr);
  ASSERT_EQ(child->SetParentLink(Path("p2.vhd").c_str(), p2), 0u);
  p2->Close();
  EXPECT_EQ(child->Close(), 0u);

  auto expected = [](uint32_t parentSeed) {
    std::vector<uint8_t> e = Pattern(0, 20, parentSeed);
    const auto own = Pattern(10, 5, 3);
    std::copy(own.begin(), own.end(), e.begin() + 10 * 512);
    return e;
  };
  child = Open("c.vhd");
  ASSERT_NE(child, nullptr);
  std::vector<uint8_t> back(20 * 512);
  ASSERT_EQ(child->Read(0, 20, back.data()), 0u);
  EXPECT_EQ(back, expected(12));
  EXPECT_EQ(child->Close(), 0u);
  if (vxtest::HaveTool("vhdiinfo")) {
    std::string out;
    vxtest::RunCommand("vhdiinfo " + Quote(Path("c.vhd")), &out);
    EXPECT_NE(out.find("p2.vhd"), std::string::npos) << out;
  }

  child = Open("c.vhd", VIM_OPEN_NO_PARENT);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->SetParentLink(nullptr, nullptr), 0u);
  EXPECT_EQ(child->Close(), 0u);
  child = Open("c.vhd");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetParent(), nullptr);
  VimInfo info{};
  child->GetInfo(&info);
  VhdFormatInfo f{};
  std::memcpy(&f, info.formatInfo.bytes, sizeof f);
  EXPECT_EQ(f.kind, 1u);
  ASSERT_EQ(child->Read(0, 20, back.data()), 0u);
  std::vector<uint8_t> alone(20 * 512, 0);
  const auto own = Pattern(10, 5, 3);
  std::copy(own.begin(), own.end(), alone.begin() + 10 * 512);
  EXPECT_EQ(back, alone);
  EXPECT_EQ(child->Close(), 0u);

  VimDisk* fixed = Create("f.vhd", kSectors, 0);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->SetParentLink(Path("p1.vhd").c_str(), nullptr), VIM_E_NOT_SUPPORTED);
  EXPECT_EQ(fixed->Close(), 0u);
}

// A child that names itself as its parent is refused, not followed round.
TEST_F(VhdDamaged, AParentChainThatLoopsIsRefused) {
  VimDisk* p = Create("p.vhd", kSectors, 1);
  ASSERT_NE(p, nullptr);
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("loop.vhd").c_str(), nullptr, 0, VIM_FORMAT_VHD, 0, nullptr,
                          p, &child),
            0u);
  ASSERT_EQ(child->SetParentLink(Path("loop.vhd").c_str(), nullptr), 0u);
  EXPECT_EQ(child->Close(), 0u);
  uint32_t rc = 0;
  VimDisk* again = Open("loop.vhd", VIM_OPEN_READ_ONLY, &rc);
  EXPECT_EQ(again, nullptr);
  EXPECT_NE(rc, 0u);
}

// Locators too long or leaving the file are skipped; the parent's name
// still finds it.
TEST_F(VhdDamaged, BadLocatorsAreSkipped) {
  VimDisk* p = Create("p.vhd", kSectors, 1);
  ASSERT_NE(p, nullptr);
  WriteRuns(p, {{0, 8}}, 21);
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("c.vhd").c_str(), nullptr, 0, VIM_FORMAT_VHD, 0, nullptr, p,
                          &child),
            0u);
  EXPECT_EQ(child->Close(), 0u);
  // Entry 4: 2,049 bytes; entry 5: data past the end of the file.
  PatchHeader("c.vhd", 576 + 4 * 24 + 8, 2049);
  PatchBe32("c.vhd", kHeader + 576 + 5 * 24 + 16, 0);
  PatchHeader("c.vhd", 576 + 5 * 24 + 20, 0x7FFFFF00);
  VimDisk* again = Open("c.vhd");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetNumberOfParentPaths(), 1u);
  std::vector<uint8_t> back(8 * 512);
  ASSERT_EQ(again->Read(0, 8, back.data()), 0u);
  EXPECT_EQ(back, Pattern(0, 8, 21));
  EXPECT_EQ(again->Close(), 0u);
}

}  // namespace

}  // namespace vhddamaged_test
