// SPDX-License-Identifier: GPL-2.0-or-later
// The start the boot manager's state block offers when the environment is
// offered at every start: the active NTFS partition's start plus the
// sector where its Windows loader's data lies. Judged from outside: the
// sector the state block names holds the loader's first bytes as ntfscat
// reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_zvr.h"
#include "engine/base/handles.h"
#include "engine/boot/bootmanimage.h"
#include "engine/stub1/recovery/zvractions.h"
#include "engine/stub1/recovery/zvroptions.h"
#include "engine/stub1/tests/recovery/zvr_fixture.h"
#include "prim/byteorder.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"

namespace {

using vxzvr::Bytes;
using vxzvr::ReadAt;
using vxzvr::Sh;

// A PC's MBR disk: one active NTFS partition behind the boot manager's
// first track.
constexpr uint64_t kDiskBytes = 64ull << 20, kStart = 2048, kSectors = 100000;

std::string NtfsCp(const std::string& volume, const std::string& host, const std::string& name) {
  return "ntfscp -f '" + volume + "' '" + host + "' '" + name + "' 2>&1";
}

class ZvrStartValues : public vxzvr::ZvrDiskTest {
 protected:
  // The disk, its volume holding the loader files that ntfscp put there
  // (name and size each) and the environment's boot manager images.
  std::string MakeDisk(const std::vector<std::pair<std::string, size_t>>& loaders) {
    std::string image = Image("mbr.img", kDiskBytes);
    const std::string vol = dir_ / "vol.ntfs";
    int st = 0;
    std::string out =
        Sh("printf 'label: dos\\nstart=" + std::to_string(kStart) +
               ", size=" + std::to_string(kSectors) + ", type=7, bootable\\n' | sfdisk -q '" +
               image + "' 2>&1 && truncate -s " + std::to_string(kSectors * 512) + " '" + vol +
               "' && mkntfs -F -Q -q -s 512 -c 4096 -p " + std::to_string(kStart) +
               " -H 255 -S 63 '" + vol + "' 2>&1",
           &st);
    EXPECT_EQ(st, 0) << out;
    for (size_t i = 0; i < loaders.size(); ++i) {
      const std::string host = dir_ / ("loader" + std::to_string(i));
      vxtest::WriteFileBytes(host, vxtest::PatternBytes(loaders[i].second, 20 + i));
      out = Sh(NtfsCp(vol, host, loaders[i].first), &st);
      EXPECT_EQ(st, 0) << out;
    }
    out = Sh("dd if='" + vol + "' of='" + image +
                 "' bs=1M oflag=seek_bytes seek=" + std::to_string(uint64_t{kStart} * 512) +
                 " conv=notrunc,sparse status=none && rm '" + vol + "'",
             &st);
    EXPECT_EQ(st, 0) << out;

    ScanForWriting({image});
    CPartition* part = PartAt(kStart);
    EXPECT_TRUE(part);
    if (part) {
      zvr::VolumeFiles volume(part);
      Bytes mbr(512, 0x11);
      mbr[510] = 0x55;
      mbr[511] = 0xAA;
      EXPECT_TRUE(vxzvr::PutFile(volume.Files(), "/zvr_inst/zvr/mbr.com", mbr));
      EXPECT_TRUE(
          vxzvr::PutFile(volume.Files(), "/zvr_inst/zvr/boot.com", vxtest::PatternBytes(8000, 2)));
    }
    Finish();
    return image;
  }

  Bytes Cat(const std::string& image, const std::string& path) {
    const std::string vol = dir_ / "cat.ntfs";
    EXPECT_TRUE(vxtest::ExtractRange(image, kStart * 512, kSectors * 512, vol));
    const std::string out = Sh("ntfscat '" + vol + "' '" + path + "' 2>/dev/null");
    return Bytes(out.begin(), out.end());
  }

  // Action 779 in the boot scenario, the environment on the active
  // partition; the state block's start sector.
  uint32_t Configure(const std::string& image) {
    ScanForWriting({image});
    uint32_t rc = ~0u;
    if (CPartition* part = PartAt(kStart)) {
      __ZVR_OPTIONS options;
      std::memset(&options, 0, sizeof options);
      options.zvr_scenario_type = ZVR_SCENARIO_BOOT;
      options.zvr_os_type = ZVR_OS_LINUX;
      options.zvr_mode = 1;
      options.zvr_install_dir.kind = 1;
      options.zvr_install_dir.partHandle = HandleOf(part);
      EXPECT_TRUE(ZvrSetPathText(options.zvr_install_dir, "/zvr_inst"));
      rc = ZVR_Act_InstallConfigBM(man_, &options, sizeof options, nullptr);
    }
    Finish();
    EXPECT_EQ(rc, 0u);
    const Bytes state = ReadAt(image, bootman::kStateSector * 512, 512);
    EXPECT_EQ(le::u32(state.data()), bootman::kStateMagic);
    EXPECT_EQ(le::u16(state.data() + bootman::kStateStartMode), 2u);
    return le::u32(state.data() + bootman::kStateBootLba);
  }
};

TEST_F(ZvrStartValues, TheActiveNtfsPartitionsStartPointsAtItsLoader) {
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, size_t>> loaders;
    const char* loaded;  // the file the start sector leads into; null: the partition's start
  } cases[] = {
      {"BOOTMGR", {{"BOOTMGR", 200000}, {"NTLDR", 150000}}, "/BOOTMGR"},
      {"NTLDR only", {{"NTLDR", 150000}}, "/NTLDR"},
      {"neither", {{"other.sys", 150000}}, nullptr},
      {"a loader kept inside its record", {{"BOOTMGR", 100}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeDisk(c.loaders);
    const uint32_t bootLba = Configure(image);
    if (!c.loaded) {
      EXPECT_EQ(bootLba, kStart);
      continue;
    }
    ASSERT_GT(bootLba, kStart);
    ASSERT_LT(bootLba, kStart + kSectors);
    const Bytes loader = Cat(image, c.loaded);
    ASSERT_GE(loader.size(), 512u);
    EXPECT_EQ(ReadAt(image, uint64_t{bootLba} * 512, 512),
              Bytes(loader.begin(), loader.begin() + 512));
  }
}

}  // namespace
