// SPDX-License-Identifier: GPL-2.0-or-later
// The two copies of a VHDX region table: one damaged copy (checksum,
// signature, entry count, a required region we do not know) is mended from
// the other on a writable open, so qemu-img accepts the file again, and a
// cut anywhere in that mend leaves a file the next open mends; two damaged
// copies are refused and left as they are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/imagemgm/src/vhdx/vhdxdisk.h"
#include "prim/crc32.h"
#include "vhd_test_support.h"
#include "vhdx_test_support.h"

namespace vhdxregiontable_test {
namespace {

using namespace vimtest;
using namespace VIM;
using namespace VIM::VHDX;

constexpr uint64_t kSectors = 8192;  // four 1 MiB blocks
constexpr uint64_t kTablesStart = 0x30000, kTablesEnd = 0x50000;

// One way to damage a table copy, applied to the copy at `table` of a file.
struct Damage {
  const char* what;
  void (*apply)(std::vector<uint8_t>& file, uint64_t table);
};

void Reseal(std::vector<uint8_t>& file, uint64_t table) {
  le::put<uint32_t>(file.data() + table + 4, 0);
  le::put<uint32_t>(file.data() + table + 4,
                    crc32::ComputeC(file.data() + table, kRegionTableSize));
}

const Damage kDamages[] = {
    {"a byte past the entries, under the checksum",
     [](std::vector<uint8_t>& f, uint64_t t) { f[t + 0x8000] ^= 0x5A; }},
    {"the signature", [](std::vector<uint8_t>& f, uint64_t t) { f[t] = 'X'; }},
    {"an entry count of 2048, sealed",
     [](std::vector<uint8_t>& f, uint64_t t) {
       le::put<uint32_t>(f.data() + t + 8, 2048);
       Reseal(f, t);
     }},
    {"a required region we do not know, sealed",
     [](std::vector<uint8_t>& f, uint64_t t) {
       // A third region over the log, whole MiB inside the file, marked
       // required: the format forbids using such an image.
       const uint32_t count = le::get<uint32_t>(f.data() + t + 8);
       uint8_t* e = f.data() + t + 16 + 32 * count;
       for (int i = 0; i < 16; ++i) e[i] = static_cast<uint8_t>(0xA0 + i);
       le::put<uint64_t>(e + 16, ActiveVhdxHeader(f).LogOffset);
       le::put<uint32_t>(e + 24, 0x100000);
       le::put<uint32_t>(e + 28, 1);
       le::put<uint32_t>(f.data() + t + 8, count + 1);
       Reseal(f, t);
     }},
    {"an entry of length 0, sealed",
     [](std::vector<uint8_t>& f, uint64_t t) {
       le::put<uint32_t>(f.data() + t + 16 + 24, 0);
       Reseal(f, t);
     }},
};

class VhdxRegionTable : public VhdTest {
 public:
  void SetUp() override {
    VhdTest::SetUp();
    REQUIRE_QEMU_IMG();
    VimCreationInfo info{};
    info.size = kSectors;
    VhdxFormatInfo format{};
    format.kind = 2;
    format.blockSize = 0x100000;
    std::memcpy(info.formatInfo.bytes, &format, sizeof format);
    VimDisk* disk = nullptr;
    ASSERT_EQ(CreateVimDisk(&param, Path("r.vhdx").c_str(), nullptr, 0, VIM_FORMAT_VHDX, 0, &info,
                            nullptr, &disk),
              0u);
    WriteRuns(disk, {{0, 8}, {3000, 40}}, 7);
    ASSERT_EQ(disk->Close(), 0u);
    good = Bytes("r.vhdx");
    data = ReadAll("r.vhdx");
  }
  std::vector<uint8_t> ReadAll(const std::string& name) {
    VimDisk* disk = Open(name);
    if (!disk) return {};
    std::vector<uint8_t> all = VhdTest::ReadAll(disk);
    disk->Close();
    return all;
  }
  static std::vector<uint8_t> Tables(const std::vector<uint8_t>& file) {
    return {file.begin() + kTablesStart, file.begin() + kTablesEnd};
  }
  void ExpectQemuAccepts() {
    int rc = -1;
    const std::string out = QemuImg("check -f vhdx " + Quote(Path("r.vhdx")), &rc);
    EXPECT_EQ(rc, 0) << out;
  }
  std::vector<uint8_t> good, data;
};

TEST_F(VhdxRegionTable, OneDamagedCopyIsMendedFromTheOther) {
  for (const Damage& d : kDamages) {
    for (int copy = 0; copy < 2; ++copy) {
      SCOPED_TRACE(std::string(d.what) + " in copy " + std::to_string(copy));
      std::vector<uint8_t> damaged = good;
      d.apply(damaged, kRegionTableOffset[copy]);
      WriteFile("r.vhdx", damaged);
      // A read-only open may not mend it, and does not take the image on
      // one copy's word.
      uint32_t rc = 0;
      EXPECT_EQ(Open("r.vhdx", VIM_OPEN_READ_ONLY, &rc), nullptr);
      EXPECT_EQ(rc, static_cast<uint32_t>(VIM_E_INVALID_IMAGE));
      EXPECT_TRUE(Bytes("r.vhdx") == damaged);
      VimDisk* disk = Open("r.vhdx", 0);
      ASSERT_NE(disk, nullptr);
      EXPECT_EQ(disk->Close(), 0u);
      EXPECT_TRUE(Tables(Bytes("r.vhdx")) == Tables(good)) << "the copies are not both whole";
      ExpectQemuAccepts();
      EXPECT_TRUE(ReadAll("r.vhdx") == data);
    }
  }
}

TEST_F(VhdxRegionTable, TwoDamagedCopiesAreRefusedAndLeftAsTheyAre) {
  for (const Damage& first : kDamages) {
    for (const Damage& second : kDamages) {
      SCOPED_TRACE(std::string(first.what) + " and " + second.what);
      std::vector<uint8_t> damaged = good;
      first.apply(damaged, kRegionTableOffset[0]);
      second.apply(damaged, kRegionTableOffset[1]);
      WriteFile("r.vhdx", damaged);
      for (const uint32_t flags : {uint32_t{VIM_OPEN_READ_ONLY}, uint32_t{0}}) {
        uint32_t rc = 0;
        EXPECT_EQ(Open("r.vhdx", flags, &rc), nullptr);
        EXPECT_NE(rc, 0u);
      }
      EXPECT_TRUE(Tables(Bytes("r.vhdx")) == Tables(damaged)) << "a damaged copy was rewritten";
    }
  }
}

// The mend cut after every change it makes: the next writable open finds
// one copy sound and mends the other.
TEST_F(VhdxRegionTable, AMendCutAnywhereIsMendedByTheNextOpen) {
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE("copy " + std::to_string(copy) + " damaged");
    std::vector<uint8_t> damaged = good;
    kDamages[0].apply(damaged, kRegionTableOffset[copy]);
    CutFileIo io(param.fileIo);
    OMVL::IFileIo* host = param.fileIo;
    auto openAndClose = [&](uint64_t cut) {
      WriteFile("r.vhdx", damaged);
      io.cut = cut;
      io.changes = 0;
      param.fileIo = &io;
      uint32_t rc = 0;  // a cut open may fail
      if (VimDisk* disk = Open("r.vhdx", 0, &rc)) disk->Close();
      param.fileIo = host;
    };
    openAndClose(UINT64_MAX);
    const uint64_t total = io.changes;
    ASSERT_GT(total, 0u);
    for (uint64_t cut = 0; cut <= total; ++cut) {
      SCOPED_TRACE("cut after change " + std::to_string(cut) + " of " + std::to_string(total));
      openAndClose(cut);
      VimDisk* disk = Open("r.vhdx", 0);
      ASSERT_NE(disk, nullptr);
      EXPECT_EQ(disk->Close(), 0u);
      EXPECT_TRUE(Tables(Bytes("r.vhdx")) == Tables(good));
      EXPECT_TRUE(ReadAll("r.vhdx") == data);
    }
    ExpectQemuAccepts();
  }
}

}  // namespace
}  // namespace vhdxregiontable_test
