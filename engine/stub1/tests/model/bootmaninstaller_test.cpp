// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager installer on disks sfdisk and sgdisk made, with program
// images made here (no boot code ships): the table tools find the table
// untouched, the first track holds what the boot manager reads, removal
// gives the disk's own code back, GPT disks (hybrid MBR or not) are never
// written, options round-trip, and installs, removals and option writes
// cut after each of their writes leave a disk that starts as before or as
// after, and finish when run again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/boot/bootmanimage.h"
#include "engine/stub1/model/disk/bootmaninstaller.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/files.h"

namespace {

using vxcommit::CommitTest;
using vxscan::ReadAt;
using vxscan::Sh;
using Bytes = std::vector<uint8_t>;
using namespace bootman;

int64_t g_now = 1700000000;
int64_t FakeNow() { return g_now; }
void FakePause(uint32_t seconds) { g_now += seconds; }
const BootManClock kFakeClock{&FakeNow, &FakePause};

void WriteFile(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void WriteAt(const std::string& path, uint64_t offset, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

class BootManInstaller : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetBootManClock(&kFakeClock);
  }
  void TearDown() override {
    SetBootManClock(nullptr);
    CommitTest::TearDown();
  }

  // A classic disk: a Windows partition from sector 2048, code of the
  // disk's own in sector 0.
  std::string MakeMbr(const std::string& name = "bm.img") {
    std::string image = dir_ / name;
    Sh("rm -f '" + image + "'");
    image = Image(name, 64ull << 20);
    int st = 0;
    const std::string out =
        Sh("printf 'label: dos\\nlabel-id: 0x1f2e3d4c\\nstart=2048, size=40960, type=7, "
           "bootable\\nstart=43008, size=8192, type=83\\n' | sfdisk -q --no-reread "
           "--no-tell-kernel '" +
               image + "'",
           &st);
    EXPECT_EQ(st, 0) << out;
    WriteAt(image, 0, vxtest::PatternBytes(440, 99));
    return image;
  }

  // Images as an installation source would hold them: "mbr.com" longer
  // than a sector (its last 512 bytes count), "boot.com" with the marker.
  void MakeImages(size_t mbrSize = 600, size_t bootSize = 12000, bool marker = true) {
    Bytes mbr = vxtest::PatternBytes(mbrSize, 5);
    if (mbrSize >= 2) {
      mbr[mbrSize - 2] = 0x55;
      mbr[mbrSize - 1] = 0xAA;
    }
    WriteFile(MbrCom(), mbr);
    Bytes boot = vxtest::PatternBytes(bootSize, 6);
    if (marker) std::memcpy(boot.data() + 4000, kAltMarker, sizeof kAltMarker);
    WriteFile(BootCom(), boot);
  }
  std::string MbrCom() { return dir_ / "mbr.com"; }
  std::string BootCom() { return dir_ / "boot.com"; }

  BootManInstall Install(const __BOOTMAN_ALT_PARAMS* alt = nullptr) {
    mbrPath_ = MbrCom();
    bootPath_ = BootCom();
    BootManInstall i;
    i.mbrPath = mbrPath_.c_str();
    i.bootPath = bootPath_.c_str();
    i.flags = 0x0020;
    i.alt = alt;
    return i;
  }

  static Bytes Sectors(const std::string& image, uint64_t first, uint32_t count) {
    return ReadAt(image, first * 512, size_t{count} * 512);
  }

  // The boot manager complete on the disk over the former sector 0.
  static void ExpectInstalled(const std::string& image, const Bytes& former, const Bytes& bootCom) {
    const Bytes zero = Sectors(image, 0, 1);
    EXPECT_TRUE(HasBootManager(zero.data()));
    EXPECT_EQ(le::u32(zero.data() + 436), 0x1F2E593Bu);
    EXPECT_EQ(Bytes(zero.begin() + 440, zero.begin() + 444),
              Bytes(former.begin() + 440, former.begin() + 444));
    EXPECT_EQ(Bytes(zero.begin() + 446, zero.begin() + 510),
              Bytes(former.begin() + 446, former.begin() + 510));
    EXPECT_EQ(Sectors(image, 1, 1), former);
    EXPECT_EQ(le::u32(zero.data() + 428), MBRCheckSum(former.data()));
    const Bytes program = Sectors(image, 2, 40);
    EXPECT_EQ(Bytes(program.begin(), program.begin() + 4000),
              Bytes(bootCom.begin(), bootCom.begin() + 4000));
    EXPECT_EQ(le::u32(Sectors(image, 58, 1).data()), kStateMagic);
    EXPECT_EQ(le::u32(Sectors(image, 60, 1).data()), kWorkMagic);
  }

  std::string mbrPath_, bootPath_;
};

TEST_F(BootManInstaller, InstallsOnAnMbrDiskAndComesOffAgain) {
  const std::string image = MakeMbr();
  MakeImages();
  const Bytes former = Sectors(image, 0, 1);
  const std::string table = Sh("sfdisk -d '" + image + "'");
  __BOOTMAN_ALT_PARAMS alt{};
  alt.AltSec = 7;
  alt.AltKey = 0x44;
  std::strcpy(alt.AltMes, "F10: recovery");
  ScanForWriting({image});
  ASSERT_EQ(InstallBootManager(Install(&alt), Disk(0)), 0u);
  Finish();

  EXPECT_EQ(Sh("sfdisk -d '" + image + "'"), table);
  std::string text;
  EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
  EXPECT_EQ(Sh("xxd -s 436 -l 4 -p '" + image + "'"), "3b592e1f\n");
  const Bytes mbrCom = ReadAt(MbrCom(), 0, 600);
  const Bytes zero = Sectors(image, 0, 1);
  EXPECT_EQ(Bytes(zero.begin(), zero.begin() + 416),
            Bytes(mbrCom.begin() + 88, mbrCom.begin() + 504))
      << "the last 512 bytes of a 600-byte image";
  EXPECT_EQ(le::u16(zero.data() + 432) & 0x0020, 0x0020);
  ExpectInstalled(image, former, ReadAt(BootCom(), 0, 12000));
  const Bytes state = Sectors(image, 58, 2);
  EXPECT_EQ(le::u32(state.data() + 4), static_cast<uint32_t>(g_now));
  EXPECT_EQ(le::u16(state.data() + 11), 0xFFFF);
  EXPECT_EQ(le::u16(state.data() + 13), 0xFFFE);
  const Bytes program = Sectors(image, 2, 40);
  EXPECT_EQ(le::u16(program.data() + 4008), 7 * 18);
  EXPECT_EQ(program[4012], 0x44);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(program.data() + 4013)), "F10: recovery");

  ScanForWriting({image});
  ASSERT_EQ(UnInstallBootMan(Disk(0)), 0u);
  Finish();
  const std::string formerFile = dir_ / "former.bin";
  WriteFile(formerFile, former);
  int st = 0;
  Sh("cmp -n 446 '" + image + "' '" + formerFile + "'", &st);
  EXPECT_EQ(st, 0) << "cmp finds the disk's own code back";
  EXPECT_EQ(Sectors(image, 0, 1), former);
  EXPECT_EQ(Sh("sfdisk -d '" + image + "'"), table);
}

// Installing again over the boot manager: without force refused; with it
// the disk's own MBR stays in sector 1, so removal still gives it back.
TEST_F(BootManInstaller, ASecondInstallKeepsTheDisksOwnMbr) {
  const std::string image = MakeMbr();
  MakeImages();
  const Bytes former = Sectors(image, 0, 1);
  ScanForWriting({image});
  ASSERT_EQ(InstallBootManager(Install(), Disk(0)), 0u);
  Finish();
  const Bytes first = Sectors(image, 0, 62);
  writeLog_.clear();
  ScanForWriting({image});
  EXPECT_EQ(InstallMbrCom(nullptr, MbrCom().c_str(), Disk(0), 0, 0), JRV_E_BOOTMAN_EXISTS);
  Finish();
  EXPECT_TRUE(writeLog_.empty());
  EXPECT_EQ(Sectors(image, 0, 62), first);

  ScanForWriting({image});
  ASSERT_EQ(InstallMbrCom(nullptr, MbrCom().c_str(), Disk(0), 1, 0), 0u);
  ASSERT_EQ(InstallBootManager(Install(), Disk(0)), 0u);
  Finish();
  EXPECT_EQ(Sectors(image, 1, 1), former);
  ScanForWriting({image});
  ASSERT_EQ(UnInstallBootMan(Disk(0)), 0u);
  Finish();
  EXPECT_EQ(Sectors(image, 0, 1), former);
}

struct Refusal {
  const char* name;
  uint32_t expected;
};

// Images and disks the installer must not lay anything from or onto: the
// answer, and not one write.
TEST_F(BootManInstaller, RefusesBeforeAnyWrite) {
  const Refusal cases[] = {
      {"mbr.com shorter than a sector", JRV_E_READ_FILE},
      {"mbr.com without a boot signature", JRV_E_READ_FILE},
      {"boot.com one byte too long", JRV_E_READ_FILE},
      {"no mbr.com", JRV_E_FILE_IO},
      {"relative host path", JRV_E_FILE_IO},
      {"gpt disk with a hybrid mbr", JRV_E_DISK_NOT_VALID},
      {"gpt disk", JRV_E_DISK_NOT_VALID},
      {"partition inside the track", JRV_E_DISK_NOT_VALID},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    std::string image = MakeMbr();
    MakeImages(name == "mbr.com shorter than a sector" ? 511 : 600,
               name == "boot.com one byte too long" ? 20481 : 20480);
    BootManInstall install = Install();
    if (name == "mbr.com without a boot signature")
      WriteFile(MbrCom(), vxtest::PatternBytes(512, 1));
    if (name == "no mbr.com") Sh("rm -f '" + MbrCom() + "'");
    if (name == "relative host path") install.mbrPath = "mbr.com";
    if (name.rfind("gpt disk", 0) == 0) {
      int st = 0;
      std::string command = "sgdisk -Z '" + image +
                            "' >/dev/null; sgdisk -a 8 -o -n 1:40:+20M -t 1:ef00 -n "
                            "2:0:+20M -t 2:af00 -n 3:0:0 -t 3:0700 ";
      if (name != "gpt disk") command += "-h 3 ";
      command += "'" + image + "'";
      const std::string out = Sh(command, &st);
      ASSERT_EQ(st, 0) << out;
    }
    if (name == "partition inside the track") {
      int st = 0;
      Sh("printf 'label: dos\\nstart=40, size=40960, type=7\\n' | sfdisk -q --no-reread "
         "--no-tell-kernel '" +
             image + "'",
         &st);
      ASSERT_EQ(st, 0);
    }
    const Bytes before = Sectors(image, 0, 64);
    writeLog_.clear();
    ScanForWriting({image});
    EXPECT_EQ(InstallBootManager(install, Disk(0)), c.expected);
    if (name.rfind("gpt", 0) == 0 || name == "partition inside the track") {
      EXPECT_EQ(InstallMbrCom(nullptr, MbrCom().c_str(), Disk(0), 1, 0), c.expected);
      EXPECT_EQ(InstallBootCom(nullptr, BootCom().c_str(), Disk(0), nullptr), c.expected);
      EXPECT_EQ(InitBootMan(Disk(0)), c.expected);
    }
    Finish();
    EXPECT_TRUE(writeLog_.empty());
    EXPECT_EQ(Sectors(image, 0, 64), before);
    std::string text;
    if (name.rfind("gpt", 0) == 0) {
      EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
    }
  }
}

TEST_F(BootManInstaller, OptionsRoundTripAndNeedTheBootManager) {
  const std::string image = MakeMbr();
  MakeImages();
  ScanForWriting({image});
  _BOOTMANAGER_OPTIONS o{};
  EXPECT_EQ(GetBootManOptions(Disk(0), &o), JRV_E_BOOTMAN_MISSING);
  EXPECT_EQ(SetBootManOptions(Disk(0), &o), JRV_E_BOOTMAN_MISSING);
  EXPECT_EQ(UnInstallBootMan(Disk(0)), JRV_E_BOOTMAN_MISSING);
  ASSERT_EQ(InstallBootManager(Install(), Disk(0)), 0u);

  o.Opt0002 = BM_OPTION_SET;
  o.Opt0020 = BM_OPTION_CLEAR;
  o.StartMode = 0x12345;
  o.MbrWord416 = 0xA1B2C3D4;
  o.MbrWord420 = 0x01020304;
  o.AltParams.AltSec = 3641;
  o.AltParams.AltShift = 3;
  o.AltParams.AltKey = 0x86;
  std::strcpy(o.AltParams.AltMes, "hello");
  ASSERT_EQ(SetBootManOptions(Disk(0), &o), 0u);
  _BOOTMANAGER_OPTIONS r{};
  ASSERT_EQ(GetBootManOptions(Disk(0), &r), 0u);
  Finish();
  EXPECT_EQ(uint32_t{r.StartMode}, 0x2345u);
  EXPECT_EQ(int32_t{r.Opt0002}, BM_OPTION_SET);
  EXPECT_EQ(int32_t{r.Opt0020}, BM_OPTION_CLEAR);
  EXPECT_EQ(int32_t{r.Opt0010}, BM_OPTION_CLEAR);
  EXPECT_EQ(uint32_t{r.MbrWord416}, 0xA1B2C3D4u);
  EXPECT_EQ(uint32_t{r.MbrWord420}, 0x01020304u);
  EXPECT_EQ(uint16_t{r.AltParams.AltSec}, (3641u * 18u % 65536u) / 18u);
  EXPECT_EQ(r.AltParams.AltKey, 0x86);
  EXPECT_STREQ(r.AltParams.AltMes, "hello");
  EXPECT_TRUE(HasBootManager(Sectors(image, 0, 1).data()));
  std::string text;
  EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
}

TEST_F(BootManInstaller, AProgramWithoutTheMarkerLeavesTheCallersAlternateFields) {
  const std::string image = MakeMbr();
  MakeImages(600, 20480, false);
  __BOOTMAN_ALT_PARAMS alt{};
  alt.AltSec = 9;
  ScanForWriting({image});
  ASSERT_EQ(InstallBootManager(Install(&alt), Disk(0)), 0u);
  _BOOTMANAGER_OPTIONS r{};
  r.AltParams.AltSec = 77;
  std::strcpy(r.AltParams.AltMes, "mine");
  ASSERT_EQ(GetBootManOptions(Disk(0), &r), 0u);
  Finish();
  EXPECT_EQ(Sectors(image, 2, 40), ReadAt(BootCom(), 0, 20480));
  EXPECT_EQ(uint16_t{r.AltParams.AltSec}, 77);
  EXPECT_STREQ(r.AltParams.AltMes, "mine");
}

// With 4,096-byte sectors the areas keep their first sectors and shrink
// to the sectors that hold them: the program 5, each block 1.
TEST_F(BootManInstaller, OnADiskWith4096ByteSectorsTheAreasKeepTheirFirstSectors) {
  std::string image = dir_ / "4k.img";
  Sh("rm -f '" + image + "'");
  image = Image("4k.img", 64ull << 20);
  int st = 0;
  const std::string out =
      Sh("printf 'label: dos\\nlabel-id: 0x0badcafe\\nstart=256, size=4096, type=7\\n' | sfdisk -q "
         "--no-reread --no-tell-kernel '" +
             image + "'",
         &st);
  // The entries count in 4,096-byte sectors once the disk reports them.
  ASSERT_EQ(st, 0) << out;
  ASSERT_TRUE(compat::disks::testhooks::SetBlockSize(image, 4096));
  MakeImages(600, 20480);
  const Bytes former = ReadAt(image, 0, 4096);
  const Bytes gap = vxtest::PatternBytes(4096, 8);
  WriteAt(image, 7 * 4096, gap);
  ScanForWriting({image});
  ASSERT_EQ(Disk(0)->GetSectorSize(), 4096u);
  ASSERT_EQ(InstallBootManager(Install(), Disk(0)), 0u);
  _BOOTMANAGER_OPTIONS r{};
  EXPECT_EQ(GetBootManOptions(Disk(0), &r), 0u);
  Finish();
  compat::disks::testhooks::ClearAll();
  EXPECT_EQ(ReadAt(image, 4096, 4096), former) << "the whole former sector 0 in sector 1";
  EXPECT_EQ(ReadAt(image, 2 * 4096, 20480), ReadAt(BootCom(), 0, 20480));
  EXPECT_EQ(ReadAt(image, 7 * 4096, 4096), gap) << "sector 7 lies behind the program";
  EXPECT_EQ(le::u32(ReadAt(image, 58 * 4096, 4).data()), kStateMagic);
  EXPECT_EQ(le::u32(ReadAt(image, 60 * 4096, 4).data()), kWorkMagic);
  EXPECT_EQ(ReadAt(image, 60 * 4096 + 4, 4092), Bytes(4092, 0));
  EXPECT_TRUE(HasBootManager(ReadAt(image, 0, 512).data()));
}

enum class Op { Install, Uninstall, Options };

// Cut after each write: the disk starts either as before (its own code in
// sector 0) or as after (the whole boot manager); the table tools find
// the table as it was; the same call run again finishes the work.
TEST_F(BootManInstaller, EveryWriteCutLeavesADiskThatStartsAsBeforeOrAfter) {
  for (const Op op : {Op::Install, Op::Uninstall, Op::Options}) {
    for (int64_t cut = 0;; ++cut) {
      SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << ", cut after " << cut);
      const std::string image = MakeMbr();
      MakeImages();
      const Bytes former = Sectors(image, 0, 1);
      const Bytes bootCom = ReadAt(BootCom(), 0, 12000);
      const std::string table = vxcommit::Dump(image);
      if (op != Op::Install) {
        ScanForWriting({image});
        ASSERT_EQ(InstallBootManager(Install(), Disk(0)), 0u);
        Finish();
      }
      _BOOTMANAGER_OPTIONS o{};
      o.Opt0040 = BM_OPTION_SET;
      o.StartMode = 2;
      o.AltParams.AltSec = 4;
      auto run = [&]() -> uint32_t {
        switch (op) {
          case Op::Install:
            return InstallBootManager(Install(), Disk(0));
          case Op::Uninstall:
            return UnInstallBootMan(Disk(0));
          case Op::Options:
            return SetBootManOptions(Disk(0), &o);
        }
        return 0;
      };
      ScanForWriting({image}, cut);
      const uint32_t rc = run();
      Finish();

      EXPECT_EQ(vxcommit::Dump(image), table);
      std::string text;
      EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
      const Bytes zero = Sectors(image, 0, 1);
      if (zero == former) {
        SUCCEED();
      } else {
        ExpectInstalled(image, former, bootCom);
      }

      // The user, told the call failed, runs it again.
      ScanForWriting({image});
      if (rc != 0) {
        ASSERT_EQ(run(), 0u);
      }
      _BOOTMANAGER_OPTIONS r{};
      const uint32_t read = GetBootManOptions(Disk(0), &r);
      Finish();
      if (op == Op::Uninstall) {
        EXPECT_EQ(Sectors(image, 0, 1), former);
      } else {
        ExpectInstalled(image, former, bootCom);
        ASSERT_EQ(read, 0u);
        if (op == Op::Options) {
          EXPECT_EQ(int32_t{r.Opt0040}, BM_OPTION_SET);
          EXPECT_EQ(uint32_t{r.StartMode}, 2u);
          EXPECT_EQ(uint16_t{r.AltParams.AltSec}, 4);
        }
      }
      if (rc == 0) break;
      ASSERT_LT(cut, 10);
    }
  }
}

}  // namespace
