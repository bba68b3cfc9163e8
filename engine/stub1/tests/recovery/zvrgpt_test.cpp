// SPDX-License-Identifier: GPL-2.0-or-later
// The one-time start on a Mac's GPT disk: sfdisk finds the active hybrid
// entry for the environment's partition in sector 0, the sectors written
// into the boot code hold the environment's files as ntfscat (or, on a
// FAT volume, mtype) reads them, the state block asks for the environment,
// and the saved-MBR file gives back a disk that sgdisk finds whole and
// unchanged. A setup cut after each of its writes and run again, then
// taken off, leaves the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/api/actblocks_zvr.h"
#include "engine/base/handles.h"
#include "engine/stub1/recovery/zvractions.h"
#include "engine/stub1/recovery/zvrgpt.h"
#include "engine/stub1/recovery/zvrrestore.h"
#include "engine/stub1/tests/recovery/zvr_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filedigest.h"
#include "testsupport/needs.h"
#include "testsupport/qemuboot.h"
#include "testsupport/textpattern.h"

namespace {

using vxzvr::Bytes;
using vxzvr::kEnvEnd;
using vxzvr::kEnvStart;
using vxzvr::ReadAt;
using vxzvr::Sh;

class ZvrGpt : public vxzvr::ZvrDiskTest {
 protected:
  using EnvFs = vxzvr::ZvrDiskTest::EnvFs;

  // The environment's file as the outside tool of its file system reads it.
  Bytes EnvCat(const std::string& image, const std::string& path) {
    if (fs_ == EnvFs::Ntfs) return NtfsCat(image, path);
    const std::string out = Sh("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "@@" +
                               std::to_string(kEnvStart * 512) + "' '::" + path + "' 2>/dev/null");
    return Bytes(out.begin(), out.end());
  }
  bool EnvHas(const std::string& image, const std::string& path) {
    if (fs_ == EnvFs::Ntfs) return NtfsHas(image, path);
    int st = 0;
    Sh("MTOOLS_SKIP_CHECK=1 mdir -i '" + image + "@@" + std::to_string(kEnvStart * 512) +
           "' '::" + path + "' 2>&1",
       &st);
    return st == 0;
  }
  // ntfsfix -n or fsck.fat -n finds nothing to mend.
  void ExpectSoundEnv(const std::string& image) {
    int st = 0;
    const std::string vol = EnvVolume(image);
    const std::string out =
        Sh((fs_ == EnvFs::Ntfs ? "ntfsfix -n '" : "fsck.fat -n '") + vol + "' 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
  }

  // The setup over the image as action 779 runs it; writesLeft cuts the
  // disk writes (-1: none). The status.
  uint32_t SetUpStart(const std::string& image, int64_t writesLeft = -1) {
    ScanForWriting({image}, writesLeft);
    uint32_t rc = ~0u;
    CPartition* env = PartAt(kEnvStart);
    EXPECT_TRUE(env && Disk(0) && Disk(0)->IsGPT());
    if (env) {
      zvr::VolumeFiles target(env);
      GptOneTimeStart in;
      in.disk = Disk(0);
      in.target = env;
      in.targetFiles = target.Files();
      in.targetBlock = target.Block();
      in.installFolder = "/zvr_inst";
      in.root = "/";
      in.computer = comp_;
      rc = ZVR_SetGptOneTimeStart(in);
    }
    Finish();
    return rc;
  }

  // Action 779 over the image for the environment's partition, the Linux
  // kind in the reboot scenario.
  uint32_t ConfigureStart(const std::string& image, int64_t writesLeft = -1) {
    ScanForWriting({image}, writesLeft);
    uint32_t rc = ~0u;
    if (CPartition* env = PartAt(kEnvStart)) {
      __ZVR_OPTIONS options;
      std::memset(&options, 0, sizeof options);
      options.zvr_scenario_type = ZVR_SCENARIO_REBOOT;
      options.zvr_os_type = ZVR_OS_LINUX;
      options.zvr_mode = 1;
      options.zvr_install_dir.kind = 1;
      options.zvr_install_dir.partHandle = HandleOf(env);
      EXPECT_TRUE(ZvrSetPathText(options.zvr_install_dir, "/zvr_inst"));
      rc = ZVR_Act_InstallConfigBM(man_, &options, sizeof options, nullptr);
    }
    Finish();
    return rc;
  }

  // "sgdisk -p" without its first line, which names the file.
  static std::string Table(const std::string& image) {
    const std::string text = Sh("sgdisk -p '" + image + "'");
    return text.substr(text.find('\n') + 1);
  }

  // Action 778 over the image, as the engine's own callers send it: the
  // environment's partition, an empty folder.
  uint32_t TakeOff(const std::string& image) {
    ScanForWriting({image});
    uint32_t rc = ~0u;
    if (CPartition* env = PartAt(kEnvStart)) {
      __ZVR_OPTIONS options;
      std::memset(&options, 0, sizeof options);
      options.zvr_scenario_type = ZVR_SCENARIO_BOOT;
      options.zvr_os_type = ZVR_OS_ALL;
      options.zvr_mode = 1;
      options.zvr_install_dir.kind = 1;
      options.zvr_install_dir.partHandle = HandleOf(env);
      rc = ZVR_Act_RestoreFiles(man_, &options, sizeof options, nullptr);
    }
    Finish();
    return rc;
  }

  // The MBR entries with the boot flag as sfdisk reads them. (sgdisk
  // cannot show them: over hidden headers it builds an MBR of its own.)
  static std::string ActiveEntries(const std::string& image) {
    return Sh("sfdisk -d -X dos '" + image + "' 2>&1 | grep bootable");
  }

  static std::string OurEntry() {
    return "start= +" + std::to_string(kEnvStart) + ", size= +" +
           std::to_string(kEnvEnd - kEnvStart + 1) + ", type=c, bootable";
  }

  // The MBR entries as sfdisk reads them, without the device names.
  static std::string MbrEntries(const std::string& image) {
    return Sh("sfdisk -d -X dos '" + image +
              "' | grep start= | sed -e 's/^[^:]*: *//' -e 's/  */ /g'");
  }

  void ExpectStarted(const std::string& image) {
    const std::string active = ActiveEntries(image);
    EXPECT_TRUE(vxtest::TextPattern(OurEntry()).Finds(active))
        << Sh("sfdisk -d -X dos '" + image + "'");
    EXPECT_EQ(std::count(active.begin(), active.end(), '\n'), 1) << active;
    const Bytes s0 = ReadAt(image, 0, 512);
    const Bytes code = vxtest::PatternBytes(440, 1);
    EXPECT_EQ(Bytes(s0.begin(), s0.begin() + 400), Bytes(code.begin(), code.begin() + 400));
    // The sectors in the boot code are where the files' data lies.
    const struct {
      size_t at;
      const char* path;
    } files[] = {{400, "/zvr_inst/zvr/boot.com"},
                 {408, "/zvr_inst/zvr/bm_hide"},
                 {412, "/zvr_inst/zvr/bm_stat"}};
    for (const auto& f : files) {
      const uint64_t lba = le::u32(s0.data() + f.at);
      const Bytes onVolume = EnvCat(image, f.path);
      ASSERT_GE(onVolume.size(), 512u) << f.path;
      EXPECT_EQ(ReadAt(image, lba * 512, 512), Bytes(onVolume.begin(), onVolume.begin() + 512))
          << f.path;
    }
    const Bytes hide = EnvCat(image, "/zvr_inst/zvr/bm_hide");
    ASSERT_GE(hide.size(), 16u);
    EXPECT_EQ(le::u16(hide.data() + 11), 1u) << "start the environment";
    EXPECT_EQ(le::u16(hide.data() + 13), 0xFFFFu) << "the start mode it had";
    for (uint64_t header : {uint64_t{1}, vxzvr::kGptDiskBytes / 512 - 1})
      EXPECT_EQ(
          std::string(reinterpret_cast<const char*>(ReadAt(image, header * 512, 8).data()), 8),
          "TWL PART");
  }

  // envGone: action 778 ran, not only the setup's own rollback.
  void ExpectTakenOff(const std::string& image, const Bytes& sector0, const std::string& table,
                      bool envGone = true) {
    std::string text;
    EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
    EXPECT_EQ(Table(image), table);
    const Bytes now = ReadAt(image, 0, 512);
    EXPECT_EQ(Bytes(now.begin(), now.begin() + 446), Bytes(sector0.begin(), sector0.begin() + 446))
        << "boot code and disk signature";
    EXPECT_EQ(now, sector0) << "the protective entry with them";
    EXPECT_EQ(EnvHas(image, "/zvr_inst"), !envGone);
    ExpectSoundEnv(image);
  }

  // Cut after each write (every: all of them, else a sample), started
  // again as the user would (the setup once more), then taken off: the
  // disk is as sgdisk knew it.
  void CutRunAgainAndTakeOff(bool every) {
    const std::string base = MakeGptWithEnvironment("base.img", fs_);
    const Bytes sector0 = ReadAt(base, 0, 512);
    const std::string table = Table(base);
    const std::string image = dir_ / "cut.img";
    const std::string copy = "cp --sparse=always '" + base + "' '" + image + "'";
    Sh(copy);
    writeLog_.clear();
    ASSERT_EQ(SetUpStart(image), 0u);
    const size_t total = writeLog_.size();
    ASSERT_GT(total, 0u);
    for (int64_t cut : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " writes");
      Sh(copy);
      SetUpStart(image, cut);
      ExpectSoundEnv(image);
      ASSERT_EQ(SetUpStart(image), 0u);
      ExpectStarted(image);
      ASSERT_EQ(TakeOff(image), 0u);
      ExpectTakenOff(image, sector0, table);
    }
  }

  EnvFs fs_ = EnvFs::Ntfs;
};

// The environment on a FAT32 volume of its own: the library tells the
// sectors of its files there too.
class ZvrGptFat : public ZvrGpt {
 protected:
  void SetUp() override {
    ZvrGpt::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mtype", "mdir");
    fs_ = EnvFs::Fat32;
  }
};

TEST_F(ZvrGpt, TheStartIsSetAndTakenOffAgain) {
  const std::string image = MakeGptWithEnvironment("gpt.img");
  // A partition added after the first sectors were saved stays.
  int added = 0;
  Sh("sgdisk -n 4:" + std::to_string(vxzvr::kMacEnd + 1) + ":0 -t 4:0700 '" + image + "'", &added);
  ASSERT_EQ(added, 0);
  const Bytes sector0 = ReadAt(image, 0, 512);
  const std::string table = Table(image);
  writeLog_.clear();
  ASSERT_EQ(SetUpStart(image), 0u);
  ExpectStarted(image);
  int st = 0;
  std::string out = Sh("ntfsfix -n '" + EnvVolume(image) + "'", &st);
  EXPECT_EQ(st, 0) << out;

  // Set twice (the user started it again): still one entry.
  ASSERT_EQ(SetUpStart(image), 0u);
  ExpectStarted(image);

  ASSERT_EQ(TakeOff(image), 0u);
  ExpectTakenOff(image, sector0, table);
}

// Sector 0's table behind the boot code byte for byte as the setup has
// always written it over this fixture, the CHS fields of its entry too,
// which sfdisk does not show (recorded once, from the setup's own packing
// before it used the table library's).
TEST_F(ZvrGpt, TheTableItWritesIsTheOneItAlwaysWrote) {
  const std::string image = MakeGptWithEnvironment("gpt.img");
  ASSERT_EQ(SetUpStart(image), 0u);
  const Bytes s0 = ReadAt(image, 0, 512);
  EXPECT_EQ(vxtest::HexOf(s0.data() + 446, 66),
            "00000200ee51011001000000ffff03008000313f0c01093f2880000000800100"
            "000000000000000000000000000000000000000000000000000000000000000055aa");
}

// The boot manager's action sets the start up after saving the disk's
// first sectors, and the removal takes it off again.
TEST_F(ZvrGpt, TheBootManagerActionStartsTheEnvironmentOnce) {
  const std::string image = MakeGptWithEnvironment("gpt.img");
  const Bytes sector0 = ReadAt(image, 0, 512);
  const std::string table = Table(image);
  ASSERT_EQ(ConfigureStart(image), 0u);
  ExpectStarted(image);
  int st = 0;
  const std::string out = Sh("ntfsfix -n '" + EnvVolume(image) + "'", &st);
  EXPECT_EQ(st, 0) << out;
  ASSERT_EQ(TakeOff(image), 0u);
  ExpectTakenOff(image, sector0, table);
}

// sgdisk leaves the protective MBR's signature 0, and the saved first
// sectors are known by it: the disk gets one first, and keeps its GUIDs.
TEST_F(ZvrGpt, ADiskSgdiskMadeGetsASignatureAndStartsTheEnvironmentOnce) {
  const std::string image = MakeGptWithEnvironment("gpt0.img", EnvFs::Ntfs, true);
  ASSERT_EQ(le::u32(ReadAt(image, 440, 4).data()), 0u);
  const Bytes sector0 = ReadAt(image, 0, 512);
  const std::string table = Table(image);
  std::string guids;
  for (int n = 1; n <= 3; ++n) guids += Sh("sgdisk -i " + std::to_string(n) + " '" + image + "'");
  ASSERT_EQ(ConfigureStart(image), 0u);
  ExpectStarted(image);
  ASSERT_EQ(TakeOff(image), 0u);
  std::string text;
  EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
  EXPECT_EQ(Table(image), table) << "the disk's GUID and its partitions";
  std::string after;
  for (int n = 1; n <= 3; ++n) after += Sh("sgdisk -i " + std::to_string(n) + " '" + image + "'");
  EXPECT_EQ(after, guids) << "the partitions' GUIDs";
  Bytes now = ReadAt(image, 0, 512);
  EXPECT_NE(le::u32(now.data() + 440), 0u) << "the signature it was given stays";
  std::memset(now.data() + 440, 0, 4);
  EXPECT_EQ(now, sector0) << "all else of the protective MBR as before";
  EXPECT_FALSE(EnvHas(image, "/zvr_inst"));
}

// A disk the firmware starts through UEFI (a loader in its EFI system
// partition, no BIOS code in the protective MBR) is refused unwritten;
// with BIOS code there it starts the environment once.
TEST_F(ZvrGpt, AUefiOnlyDiskIsRefusedUnwritten) {
  VX_NEED_TOOLS("mkfs.fat", "mmd", "mcopy");
  const std::string image = MakeGptWithEnvironment("uefi.img");
  const std::string esp = image + "@@" + std::to_string(40 * 512);
  int st = 0;
  const std::string out =
      Sh("mkfs.fat -F 16 --offset 40 '" + image + "' " + std::to_string((kEnvStart - 40) / 2) +
             " >/dev/null && mmd -i '" + esp + "' ::/EFI ::/EFI/BOOT && printf 'loader' > '" +
             image + ".efi' && mcopy -i '" + esp + "' '" + image + ".efi' ::/EFI/BOOT/BOOTX64.EFI",
         &st);
  ASSERT_EQ(st, 0) << out;
  const std::string digest = vxtest::FileDigest(image);
  EXPECT_EQ(ConfigureStart(image), static_cast<uint32_t>(JRV_E_ZVR_UEFI_ONLY_DISK));
  EXPECT_EQ(vxtest::FileDigest(image), digest);
  std::string text;
  EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;

  WriteAt(image, 0, vxtest::PatternBytes(440, 7));
  ASSERT_EQ(ConfigureStart(image), 0u) << "a BIOS starts it too";
  ExpectStarted(image);
}

// The refusal as a UEFI firmware judges it: the disk's loader (GRUB made
// by grub-mkstandalone, printing to the serial port) starts under OVMF
// before the refused request and after it. Had the headers been hidden,
// OVMF would find no partition and so no loader.
TEST_F(ZvrGpt, ARefusedUefiDiskStillStartsItsLoaderUnderOvmf) {
  VX_NEED_TOOLS("mkfs.fat", "mmd", "mcopy", "grub-mkstandalone", "qemu-system-x86_64");
  const std::string code = vxtest::FirmwareCode(vxtest::Firmware::kUefi);
  if (::access(code.c_str(), R_OK) != 0) VX_MISSING() << code << " (ovmf) is not installed";
  const std::string image = MakeGptWithEnvironment("uefi.img");
  const std::string esp = image + "@@" + std::to_string(40 * 512);
  const std::string work = dir_ / "boot";
  const std::string marker = "VX-UEFI-LOADER-STARTED";
  int st = 0;
  const std::string out =
      Sh("mkdir -p '" + work + "' && printf 'serial --unit=0 --speed=115200\\nterminal_output " +
             "serial console\\necho " + marker + "\\nsleep 60\\n' > '" + work +
             "/grub.cfg' && grub-mkstandalone -O x86_64-efi --locales= --fonts= --themes= " +
             "--install-modules='normal echo serial terminal sleep configfile' " +
             "--modules='serial terminal echo sleep' -o '" + work + "/BOOTX64.EFI' " +
             "'boot/grub/grub.cfg=" + work + "/grub.cfg' 2>&1 && mkfs.fat -F 16 --offset 40 '" +
             image + "' " + std::to_string((kEnvStart - 40) / 2) + " >/dev/null 2>&1 && mmd -i '" +
             esp + "' ::/EFI ::/EFI/BOOT && mcopy -i '" + esp + "' '" + work +
             "/BOOTX64.EFI' ::/EFI/BOOT/BOOTX64.EFI 2>&1",
         &st);
  ASSERT_EQ(st, 0) << out;
  const std::string before = vxtest::BootSerial(image, work, marker, vxtest::Firmware::kUefi);
  ASSERT_NE(before.find(marker), std::string::npos) << "the fixture starts its loader\n" << before;
  EXPECT_EQ(ConfigureStart(image), static_cast<uint32_t>(JRV_E_ZVR_UEFI_ONLY_DISK));
  const std::string after = vxtest::BootSerial(image, work, marker, vxtest::Firmware::kUefi);
  EXPECT_NE(after.find(marker), std::string::npos) << after;
}

// Cut after each write of the action on such a disk (the signature
// first), started again and taken off: sgdisk finds the disk whole.
TEST_F(ZvrGpt, ACutOnADiskSgdiskMadeRunAgainAndTakenOffLeavesTheDiskWhole) {
  const std::string base = MakeGptWithEnvironment("base0.img", EnvFs::Ntfs, true);
  const std::string table = Table(base);
  const std::string image = dir_ / "cut0.img";
  const std::string copy = "cp --sparse=always '" + base + "' '" + image + "'";
  Sh(copy);
  writeLog_.clear();
  ASSERT_EQ(ConfigureStart(image), 0u);
  const size_t total = writeLog_.size();
  ASSERT_GT(total, 0u);
  for (int64_t cut : vxtest::CutPoints(total, false)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " writes");
    Sh(copy);
    ConfigureStart(image, cut);
    ASSERT_EQ(ConfigureStart(image), 0u);
    ExpectStarted(image);
    ASSERT_EQ(TakeOff(image), 0u);
    std::string text;
    EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
    EXPECT_EQ(Table(image), table);
    ExpectSoundEnv(image);
  }
}

TEST_F(ZvrGpt, AFailedHeaderWriteGivesTheDiskBack) {
  const std::string image = MakeGptWithEnvironment("gpt.img");
  const Bytes sector0 = ReadAt(image, 0, 512);
  const std::string table = Table(image);
  constexpr uint64_t kBackupHeader = vxzvr::kGptDiskBytes / 512 - 1;
  ScanForWriting({image});
  for (auto* g : guards_) g->failWhere = [](uint64_t s) { return s == kBackupHeader; };
  CPartition* env = PartAt(kEnvStart);
  ASSERT_TRUE(env);
  {
    zvr::VolumeFiles target(env);
    GptOneTimeStart in;
    in.disk = Disk(0);
    in.target = env;
    in.targetFiles = target.Files();
    in.targetBlock = target.Block();
    in.installFolder = "/zvr_inst";
    in.computer = comp_;
    EXPECT_NE(ZVR_SetGptOneTimeStart(in), 0u);
  }
  Finish();
  ExpectTakenOff(image, sector0, table, false);
}

TEST_F(ZvrGpt, ACutSetupRunAgainAndTakenOffLeavesTheDiskWhole) { CutRunAgainAndTakeOff(true); }

TEST_F(ZvrGptFat, TheBootManagerActionStartsTheEnvironmentOnce) {
  const std::string image = MakeGptWithEnvironment("gpt.img", fs_);
  const Bytes sector0 = ReadAt(image, 0, 512);
  const std::string table = Table(image);
  ASSERT_EQ(ConfigureStart(image), 0u);
  ExpectStarted(image);
  ExpectSoundEnv(image);
  ASSERT_EQ(TakeOff(image), 0u);
  ExpectTakenOff(image, sector0, table);
}

TEST_F(ZvrGptFat, ACutAtSampledWritesRunAgainAndTakenOffLeavesTheDiskWhole) {
  CutRunAgainAndTakeOff(false);
}

TEST_F(ZvrGptFat, ACutAtEveryWriteRunAgainAndTakenOffLeavesTheDiskWhole) {
  CutRunAgainAndTakeOff(true);
}

}  // namespace
