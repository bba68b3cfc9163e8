// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager's actions through stubAct on disks sfdisk made, with
// program images made here (none ships). Options: blocks refused when
// null, short or naming no disk; a disk without the boot manager refused;
// a write only recorded in a step touches nothing, and the step applied
// writes what 772 then reads back. Install and removal: the table tools
// find the table untouched, sector 0 carries the boot manager over the
// disk's own code kept in sector 1, removal gives bytes 0-445 back; the
// state block tells the start the block asked for; a target partition is
// marked for the boot program; refusals and recorded actions write
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/actblocks_bootman.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/base/handles.h"
#include "engine/boot/bootmanimage.h"
#include "engine/stub1/model/disk/bootmaninstaller.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/qemuboot.h"

namespace bootmanhandler_test {

namespace {

constexpr uint32_t kGet = static_cast<uint32_t>(ActCode::getBootManOptions);
constexpr uint32_t kSet = static_cast<uint32_t>(ActCode::setBootManOptions);
constexpr uint32_t kApply = static_cast<uint32_t>(ActCode::applyStep);
constexpr uint32_t kInstall = static_cast<uint32_t>(ActCode::installBootMan);
constexpr uint32_t kUninstall = static_cast<uint32_t>(ActCode::uninstallBootMan);

int64_t g_now = 1700000000;
int64_t FakeNow() { return g_now; }
void FakePause(uint32_t seconds) { g_now += seconds; }
const BootManClock kFakeClock{&FakeNow, &FakePause};

class BootManHandler : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped()) return;
    SetBootManClock(&kFakeClock);
    image_ = dir_ / "bm.img";
    int st = 0;
    vxtest::RunShell("truncate -s 64M " + vxtest::ShellQuote(image_) +
                         " && printf 'label: dos\\nlabel-id: 0x600dcafe\\nstart=2048, size=40960, "
                         "type=7\\n' | sfdisk -q " +
                         vxtest::ShellQuote(image_) + " 2>&1",
                     &st);
    ASSERT_EQ(st, 0);
    std::string mbr(512, '\x11'), boot(8000, '\x22');
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    boot.replace(100, 8, "AlT_sIgN");
    vxtest::WriteFileBytes(dir_ / "mbr.com", mbr);
    vxtest::WriteFileBytes(dir_ / "boot.com", boot);
  }
  void TearDown() override {
    SetBootManClock(nullptr);
    vxstub::EngineTest::TearDown();
  }

  // Lays the boot manager onto the engine's disk, as an install would.
  void InstallOn(uint64_t diskHandle) {
    auto* disk = ObjectFromHandle(diskHandle);
    ASSERT_TRUE(CBaseObj::Valid(disk));
    const std::string mbr = dir_ / "mbr.com", boot = dir_ / "boot.com";
    BootManInstall install;
    install.mbrPath = mbr.c_str();
    install.bootPath = boot.c_str();
    const int saved = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(InstallBootManager(install, disk), 0u);
    CBaseObj::m_writeEnable = saved;
  }

  std::vector<uint8_t> Head() { return vxscan::ReadAt(image_, 0, 62 * 512); }

  vxtest::TempDir dir_;
  std::string image_;
};

TEST_F(BootManHandler, BlocksThatNameNoDiskAreRefused) {
  ASSERT_EQ(Start(image_), 0u);
  _BOOTMANAGER_OPTIONS o{};
  for (uint32_t code : {kGet, kSet}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(stubAct(0, code, nullptr, sizeof o), static_cast<uint32_t>(JRV_E_BAD_PARAMETER));
    EXPECT_EQ(stubAct(0, code, &o, 288), static_cast<uint32_t>(JRV_E_PARAM_TOO_SMALL));
    // Neither a handle nor an identifier that names a disk.
    EXPECT_EQ(stubAct(0, code, &o, sizeof o), static_cast<uint32_t>(JRV_E_BAD_PARAMETER));
  }
  o.hDisk = Disk(0);
  EXPECT_EQ(stubAct(0, kGet, &o, sizeof o), JRV_E_BOOTMAN_MISSING) << "no boot manager on the disk";
}

TEST_F(BootManHandler, AWriteInAStepWaitsForTheApplyAndReadsBack) {
  ASSERT_EQ(Start(image_), 0u);
  InstallOn(Disk(0));
  const std::vector<uint8_t> installed = Head();

  _BOOTMANAGER_OPTIONS o{};
  o.hDisk = Disk(0);
  ASSERT_EQ(stubAct(0, kGet, &o, sizeof o), 0u);
  EXPECT_EQ(uint32_t{o.StartMode}, 0xFFFFu);

  const uint64_t step = OpenStep();
  o.hDisk = Disk(0, step);
  o.Opt0010 = BM_OPTION_SET;
  o.StartMode = 1;
  o.AltParams.AltSec = 12;
  std::strcpy(o.AltParams.AltMes, "any key");
  ASSERT_EQ(stubAct(step, kSet, &o, sizeof o), 0u);
  EXPECT_EQ(Head(), installed) << "only recorded";
  // Outside an applied step writing is off too.
  _BOOTMANAGER_OPTIONS now = o;
  now.hDisk = Disk(0);
  ASSERT_EQ(stubAct(0, kSet, &now, sizeof now), 0u);
  EXPECT_EQ(Head(), installed);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_NE(Head(), installed);

  _BOOTMANAGER_OPTIONS r{};
  r.hDisk = Disk(0);
  ASSERT_EQ(stubAct(0, kGet, &r, sizeof r), 0u);
  EXPECT_EQ(int32_t{r.Opt0010}, BM_OPTION_SET);
  EXPECT_EQ(uint32_t{r.StartMode}, 1u);
  EXPECT_EQ(uint16_t{r.AltParams.AltSec}, 12);
  EXPECT_STREQ(r.AltParams.AltMes, "any key");
}

// Install and removal. The disks: an MBR whose code is a pattern of its
// own, a Windows partition from 2048 (active when asked) and a FAT
// partition behind it that may carry the alternate start's target, as a
// primary or inside an extended partition.
class BootManInstallAction : public BootManHandler {
 protected:
  static constexpr uint64_t kFatStart = 43008, kLogicalStart = 47104;

  void MakeDisk(const std::string& table) {
    int st = 0;
    const std::string out = vxscan::Sh("rm -f '" + image_ + "' && truncate -s 64M '" + image_ +
                                           "' && printf '" + table + "' | sfdisk -q --no-reread " +
                                           "--no-tell-kernel '" + image_ + "' 2>&1",
                                       &st);
    ASSERT_EQ(st, 0) << out;
    std::string code(440, '\0');
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<char>(i * 7 + 3);
    const std::string codeFile = dir_ / "code.bin";
    vxtest::WriteFileBytes(codeFile, code);
    vxscan::Sh("dd if='" + codeFile + "' of='" + image_ + "' conv=notrunc 2>/dev/null");
  }
  static std::string Table(bool active, bool logicalTarget) {
    std::string t = "label: dos\\nlabel-id: 0x600dcafe\\nstart=2048, size=40960, type=7";
    t += active ? ", bootable\\n" : "\\n";
    if (logicalTarget)
      t += "start=43008, size=40960, type=5\\nstart=47104, size=32768, type=6\\n";
    else
      t += "start=43008, size=32768, type=6\\n";
    return t;
  }
  // A FAT file system on the partition from `start`, its hidden sectors
  // counted from the table entry that holds it.
  void FormatFat(uint64_t start, uint64_t hidden) {
    int st = 0;
    const std::string out =
        vxscan::Sh("mkfs.fat -F 16 -h " + std::to_string(hidden) + " --offset " +
                       std::to_string(start) + " '" + image_ + "' 16384 2>&1",
                   &st);
    ASSERT_EQ(st, 0) << out;
  }
  std::string Mtools(const std::string& command, uint64_t start, int* status = nullptr) {
    return vxscan::Sh("MTOOLS_SKIP_CHECK=1 " + command + " -i '" + image_ + "@@" +
                          std::to_string(start * 512) + "' ::/TwlJBoot 2>&1",
                      status);
  }

  _BM_INSTALL_INFO Block(uint64_t disk) {
    _BM_INSTALL_INFO b{};
    b.Source.kind = SFI_HOST_PATH;
    const std::string folder = dir_.path();
    std::strncpy(b.Source.path, folder.c_str(), sizeof b.Source.path - 1);
    b.hDisk = disk;
    b.Flags = 0x0040;
    return b;
  }
  // The action as a host runs it: recorded in a new step, whose handles
  // `make` fills in, and the step applied. The recording's answer when it
  // refuses, else the apply's.
  uint32_t Applied(uint32_t code, const std::function<_BM_INSTALL_INFO(uint64_t step)>& make) {
    const uint64_t step = OpenStep();
    _BM_INSTALL_INFO b = make(step);
    if (uint32_t rc = stubAct(step, code, &b, sizeof b); rc != 0) return rc;
    return stubAct(step, kApply, nullptr, 0);
  }
  std::string Checksum() { return vxscan::Sh("sha256sum < '" + image_ + "'"); }
  std::string Sfdisk() { return vxscan::Sh("sfdisk -d '" + image_ + "'"); }
  std::vector<uint8_t> Sector(uint64_t n) { return vxscan::ReadAt(image_, n * 512, 512); }
  // The boot manager over `former`: its signature, both checksums, the
  // disk's own sector in sector 1.
  void ExpectInstalled(const std::vector<uint8_t>& former) {
    const std::vector<uint8_t> zero = Sector(0);
    EXPECT_EQ(vxscan::Sh("xxd -s 436 -l 4 -p '" + image_ + "'"), "3b592e1f\n");
    EXPECT_EQ(le::u32(zero.data() + 424), bootman::MBRCheckSum(zero.data()));
    EXPECT_EQ(le::u32(zero.data() + 428), bootman::MBRCheckSum(former.data()));
    EXPECT_EQ(Sector(1), former);
    EXPECT_EQ(le::u16(zero.data() + 432) & 0x0040, 0x0040) << "the block's flags";
  }
  struct State {
    uint16_t startMode, prevStartMode;
    uint32_t installTime, stamp, bootLba;
  };
  State ReadState() {
    const std::vector<uint8_t> b = Sector(58);
    EXPECT_EQ(le::u32(b.data()), bootman::kStateMagic);
    return {le::u16(b.data() + 11), le::u16(b.data() + 13), le::u32(b.data() + 4),
            le::u32(b.data() + 15), le::u32(b.data() + 19)};
  }
};

TEST_F(BootManInstallAction, InstallsOverTheDisksCodeAndRemovalGivesItBack) {
  MakeDisk(Table(true, false));
  const std::vector<uint8_t> former = Sector(0);
  const std::string table = Sfdisk();
  ASSERT_EQ(Start(image_), 0u);
  ASSERT_EQ(Applied(kInstall, [&](uint64_t step) { return Block(Disk(0, step)); }), 0u);
  EXPECT_EQ(Sfdisk(), table);
  ExpectInstalled(former);
  const State state = ReadState();
  EXPECT_EQ(state.startMode, 0xFFFF) << "no alternate start asked for";
  EXPECT_EQ(state.prevStartMode, 0xFFFE);
  EXPECT_EQ(state.stamp, state.installTime & 0x07FFFFFF);
  EXPECT_EQ(state.bootLba, 2048u) << "the active partition's start";

  ASSERT_EQ(Applied(kUninstall,
                    [&](uint64_t step) {
                      _BM_INSTALL_INFO u{};
                      u.hDisk = Disk(0, step);
                      return u;
                    }),
            0u);
  const std::string formerFile = dir_ / "former.bin";
  vxtest::WriteFileBytes(formerFile, former);
  int st = 0;
  vxscan::Sh("cmp -n 446 '" + image_ + "' '" + formerFile + "'", &st);
  EXPECT_EQ(st, 0) << "the disk's own code is back";
  EXPECT_EQ(Sfdisk(), table);
}

// The start the state block offers, from the block's alternate start,
// target and fixed start sector.
TEST_F(BootManInstallAction, TheStateBlockTellsTheStartAskedFor) {
  struct Case {
    const char* name;
    bool active, useAlt, target, fixedLba;
    uint16_t startMode;
    uint32_t bootLba;
  };
  const Case cases[] = {
      {"nothing asked", true, false, false, false, 0xFFFF, 2048},
      {"alternate start only", true, true, false, false, 0, 2048},
      {"target without alternate parameters", true, false, true, false, 2, 2048},
      {"target and alternate parameters", true, true, true, false, 2, 2048},
      {"fixed start sector", true, false, false, true, 0xFFFF, 1},
      {"no active partition", false, false, false, false, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDisk(Table(c.active, false));
    FormatFat(kFatStart, kFatStart);
    ASSERT_EQ(Start(image_), 0u);
    ASSERT_EQ(Applied(kInstall,
                      [&](uint64_t step) {
                        _BM_INSTALL_INFO b = Block(Disk(0, step));
                        b.useAltPrms = c.useAlt ? 1 : 0;
                        b.AltParams.AltSec = 5;
                        b.FixedBootLba = c.fixedLba ? 1 : 0;
                        if (c.target) b.hTargetPart = PartAt(Disk(0, step), kFatStart, step);
                        return b;
                      }),
              0u);
    stubDone();
    const State state = ReadState();
    EXPECT_EQ(state.startMode, c.startMode);
    EXPECT_EQ(state.bootLba, c.bootLba);
    int st = 0;
    const std::string attrs = Mtools("mattrib", kFatStart, &st);
    if (c.target) {
      EXPECT_EQ(st, 0) << attrs;
      const std::string bits = attrs.substr(0, attrs.find("::"));
      EXPECT_TRUE(bits.find('S') != std::string::npos && bits.find('H') != std::string::npos &&
                  bits.find('R') == std::string::npos)
          << "hidden and system: " << attrs;
    } else {
      EXPECT_NE(st, 0) << "no marker without a target: " << attrs;
    }
  }
}

// A recovery environment installed earlier on the target (which starts
// it through a marker of its own) is taken off before the target is
// marked; the user's own files stay.
TEST_F(BootManInstallAction, AnEarlierRecoveryEnvironmentIsTakenOffTheTarget) {
  MakeDisk(Table(true, false));
  FormatFat(kFatStart, kFatStart);
  // An mtools command on the FAT volume.
  const auto fat = [&](const std::string& command) {
    return "MTOOLS_SKIP_CHECK=1 " + command + " -i '" + image_ + "@@" +
           std::to_string(kFatStart * 512) + "' ";
  };
  const std::string file = dir_ / "lilo.bin";
  vxtest::WriteFileBytes(file, "halvern_jboot\n");
  int st = 0;
  const std::string out =
      vxscan::Sh(fat("mmd") + "::/zvr_inst ::/zvr_inst/zvr ::/etc && " + fat("mcopy") + "'" + file +
                     "' ::/zvr_inst/zvr/boot.com && " + fat("mcopy") + "'" + file +
                     "' ::/etc/lilo.conf && " + fat("mcopy") + "'" + file + "' ::/mine.txt 2>&1",
                 &st);
  ASSERT_EQ(st, 0) << out;
  ASSERT_EQ(Start(image_), 0u);
  ASSERT_EQ(Applied(kInstall,
                    [&](uint64_t step) {
                      _BM_INSTALL_INFO b = Block(Disk(0, step));
                      b.hTargetPart = PartAt(Disk(0, step), kFatStart, step);
                      return b;
                    }),
            0u);
  stubDone();
  const std::string listing = vxscan::Sh(fat("mdir") + "-a -/ -b ::/ 2>&1");
  EXPECT_EQ(listing.find("zvr_inst"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("lilo.conf"), std::string::npos) << listing;
  EXPECT_NE(listing.find("::/mine.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("::/TwlJBoot"), std::string::npos) << listing;
}

// The boot program starts a logical target from the disk's start: its
// boot sector's hidden sectors become its absolute start. A primary
// target's boot sector stays as it was.
TEST_F(BootManInstallAction, ALogicalTargetCountsItsHiddenSectorsFromTheDisksStart) {
  for (const bool logical : {true, false}) {
    SCOPED_TRACE(logical ? "logical" : "primary");
    MakeDisk(Table(true, logical));
    const uint64_t start = logical ? kLogicalStart : kFatStart;
    FormatFat(start, logical ? 2048 : kFatStart);
    const std::vector<uint8_t> boot = Sector(start);
    ASSERT_EQ(Start(image_), 0u);
    ASSERT_EQ(Applied(kInstall,
                      [&](uint64_t step) {
                        _BM_INSTALL_INFO b = Block(0);
                        b.TargetPartID = IdOf(PartAt(Disk(0, step), start, step), step);
                        return b;
                      }),
              0u)
        << "the disk is the target's";
    stubDone();
    std::vector<uint8_t> expected = boot;
    if (logical) le::put<uint32_t>(expected.data() + 28, static_cast<uint32_t>(start));
    EXPECT_EQ(Sector(start), expected);
    int st = 0;
    const std::string attrs = Mtools("mattrib", start, &st);
    EXPECT_EQ(st, 0) << attrs;
    EXPECT_TRUE(bootman::HasBootManager(Sector(0).data()));
  }
}

// Blocks and disks the actions refuse: the answer, and not one byte of
// the image changed.
TEST_F(BootManInstallAction, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    const char* table;  // sfdisk script, or "gpt"
    uint32_t code, length, expected;
    bool noDisk;
  };
  const std::string good = Table(true, false);
  const Case cases[] = {
      {"install, short block", nullptr, kInstall, 2109, JRV_E_PARAM_TOO_SMALL, false},
      {"removal, short block", nullptr, kUninstall, 2109, JRV_E_PARAM_TOO_SMALL, false},
      {"install, no disk", nullptr, kInstall, 2110, JRV_E_BAD_PARAMETER, true},
      {"removal, no disk", nullptr, kUninstall, 2110, JRV_E_BAD_PARAMETER, true},
      {"install on gpt", "gpt", kInstall, 2110, JRV_E_DISK_NOT_VALID, false},
      {"first partition at 32", "label: dos\\nstart=32, size=40960, type=7\\n", kInstall, 2110,
       JRV_E_BOOTMAN_NO_ROOM, false},
      {"empty mbr disk", "label: dos\\n", kInstall, 2110, JRV_E_BOOTMAN_NO_ROOM, false},
      {"removal without boot manager", nullptr, kUninstall, 2110, JRV_E_BOOTMAN_MISSING, false},
  };
  // One engine start for the cases of each disk, in their order.
  std::vector<const char*> tables;
  for (const Case& c : cases)
    if (std::find(tables.begin(), tables.end(), c.table) == tables.end()) tables.push_back(c.table);
  for (const char* table : tables) {
    SCOPED_TRACE(table ? table : "windows and fat");
    if (table && std::string(table) == "gpt") {
      int st = 0;
      vxscan::Sh("rm -f '" + image_ + "' && truncate -s 64M '" + image_ + "' && sgdisk -n " +
                     "1:2048:+20M -t 1:0700 '" + image_ + "' >/dev/null",
                 &st);
      ASSERT_EQ(st, 0);
    } else {
      MakeDisk(table ? table : good);
    }
    const std::string before = Checksum();
    ASSERT_EQ(Start(image_), 0u);
    for (const Case& c : cases) {
      if (c.table != table) continue;
      SCOPED_TRACE(c.name);
      const uint64_t step = OpenStep();
      _BM_INSTALL_INFO b = Block(c.noDisk ? 0 : Disk(0, step));
      std::vector<uint8_t> bytes(c.length);
      std::memcpy(bytes.data(), &b, std::min<size_t>(c.length, sizeof b));
      uint32_t rc = stubAct(step, c.code, bytes.data(), c.length);
      // What the recording lets pass the applied step answers.
      if (rc == 0) rc = stubAct(step, kApply, nullptr, 0);
      EXPECT_EQ(rc, c.expected);
      EXPECT_EQ(stubAct(step, c.code, nullptr, sizeof b),
                static_cast<uint32_t>(JRV_E_BAD_PARAMETER));
    }
    stubDone();
    EXPECT_EQ(Checksum(), before);
  }
}

// A disk GRUB was installed on (its core image in the sectors behind
// sector 0), its configuration printing a line to the serial port. The
// partition is NTFS, mounted through FUSE, since grub-install finds its
// files' device through the mount. Every loop device goes in a trap.
bool MakeGrubDisk(const std::string& image, const std::string& work) {
  int st = 0;
  const std::string mnt = work + "/mnt";
  const std::string out = vxscan::Sh(
      "rm -f '" + image + "' && mkdir -p '" + mnt + "' && truncate -s 16M '" + image +
          "' && printf 'label: dos\\nlabel-id: 0x1234abcd\\nstart=2048, type=7, bootable\\n' "
          "| sfdisk -q '" +
          image + "' && L=$(losetup -f --show '" + image + "') || exit 1; (set -e; partx -a $L; " +
          "mkntfs -F -Q -q -p 2048 -H 255 -S 63 ${L}p1; ntfs-3g ${L}p1 '" + mnt + "'; mkdir -p '" +
          mnt + "/boot/grub'; printf 'serial --unit=0 --speed=115200\\nterminal_output serial" +
          "\\necho VX-GRUB-BOOTED\\nsleep 60\\n' > '" + mnt +
          "/boot/grub/grub.cfg'; grub-install --target=i386-pc --boot-directory='" + mnt +
          "/boot' $L 2>&1); rc=$?; umount '" + mnt + "' || rc=1; partx -d $L; losetup -d $L; " +
          "exit $rc",
      &st);
  EXPECT_EQ(st, 0) << out;
  return st == 0;
}

// Whether the disk, started by SeaBIOS under qemu, prints `marker` to the
// serial port; what it printed otherwise.
bool BootsTo(const std::string& image, const std::string& work, const std::string& marker) {
  const std::string out = vxtest::BootSerial(image, work, marker);
  EXPECT_NE(out.find(marker), std::string::npos) << out;
  return out.find(marker) != std::string::npos;
}

// GRUB's core image in the first track is another program's: the install
// refuses with its own message and writes nothing, the removal finds no
// boot manager, and the disk starts GRUB as before.
TEST_F(BootManInstallAction, AnotherLoadersFirstTrackIsRefusedAndStillStartsIt) {
  VX_NEED_TOOLS("grub-install", "qemu-system-x86_64", "mkntfs", "ntfs-3g", "partx", "losetup");
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  const std::string work = dir_.path();
  ASSERT_TRUE(MakeGrubDisk(image_, work));
  ASSERT_TRUE(BootsTo(image_, work, "VX-GRUB-BOOTED")) << "the fixture starts GRUB";
  const std::string before = Checksum();
  ASSERT_EQ(Start(image_), 0u);
  EXPECT_EQ(Applied(kInstall, [&](uint64_t step) { return Block(Disk(0, step)); }),
            static_cast<uint32_t>(JRV_E_BOOTMAN_TRACK_IN_USE));
  EXPECT_EQ(Applied(kUninstall,
                    [&](uint64_t step) {
                      _BM_INSTALL_INFO u{};
                      u.hDisk = Disk(0, step);
                      return u;
                    }),
            JRV_E_BOOTMAN_MISSING)
      << "no boot manager to remove";
  // The install functions themselves refuse it too.
  CBaseObj::m_writeEnable = 1;
  const std::string mbr = dir_ / "mbr.com", boot = dir_ / "boot.com";
  EXPECT_EQ(InstallMbrCom(nullptr, mbr.c_str(), ObjectFromHandle(Disk(0)), 1, 0),
            static_cast<uint32_t>(JRV_E_BOOTMAN_TRACK_IN_USE));
  EXPECT_EQ(InstallBootCom(nullptr, boot.c_str(), ObjectFromHandle(Disk(0)), nullptr),
            static_cast<uint32_t>(JRV_E_BOOTMAN_TRACK_IN_USE));
  CBaseObj::m_writeEnable = 0;
  stubDone();
  EXPECT_EQ(Checksum(), before) << "the disk byte for byte";
  EXPECT_TRUE(BootsTo(image_, work, "VX-GRUB-BOOTED"));
}

// Recorded in a step the actions check and write nothing; the step
// applied installs, and a removal recorded in the next step removes.
TEST_F(BootManInstallAction, InAStepNothingIsWrittenUntilTheApply) {
  MakeDisk(Table(true, false));
  const std::vector<uint8_t> former = Sector(0);
  const std::string before = Checksum();
  ASSERT_EQ(Start(image_), 0u);
  uint64_t step = OpenStep();
  _BM_INSTALL_INFO b = Block(Disk(0, step));
  ASSERT_EQ(stubAct(step, kInstall, &b, sizeof b), 0u);
  EXPECT_EQ(Checksum(), before);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  ExpectInstalled(former);

  step = OpenStep();
  _BM_INSTALL_INFO u{};
  u.hDisk = Disk(0, step);
  ASSERT_EQ(stubAct(step, kUninstall, &u, sizeof u), 0u);
  EXPECT_TRUE(bootman::HasBootManager(Sector(0).data()));
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_EQ(Sector(0), former);
}

}  // namespace

}  // namespace bootmanhandler_test
