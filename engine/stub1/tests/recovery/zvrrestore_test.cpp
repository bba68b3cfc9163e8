// SPDX-License-Identifier: GPL-2.0-or-later
// Taking the recovery environment off a PC's MBR disk on which it was
// installed by hand with mtools: every file of the environment goes, the
// user's files and the boot manager plug-in it replaced stay or come back,
// folders the user still uses stay, the first 63 sectors are those from
// before the install with the partition table the disk has now, and
// fsck.fat finds the volume clean. Inside an open step nothing is
// written. A removal cut after each write and run again ends the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_zvr.h"
#include "engine/base/handles.h"
#include "engine/stub1/recovery/zvrrestore.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/recovery/zvr_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filedigest.h"
#include "testsupport/files.h"

namespace {

using vxzvr::Bytes;
using vxzvr::ReadAt;
using vxzvr::Sh;

constexpr uint64_t kFatStart = 2048, kFatSectors = 65536;

// What the install left, and what the user had there.
struct Placed {
  const char* path;
  const char* text;
};
constexpr Placed kEnvironment[] = {
    {"zvr_inst/zvr/boot.com", "boot"},
    {"zvr_inst/zvr/mbr.com", "mbr"},
    {"zvr_inst/zvr/bm_stat", "stat"},
    {"zvr_inst/zvr/bm_hide", "hide"},
    {"zvr_inst/zvr/lilo.con", "###Nl"},
    {"zvr_inst/zvr/dos/common.zip", "zip"},
    {"zvr_inst/zvr/dos/local.zip", "zip"},
    {"zvr_inst/zvr/dos/layout.ini", "l"},
    {"zvr_inst/zvr/dos/restart.log", "r"},
    {"zvr_inst/etc/memdisk", "md"},
    {"zvr_inst/etc/dos.img", "img"},
    // Made in the install folder first, then copied into place.
    {"zvr_inst/etc/lilo.con", "halvern_jboot\n"},
    {"zvr_inst/BZ1987/plug_in.bin", "environment's plug-in"},
    {"zvr_inst/BZ1987/plug_in.cfg", "c"},
    // A FAT volume's configuration keeps the short name.
    {"etc/lilo.con", "halvern_jboot\n"},
    {"etc/zvrlin", "kernel"},
    {"etc/zvr.img", "dos"},
    {"etc/zvrdisk", "memdisk"},
    {"BZ1987/plug_in.bin", "environment's plug-in"},
    {"BZ1987/plug_in.bin.zvr", "user's plug-in"},
    {"TwlJBoot", "t"},
    {"etc/lilo.zvr", "user's loader"},
};
constexpr Placed kUsers[] = {
    {"etc/fstab", "user's fstab"},
    // Beside the short-named one the install replaced, never its to touch.
    {"etc/lilo.conf", "user's other loader"},
    {"user/keep.txt", "user's file"},
};

class ZvrRestore : public vxzvr::ZvrDiskTest {
 protected:
  void SetUp() override {
    ZvrDiskTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("sfdisk", "mkfs.fat", "mmd", "mcopy", "mdir", "mtype", "fsck.fat");
  }

  std::string Fat(const std::string& image) { return "-i '" + image + "@@1M'"; }

  void Put(const std::string& image, const std::string& path, const std::string& text) {
    const std::string local = dir_ / "put";
    ASSERT_TRUE(vxtest::WriteFileBytes(local, std::string_view(text)));
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
      Sh("mmd " + Fat(image) + " '::/" + path.substr(0, at) + "' 2>/dev/null");
    int st = 0;
    const std::string out =
        Sh("mcopy -o " + Fat(image) + " '" + local + "' '::/" + path + "'", &st);
    ASSERT_EQ(st, 0) << out;
  }

  // An MBR disk with its own boot code in sectors 0 to 62, the FAT
  // volume, and the environment installed over it: the saved-MBR file,
  // a boot manager's code in the first track, a partition added after.
  // *before: sectors 0 to 62 before the install.
  // type: the volume's MBR type (0xbc: the hidden backup partition).
  std::string MakeInstalled(const std::string& name, Bytes* before, const char* type = "6") {
    std::string image = Image(name, 64ull << 20);
    int st = 0;
    std::string out = Sh("printf 'label: dos\\nlabel-id: 0x5eed1234\\nstart=2048, size=" +
                             std::to_string(kFatSectors) + ", type=" + std::string(type) +
                             ", bootable\\n' | sfdisk -q --no-reread --no-tell-kernel '" + image +
                             "' && mkfs.fat -F 16 --offset 2048 '" + image + "' " +
                             std::to_string(kFatSectors / 2) + " >/dev/null",
                         &st);
    EXPECT_EQ(st, 0) << out;
    WriteAt(image, 0, vxtest::PatternBytes(440, 21));
    WriteAt(image, 512, vxtest::PatternBytes(62 * 512, 22));
    *before = ReadAt(image, 0, 63 * 512);

    Bytes saved(4);
    le::put<uint32_t>(saved.data(), vxzvr::kSignature);
    saved.insert(saved.end(), before->begin(), before->end());
    Put(image, "zvr/oldmbrs.bin", std::string(saved.begin(), saved.end()));
    for (const Placed& p : kEnvironment) Put(image, p.path, p.text);
    for (const Placed& p : kUsers) Put(image, p.path, p.text);

    WriteAt(image, 0, vxtest::PatternBytes(440, 31));
    WriteAt(image, 512, vxtest::PatternBytes(62 * 512, 32));
    out = Sh("printf 'start=" + std::to_string(kFatStart + kFatSectors) +
                 ", size=8192, type=83\\n' | sfdisk -q --append --no-reread --no-tell-kernel '" +
                 image + "'",
             &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  // Action 778's work over the image with the environment's partition in
  // the options, writing enabled; writesLeft cuts the writes (-1 none).
  uint32_t Remove(const std::string& image, int64_t writesLeft = -1) {
    ScanForWriting({image}, writesLeft);
    const uint32_t rc = RunRemoval();
    Finish();
    return rc;
  }

  uint32_t RunRemoval(uint32_t scenario = ZVR_SCENARIO_BOOT, uint32_t os = ZVR_OS_ALL,
                      const char* folder = "") {
    CPartition* fat = PartAt(kFatStart);
    EXPECT_TRUE(fat);
    if (!fat) return ~0u;
    __ZVR_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.zvr_scenario_type = scenario;
    options.zvr_os_type = os;
    options.zvr_mode = 1;
    options.zvr_install_dir.kind = 1;
    options.zvr_install_dir.partHandle = HandleOf(fat);
    std::strcpy(options.zvr_install_dir.path, folder);
    return ZVR_Act_RestoreFiles(man_, &options, sizeof options, nullptr);
  }

  // The removal cut after each write (every) or a sample of them, started
  // again as the user would (the action once more), judged as a whole run.
  void CutRemoval(bool every) {
    Bytes before;
    const std::string base = MakeInstalled("base.img", &before);
    const std::string image = dir_ / "cut.img";
    const std::string copy = "cp --sparse=always '" + base + "' '" + image + "'";
    Sh(copy);
    writeLog_.clear();
    ASSERT_EQ(Remove(image), 0u);
    const size_t total = writeLog_.size();
    ASSERT_GT(total, 0u);
    for (int64_t cut : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total));
      Sh(copy);
      Remove(image, cut);
      ASSERT_EQ(Remove(image), 0u);
      ExpectRemoved(image, before, true);
    }
  }

  std::string Listing(const std::string& image) {
    return Sh("mdir -/ -b " + Fat(image) + " ::/ 2>&1 | sort");
  }

  // mended: a cut may leave clusters that fsck.fat -a reclaims (a file's
  // entry gone before its chain was freed), nothing worse.
  void ExpectRemoved(const std::string& image, const Bytes& before, bool mended = false) {
    EXPECT_EQ(Listing(image),
              "::/BZ1987/\n::/BZ1987/plug_in.bin\n::/etc/\n::/etc/fstab\n::/etc/lilo.con\n"
              "::/etc/lilo.conf\n::/user/\n::/user/keep.txt\n");
    EXPECT_EQ(Sh("mtype " + Fat(image) + " ::/BZ1987/plug_in.bin"), "user's plug-in");
    EXPECT_EQ(Sh("mtype " + Fat(image) + " ::/etc/fstab"), "user's fstab");
    EXPECT_EQ(Sh("mtype " + Fat(image) + " ::/etc/lilo.con"), "user's loader");
    EXPECT_EQ(Sh("mtype " + Fat(image) + " ::/etc/lilo.conf"), "user's other loader");
    const Bytes now = ReadAt(image, 0, 63 * 512);
    Bytes expected = before;
    std::memcpy(expected.data() + 446, now.data() + 446, 64);
    EXPECT_EQ(now, expected) << "sectors 0 to 62 but the table are as before the install";
    EXPECT_EQ(vxcommit::Dump(image), "1:2048+65536:6*\n2:67584+8192:83\n");
    std::string text;
    if (mended)
      EXPECT_TRUE(vxmerge::SoundOrMended(image, kFatStart, kFatSectors));
    else
      EXPECT_EQ(vxmerge::FsckFat(image, kFatStart, kFatSectors, &text), 0) << text;
  }
};

TEST_F(ZvrRestore, TheEnvironmentGoesAndWhatItReplacedComesBack) {
  Bytes before;
  const std::string image = MakeInstalled("mbr.img", &before);
  ASSERT_EQ(Remove(image), 0u);
  ExpectRemoved(image, before);
  // A second removal finds nothing more to do.
  const std::string digest = vxtest::FileDigest(image);
  ASSERT_EQ(Remove(image), 0u);
  EXPECT_EQ(vxtest::FileDigest(image), digest);
}

// After the one start that carries on with pending operations, the boot
// manager's plug-ins parked for it come back into the folder it kept.
TEST_F(ZvrRestore, AfterTheRestartThatCarriedOnTheParkedPlugInsComeBack) {
  Bytes before;
  const std::string image = MakeInstalled("reboot.img", &before);
  Put(image, "BZ1987/plginbin.zvr", "parked plug-in");
  ScanForWriting({image});
  EXPECT_EQ(RunRemoval(ZVR_SCENARIO_REBOOT, ZVR_OS_LINUX), 0u);
  Finish();
  EXPECT_EQ(Sh("mtype " + Fat(image) + " ::/BZ1987/plug_in.bin"), "parked plug-in");
  EXPECT_EQ(Listing(image).find("zvr_inst"), std::string::npos) << Listing(image);
  std::string text;
  EXPECT_EQ(vxmerge::FsckFat(image, kFatStart, kFatSectors, &text), 0) << text;
}

// Deleting the hidden backup partition that carries the environment
// takes the environment off first: the first track is the one from before
// the install, with the partition gone from the table once committed.
TEST_F(ZvrRestore, DeletingTheBackupPartitionTakesTheEnvironmentOff) {
  Bytes before;
  const std::string image = MakeInstalled("kist.img", &before, "bc");
  ScanForWriting({image});
  CPartition* kist = PartAt(kFatStart);
  ASSERT_TRUE(kist && CPartition::IsBackupKist(kist));
  EXPECT_EQ(Disk(0)->DeletePartition(kist, DeleteOptions{}), JRV_OK);
  Finish();
  const Bytes now = ReadAt(image, 0, 63 * 512);
  Bytes expected = before;
  std::memcpy(expected.data() + 446, now.data() + 446, 64);
  EXPECT_EQ(now, expected) << "sectors 0 to 62 but the table are as before the install";
}

// An install folder on the host whose "etc" is a symbolic link to a
// folder elsewhere: nothing is restored or deleted through the link.
TEST_F(ZvrRestore, OnTheHostNoPathGoesThroughALink) {
  const std::string inst = dir_ / "inst", outside = dir_ / "outside";
  int st = 0;
  Sh("mkdir -p '" + inst + "' '" + outside + "' && printf 'halvern_jboot' > '" + outside +
         "/lilo.conf' && printf 'theirs' > '" + outside + "/zvrlin.zvr' && printf 'x' > '" +
         outside + "/zvrlin' && ln -s '" + outside + "' '" + inst + "/etc'",
     &st);
  ASSERT_EQ(st, 0);
  __ZVR_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  options.zvr_scenario_type = ZVR_SCENARIO_BOOT;
  options.zvr_os_type = ZVR_OS_ALL;
  std::strcpy(options.zvr_install_dir.path, inst.c_str());
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(ZVR_RestoreInstalled(man_, &options, {"etc/zvrlin"}), 0u);
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(Sh("cd '" + outside + "' && ls | sort | tr '\\n' ' '"), "lilo.conf zvrlin zvrlin.zvr ");
  EXPECT_EQ(Sh("cat '" + outside + "/zvrlin'"), "x");
}

TEST_F(ZvrRestore, InsideAnOpenStepNothingIsWritten) {
  Bytes before;
  const std::string image = MakeInstalled("mbr.img", &before);
  const std::string digest = vxtest::FileDigest(image);
  Scan({image});  // every write fails the test
  EXPECT_EQ(RunRemoval(), 0u);
  Finish();
  EXPECT_EQ(vxtest::FileDigest(image), digest);
}

// The install folder as the engine reports it (780 answers "/zvr_inst",
// 783 names it): what the install kept at the volume's root is found.
TEST_F(ZvrRestore, TheFolderTheInstallReportedGivesEverythingBack) {
  Bytes before;
  const std::string image = MakeInstalled("reported.img", &before);
  ScanForWriting({image});
  EXPECT_EQ(RunRemoval(ZVR_SCENARIO_BOOT, ZVR_OS_ALL, "/zvr_inst"), 0u);
  Finish();
  ExpectRemoved(image, before);
}

// A saved copy of the first sectors that cannot give them back stops the
// removal before anything is written or deleted: the boot manager in
// sector 0 keeps the files it starts.
TEST_F(ZvrRestore, AnUnusableSavedCopyStopsTheRemovalUnwritten) {
  Bytes before;
  const std::string base = MakeInstalled("base.img", &before);
  auto saved = [&](uint32_t signature, size_t sectors) {
    Bytes b(4);
    le::put<uint32_t>(b.data(), signature);
    b.insert(b.end(), before.begin(), before.begin() + sectors * 512);
    return std::string(b.begin(), b.end());
  };
  std::string noBootSignature = saved(vxzvr::kSignature, 63);
  noBootSignature[4 + 510] = 0;
  const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {
      {"empty", ""},
      {"3 bytes", "\x34\x12\xed"},
      {"100 bytes", saved(vxzvr::kSignature, 63).substr(0, 100)},
      {"32,261 bytes", saved(vxzvr::kSignature, 63) + "x"},
      {"signature 0", saved(0, 63)},
      {"another disk's signature", saved(0x0BADF00D, 63)},
      {"516 bytes on an MBR disk", saved(vxzvr::kSignature, 1)},
      {"no boot signature", noBootSignature},
  };
  const std::string image = dir_ / "case.img";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Sh("cp --sparse=always '" + base + "' '" + image + "'");
    Put(image, "zvr/oldmbrs.bin", c.bytes);
    const std::string digest = vxtest::FileDigest(image);
    EXPECT_EQ(Remove(image), uint32_t{JRV_E_ZVR_SAVED_SECTORS_UNUSABLE});
    EXPECT_EQ(vxtest::FileDigest(image), digest);
  }
}

TEST_F(ZvrRestore, ACutAtSampledWritesRunAgainEndsTheSame) { CutRemoval(false); }
TEST_F(ZvrRestore, ACutAtEveryWriteRunAgainEndsTheSame) { CutRemoval(true); }

}  // namespace
