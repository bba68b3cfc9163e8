// SPDX-License-Identifier: GPL-2.0-or-later
// The boot corrections a host asks for after a copy or a move (EFI boot
// files, firmware entries, boot.ini, boot stores) and the BitLocker
// unlock, as a host asks them: how each finds its disk or partition and
// refuses what it cannot find, that a step queues them without touching
// a disk, and the boot.ini repair on an XP-like FAT volume, also cut
// after each of its writes. The outside tools judge the disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/model/xpimage_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"

namespace bootfix_test {

namespace {

using vxscan::Sh;

constexpr uint32_t kMigrate = Code(ActCode::correctGptUefiBoot), kNvramSet = 29,
                   kNvramAdd = Code(ActCode::addUefiBootItem), kUnlock = 192,
                   kBootIni = Code(ActCode::correctBootIni), kBcd = 540,
                   kApply = Code(ActCode::applyStep);
constexpr uint32_t kDiskInfoBytes = sizeof(_DISK_INFO), kTwoDisksBytes = 345, kUnlockBytes = 164;

// The block of a code naming `first` (and, for 33, `second`); the
// identifiers are bytes that name nothing.
std::vector<uint8_t> BlockOf(uint32_t code, uint64_t first, uint64_t second = 0) {
  const uint32_t length = code == kNvramAdd ? kTwoDisksBytes
                          : code == kUnlock ? kUnlockBytes
                                            : kDiskInfoBytes;
  std::vector<uint8_t> b(length, 0);
  const uint32_t at = length == kDiskInfoBytes ? 4 : 0;
  std::memset(b.data() + at + 8, 0xEE, sizeof(ObjID_tag));
  blockfield::Put<uint64_t>(b.data(), at, first);
  if (code == kNvramAdd) {
    std::memset(b.data() + 172, 0xEE, sizeof(ObjID_tag));
    blockfield::Put<uint64_t>(b.data(), 164, second);
  }
  return b;
}

// A GPT disk, the same with a hybrid MBR, and an MBR disk with logical
// partitions; none holds a Windows, so no correction has anything to do.
std::string MakeGpt(const std::string& image, bool hybrid) {
  int st = 0;
  std::string out = Sh("truncate -s 32M '" + image +
                           "' && sgdisk -n 1:2048:+8M -t 1:0700 -n 2:0:+8M -t 2:8300 '" + image +
                           "' >/dev/null" + (hybrid ? " && sgdisk -h 1 '" + image + "'" : ""),
                       &st);
  return st == 0 ? "" : out;
}

class BootFix : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    images_ = {work_ / "gpt.img", work_ / "hybrid.img", work_ / "mbr.img"};
    ASSERT_EQ(MakeGpt(images_[0], false), "");
    ASSERT_EQ(MakeGpt(images_[1], true), "");
    ASSERT_EQ(vxstub::MakeLogicalsDisk(images_[2]), "");
    for (const std::string& i : images_) before_.push_back(vxtest::FileDigest(i));
    ASSERT_EQ(Start(images_[0] + ":" + images_[1] + ":" + images_[2]), 0u);
  }

  uint32_t Act(uint64_t man, uint32_t code, std::vector<uint8_t>& b) {
    return stubAct(man, code, b.data(), static_cast<uint32_t>(b.size()));
  }

  // The disks are as the test made them, and sound for the tools.
  void ExpectUntouched() {
    stubDone();
    for (size_t i = 0; i < images_.size(); ++i)
      EXPECT_EQ(vxtest::FileDigest(images_[i]), before_[i]) << images_[i];
    std::string text;
    EXPECT_TRUE(vxcommit::SgdiskClean(images_[0], &text)) << text;
    EXPECT_TRUE(vxcommit::SgdiskClean(images_[1], &text)) << text;
    EXPECT_TRUE(vxcommit::SfdiskClean(images_[2], &text)) << text;
  }

  std::vector<std::string> images_, before_;
};

TEST_F(BootFix, EachFindsItsObjectOrRefusesTheBlock) {
  // The handles of the step's own model: those of the engine's model are
  // foreign in the step and resolve to nothing there.
  const uint64_t step = OpenStep();
  const uint64_t gpt = Disk(0, step), mbr = Disk(2, step);
  const uint64_t part = PartAt(mbr, 2048, step);
  ASSERT_NE(part, 0u);
  constexpr uint64_t kStale = 0xFFFFFFF0;
  const struct {
    const char* name;
    uint32_t code;
    uint64_t first, second;
    uint32_t rc;
  } cases[] = {
      // The checked form: a handle that names nothing is looked up by its
      // identifier, which names nothing either.
      {"27, nothing named", kMigrate, kStale, 0, JRV_E_BAD_OBJECT_TYPE},
      {"33, no source", kNvramAdd, 0, gpt, JRV_E_BAD_OBJECT_TYPE},
      {"33, no target", kNvramAdd, gpt, kStale, JRV_E_BAD_OBJECT_TYPE},
      {"192, no partition", kUnlock, kStale, 0, JRV_E_BAD_OBJECT_TYPE},
      {"192, a disk is no partition", kUnlock, gpt, 0, JRV_E_BAD_OBJECT_TYPE},
      // No platform support: the partition says so, also in a step.
      {"192, a partition", kUnlock, part, 0, JRV_E_NOT_IMPLEMENTED},
      // A disk must be given; a handle that names none is no disk.
      {"539, nothing named", kBootIni, 0, 0, JRV_E_DISK_NOT_VALID},
      {"539, a stale handle", kBootIni, kStale, 0, JRV_E_DISK_NOT_VALID},
      {"539, a partition", kBootIni, part, 0, JRV_E_DISK_NOT_VALID},
      // Without a disk the correction covers every disk; a stale handle
      // is refused rather than widened to all of them.
      {"29, no disk", kNvramSet, 0, 0, JRV_OK},
      {"29, a stale handle", kNvramSet, kStale, 0, JRV_E_DISK_NOT_VALID},
      {"540, no disk", kBcd, 0, 0, JRV_OK},
      {"540, a stale handle", kBcd, kStale, 0, JRV_E_DISK_NOT_VALID},
      {"540, a partition", kBcd, part, 0, JRV_E_DISK_NOT_VALID},
      {"540, the engine's disk in the step", kBcd, Disk(0), 0, JRV_E_DISK_NOT_VALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = BlockOf(c.code, c.first, c.second);
    EXPECT_EQ(Act(step, c.code, b), c.rc);
  }
  for (uint32_t code : {kMigrate, kNvramSet, kNvramAdd, kUnlock, kBootIni, kBcd}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(stubAct(0, code, nullptr, 0), JRV_E_BAD_PARAMETER);
    std::vector<uint8_t> b = BlockOf(code, gpt, gpt);
    b.pop_back();
    EXPECT_EQ(Act(0, code, b), JRV_E_PARAM_TOO_SMALL);
  }
  ExpectUntouched();
}

// Queued in a step, every correction checks its disk and returns 0
// without work; applied, on disks that hold no Windows, it writes nothing
// either, whichever direction the EFI fix takes for the disk's style. The
// firmware entry of a copied disk reports that these disks have no EFI
// system partition to hold it.
TEST_F(BootFix, AStepQueuesTheCorrectionsAndTheDisksStaySound) {
  const uint64_t step = OpenStep();
  const uint64_t disks[] = {Disk(0, step), Disk(1, step), Disk(2, step)};
  for (uint64_t disk : disks) {
    ASSERT_NE(disk, 0u);
    for (uint32_t code : {kMigrate, kNvramSet, kBootIni, kBcd}) {
      SCOPED_TRACE(code);
      std::vector<uint8_t> b = BlockOf(code, disk);
      EXPECT_EQ(Act(step, code, b), JRV_OK);
    }
  }
  for (size_t i = 0; i < images_.size(); ++i)
    EXPECT_EQ(vxtest::FileDigest(images_[i]), before_[i]) << "queued only: " << images_[i];
  EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);

  const uint64_t second = OpenStep();
  std::vector<uint8_t> add = BlockOf(kNvramAdd, Disk(0, second), Disk(1, second));
  EXPECT_EQ(Act(second, kNvramAdd, add), JRV_OK);
  EXPECT_EQ(stubAct(second, kApply, nullptr, 0), JRV_E_DISK_NOT_VALID);
  ExpectUntouched();
}

// The EFI boot files after a change of style, on a disk whose active
// partition holds a Windows 7 (x64) that started through the firmware: a
// disk that starts through the BIOS (MBR, or GPT keeping a hybrid MBR)
// gets the BIOS boot manager's store beside it ("/Boot" from the EFI boot
// folder); a pure GPT disk keeps starting through the firmware and is
// left as it is.
TEST_F(BootFix, TheEfiFixTakesTheDirectionOfTheDisksStyle) {
  VX_NEED_TOOLS("ntfscat", "ntfsfix", "python3", "hivexregedit", "x86_64-w64-mingw32-windres");
  stubDone();
  vxxp::XpImageOptions options;
  options.version = "6.1.7601.17514";
  options.x64 = true;
  options.root = "Windows";
  options.driverCache = false;
  options.extraFiles = {{"bootmgr", "fixture boot manager"},
                        {"EFI/Microsoft/Boot/BCD", "fixture store"}};
  vxxp::XpImage mbr;
  ASSERT_EQ(vxxp::MakeXpImage(work_.path(), options, &mbr), "");
  const std::string volume = work_ / "win7.vol";
  vxxp::ExtractVolume(mbr, volume);
  // The same volume at 1 MiB of a GPT disk behind an EFI system partition
  // at sector 40, with or without a hybrid MBR whose entry of the volume
  // (the second, behind the protective one) is active.
  auto gpt = [&](const std::string& name, bool hybrid) {
    vxxp::XpImage image = mbr;
    image.disk = work_ / name;
    image.startSector = 2048;
    const uint64_t last = 2048 + image.volumeBytes / 512 - 1;
    int st = 0;
    const std::string out =
        Sh("truncate -s 32M '" + image.disk + "' && sgdisk -a 8 -n 1:40:2047 -t 1:EF00 -n 2:2048:" +
               std::to_string(last) + " -t 2:0700 '" + image.disk + "' >/dev/null" +
               (hybrid ? " && sgdisk -h 2 '" + image.disk +
                             "' >/dev/null && printf '\\200' | dd of='" + image.disk +
                             "' bs=1 seek=462 conv=notrunc status=none"
                       : std::string()) +
               " && dd if='" + volume + "' of='" + image.disk +
               "' bs=512 seek=2048 conv=notrunc,sparse status=none",
           &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  };
  const struct {
    const char* name;
    vxxp::XpImage image;
    bool bios;
  } cases[] = {
      {"MBR", mbr, true},
      {"GPT with a hybrid MBR", gpt("win7-hybrid.img", true), true},
      {"GPT", gpt("win7-gpt.img", false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = vxtest::FileDigest(c.image.disk);
    ASSERT_EQ(Start(c.image.disk), 0u);
    const uint64_t step = OpenStep();
    std::vector<uint8_t> b = BlockOf(kMigrate, Disk(0, step));
    EXPECT_EQ(Act(step, kMigrate, b), JRV_OK);
    EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    stubDone();
    int st = 0;
    const std::string store = vxxp::XpCat(c.image, "Boot/BCD", &st);
    std::string text;
    if (c.bios) {
      EXPECT_EQ(store, "fixture store");
      vxxp::ExtractVolume(c.image, volume + ".check");
      EXPECT_EQ(vxtest::RunCommand("ntfsfix -n '" + volume + ".check' >/dev/null"), 0);
    } else {
      EXPECT_NE(st, 0) << "the firmware's disk got a BIOS store";
      EXPECT_EQ(vxtest::FileDigest(c.image.disk), before);
    }
    if (c.image.startSector == 2048) {
      EXPECT_TRUE(vxcommit::SgdiskClean(c.image.disk, &text)) << text;
    } else {
      EXPECT_TRUE(vxcommit::SfdiskClean(c.image.disk, &text)) << text;
    }
  }
}

const std::string kBrokenIni =
    "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
    "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"Microsoft Windows XP "
    "Professional\" /noexecute=optin /fastdetect\r\n";
const std::string kRepairedIni =
    "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
    "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft WinXP (on "
    "Volume 1)\" /noexecute=optin /fastdetect\r\n";

// The XP-like disk on FAT whose boot.ini names the partition after the
// Windows one, as after a partition in front of it was deleted.
std::string MakeBrokenXp(const std::string& dir, vxxp::XpImage* image) {
  vxxp::XpImageOptions options;
  options.fat = true;
  options.driverCache = false;
  options.extraFiles = {{"boot.ini", kBrokenIni}};
  return vxxp::MakeXpImage(dir, options, image);
}

std::string Fsck(const vxxp::XpImage& image, int* status) {
  const std::string vol = image.disk + ".vol";
  vxxp::ExtractVolume(image, vol);
  std::string out = Sh("fsck.fat -n '" + vol + "' 2>&1", status);
  Sh("rm -f '" + vol + "'");
  return out;
}

// What fsck.fat -n finds wrong beyond what a cut inside one of the FAT
// driver's own file operations leaves: a cluster allocated before its
// directory entry was written (leaked, nothing lost), or the second FAT
// copy behind the first. Empty when the volume is sound.
std::string FsckDamage(const vxxp::XpImage& image) {
  int st = 0;
  std::istringstream said(Fsck(image, &st));
  std::string damage;
  for (std::string line; std::getline(said, line);) {
    const bool benign =
        line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind("Reclaimed ", 0) == 0 ||
        line == "FATs differ but appear to be intact." || line == "  Using first FAT." ||
        line == "Leaving filesystem unchanged." || line.find(" files, ") != std::string::npos;
    if (!benign) damage += line + "\n";
  }
  return st == 0 || st == 1 ? damage : "fsck.fat exited " + std::to_string(st) + "\n" + damage;
}

class BootIniAction : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mtype", "mcopy", "fsck.fat", "python3", "hivexregedit",
                  "x86_64-w64-mingw32-windres");
    ASSERT_EQ(MakeBrokenXp(work_.path(), &image_), "");
  }
  vxxp::XpImage image_;
};

TEST_F(BootIniAction, AQueuedRepairWaitsAndTheAppliedOnePointsBootIniAtTheWindows) {
  ASSERT_EQ(vxxp::XpCat(image_, "boot.ini"), kBrokenIni);
  const std::string before = vxtest::FileDigest(image_.disk);
  ASSERT_EQ(Start(image_.disk), 0u);
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b = BlockOf(kBootIni, Disk(0, step));
  EXPECT_EQ(stubAct(step, kBootIni, b.data(), static_cast<uint32_t>(b.size())), 0u);
  EXPECT_EQ(vxtest::FileDigest(image_.disk), before) << "a queued repair writes nothing";
  EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();
  EXPECT_EQ(vxxp::XpCat(image_, "boot.ini"), kRepairedIni);
  int st = 0;
  EXPECT_EQ(vxxp::XpCat(image_, "BOOTINI.NEW", &st), "");
  EXPECT_NE(st, 0) << "no leftover of the write-back";
  const std::string said = Fsck(image_, &st);
  EXPECT_EQ(st, 0) << said;
}

// The repair on the real disk cut after each of its writes (nothing from
// the k-th write on reaches the disk), then run again as a user would:
// boot.ini reads as the old or the new text (or the new one waits under
// its temporary name), the second run leaves the new text and no
// leftover, and the volume has lost nothing.
class BootIniCut : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mtype", "mcopy", "fsck.fat", "python3", "hivexregedit",
                  "x86_64-w64-mingw32-windres");
    ASSERT_EQ(MakeBrokenXp(dir_.path(), &image_), "");
    pristine_ = dir_ / "pristine.img";
    ASSERT_EQ(Sh("cp --sparse=always '" + image_.disk + "' '" + pristine_ + "'; echo $?"), "0\n");
  }

  // Runs the repair with the writes cut after `left` (-1: none); the
  // writes it made.
  size_t Run(int64_t left) {
    writeLog_.clear();
    ScanForWriting({image_.disk}, left);
    std::vector<uint8_t> b = BlockOf(kBootIni, HandleOf(Disk(0)));
    EXPECT_EQ(actdispatch::FindHandler(kBootIni)(man_, b.data(), static_cast<uint32_t>(b.size()),
                                                 nullptr),
              0u);
    const size_t writes = writeLog_.size();
    Finish();
    return writes;
  }

  void Points(bool every) {
    const size_t total = Run(-1);
    ASSERT_EQ(vxxp::XpCat(image_, "boot.ini"), kRepairedIni);
    ASSERT_GT(total, 1u);
    std::vector<size_t> points;
    for (size_t k = 0; k < total; k += every ? 1 : std::max<size_t>(1, total / 4))
      points.push_back(k);
    for (size_t k : points) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      ASSERT_EQ(Sh("cp --sparse=always '" + pristine_ + "' '" + image_.disk + "'; echo $?"), "0\n");
      Run(static_cast<int64_t>(k));
      int st = 0;
      const std::string now = vxxp::XpCat(image_, "boot.ini", &st);
      EXPECT_TRUE(now == kBrokenIni || now == kRepairedIni ||
                  (st != 0 && vxxp::XpCat(image_, "BOOTINI.NEW") == kRepairedIni))
          << now;
      Run(-1);
      EXPECT_EQ(vxxp::XpCat(image_, "boot.ini"), kRepairedIni);
      vxxp::XpCat(image_, "BOOTINI.NEW", &st);
      EXPECT_NE(st, 0) << "a leftover after the second run";
      EXPECT_EQ(FsckDamage(image_), "");
    }
  }

  vxxp::XpImage image_;
  std::string pristine_;
};

TEST_F(BootIniCut, ACutAtSampledWritesEndsRepairedWhenRunAgain) { Points(false); }
TEST_F(BootIniCut, ACutAtEveryWriteEndsRepairedWhenRunAgain) { Points(true); }

}  // namespace

}  // namespace bootfix_test
