// SPDX-License-Identifier: GPL-2.0-or-later
// Action 833 of a disk that lvm2 made a physical volume of, with one
// logical volume holding a FAT file system: the copy takes the dynamic
// path, the container's volume is paired with the source's by the LVM
// volume UUID, and the container carries the group as lvm2 reads it
// (the same volume UUID, vgck clean) over a volume whose files read back;
// restored onto a blank disk, the disk carries the same again.
// lvm2 needs a block device to write its metadata: the disk is made on a
// loop device, then the engine reads the image file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/restartquestion.h"
#include "engine/stub1/services/hostcallbacks.h"
#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdbackuplvm_test {
namespace {

using namespace vdrestoretest;

constexpr uint64_t kExtentSectors = 8192;       // 4 MiB extents
constexpr uint64_t kVolumeSectors = 24 * 2048;  // the logical volume, 24 MiB
// The crash test's child run: the folder of the parent's archive and
// target.
constexpr char kChildDir[] = "VX_VDLVMCUT_DIR";

// The last word of lvm2's answer (warnings come first).
std::string LastWord(const std::string& out) {
  std::istringstream words(out);
  std::string word, kept;
  while (words >> word) kept = word;
  return kept;
}

class VdBackupLvm : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("pvcreate", "vgcreate", "lvcreate", "lvs", "pvs", "vgck", "losetup", "mtype");
    if (IsSkipped()) return;
    if (::geteuid() != 0) VX_MISSING() << "lvm2 needs root and a loop device";
  }
  void TearDown() override {
    for (const std::string& loop : loops_) vxtest::RunCommand("losetup -d " + ShellQuote(loop));
    RestoreTest::TearDown();
  }

  // A loop device over the image; "" when none can be had.
  std::string Loop(const std::string& image) {
    int status = 0;
    const std::string out = vxtest::RunShell("losetup -f --show " + ShellQuote(image), &status);
    std::string dev = LastWord(out);
    if (status != 0 || dev.rfind("/dev/loop", 0) != 0) return {};
    loops_.push_back(dev);
    return dev;
  }
  void Unloop(const std::string& dev) {
    vxtest::RunCommand("losetup -d " + ShellQuote(dev));
    std::erase(loops_, dev);
  }

  // An lvm2 command with a configuration that sees only `dev`: no
  // device-mapper, no udev, no locking, no backups in the host's folders.
  std::string Lvm(const std::string& dev, const std::string& command, int* status = nullptr) {
    const std::string conf = F("lvm");
    vxtest::RunShell("mkdir -p " + ShellQuote(conf));
    const std::string filter = "\"a|^" + dev + "$|\",\"r|.*|\"";
    Shell("printf '%s\\n' " +
          ShellQuote("devices { filter=[" + filter + "] global_filter=[" + filter +
                     "] obtain_device_list_from_udev=0 external_device_info_source=\"none\" "
                     "scan=[\"/dev\"] }") +
          " " + ShellQuote("global { use_lvmetad=0 event_activation=0 }") + " " +
          ShellQuote("activation { udev_sync=0 udev_rules=0 monitoring=0 }") + " " +
          ShellQuote("backup { backup=0 archive=0 }") + " > " + ShellQuote(conf + "/lvm.conf"));
    int st = 0;
    std::string out =
        vxtest::RunShell("LVM_SYSTEM_DIR=" + ShellQuote(conf) + " LVM_SUPPRESS_FD_WARNINGS=1 " +
                             command + " --driverloaded n --nolocking 2>&1",
                         &st);
    if (status) *status = st;
    return out;
  }

  // The logical volume's first sector on its disk, by pvs and lvs.
  uint64_t VolumeStart(const std::string& dev, const std::string& group) {
    const std::string peStart =
        LastWord(Lvm(dev, "pvs --noheadings --units s --nosuffix -o pe_start " + dev));
    const std::string ranges =
        LastWord(Lvm(dev, "lvs --noheadings --segments -o seg_pe_ranges " + group + "/data"));
    const size_t colon = ranges.rfind(':'), dash = ranges.rfind('-');
    if (peStart.empty() || colon == std::string::npos || dash == std::string::npos) return 0;
    return std::stoull(peStart) +
           std::stoull(ranges.substr(colon + 1, dash - colon - 1)) * kExtentSectors;
  }

  // A sound FAT at start holding the test's files.
  void ExpectVolume(const std::string& image, uint64_t start, uint64_t sectors,
                    const std::string& files) {
    EXPECT_EQ(FsckFat(image, start, sectors), 0);
    for (const char* f : kFatFiles)
      EXPECT_EQ(Shell("mtype -i " + ShellQuote(image) + "@@" + std::to_string(start * 512) +
                      " ::" + f + " | sha256sum"),
                Shell("sha256sum < " + ShellQuote(files + "/" + f)))
          << f;
  }

  // What BuildArchive made in its folder.
  struct LvmArchive {
    std::string files, source, index, group, lvUuid, log;
    uint64_t start = 0;
  };

  // In dir: the test's files, an LVM2 disk holding a FAT volume with them
  // (source), and its archive made by 833 into VMDK. Fails the test on
  // the way; leaves it skipped without a loop device.
  void BuildArchive(const std::string& dir, LvmArchive* a) {
    a->files = dir + "/files";
    Shell(MakeFiles(a->files));
    a->source = dir + "/lvm.img";
    Shell("truncate -s 64M " + ShellQuote(a->source));
    a->group = "vx" + std::to_string(::getpid()) + "bk";
    const std::string dev = Loop(a->source);
    if (dev.empty()) {
      VX_MISSING() << "no loop device";
      return;
    }
    int st = 0;
    std::string out = Lvm(dev, "pvcreate -q " + dev, &st);
    ASSERT_EQ(st, 0) << out;
    out = Lvm(dev, "vgcreate -q -s 4m " + a->group + " " + dev, &st);
    ASSERT_EQ(st, 0) << out;
    out = Lvm(dev, "lvcreate -q -an -Zn -L 24m -n data " + a->group, &st);
    ASSERT_EQ(st, 0) << out;
    a->lvUuid = LastWord(Lvm(dev, "lvs --noheadings -o lv_uuid " + a->group + "/data"));
    a->start = VolumeStart(dev, a->group);
    Unloop(dev);
    ASSERT_NE(a->start, 0u);
    ASSERT_EQ(a->lvUuid.size(), 38u) << a->lvUuid;
    Shell(PutFat(a->source, a->files, a->start, kVolumeSectors, "LVMDATA", true));

    const std::string folder = dir + "/arcs";
    Shell("mkdir -p " + ShellQuote(folder));
    a->index = folder + "/Lvm/Lvm.qfi";
    ASSERT_EQ(Start(a->source), 0u);
    auto request = Request(folder, "Lvm", VD_CONTAINER_VMDK, {Disk(0)});
    const uint64_t step = OpenStep();
    uint32_t rc = stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size()));
    if (rc == 0) rc = stubAct(step, kApply, nullptr, 0);
    stubDone();
    a->log = Shell("cat " + ShellQuote(work_.path()) + "/zid*");
    ASSERT_EQ(rc, 0u) << a->log;
  }

  // A disk as lvm2 and the FAT tools judge it: the archive's group and
  // volume where the source had them, the volume sound with the files.
  void ExpectLvmDisk(const std::string& image, const LvmArchive& a) {
    const std::string dev = Loop(image);
    ASSERT_FALSE(dev.empty());
    EXPECT_EQ(LastWord(Lvm(dev, "lvs --noheadings -o lv_uuid " + a.group + "/data")), a.lvUuid);
    int st = 0;
    const std::string out = Lvm(dev, "vgck " + a.group, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(VolumeStart(dev, a.group), a.start);
    Unloop(dev);
    ExpectVolume(image, a.start, kVolumeSectors, a.files);
  }

  std::vector<std::string> loops_;
};

TEST_F(VdBackupLvm, AnLvmDiskIsCopiedVolumeByVolumeIntoItsContainerAndBack) {
  LvmArchive a;
  BuildArchive(work_.path(), &a);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_NE(a.log.find("Prepare to copy dynamic lvm mbr disk 0"), std::string::npos) << a.log;
  EXPECT_NE(a.log.find("Dynamic disks structure compare ... Ok (1 volumes to copy)"),
            std::string::npos)
      << a.log;
  EXPECT_NE(a.log.find("Copy lvm volume"), std::string::npos) << a.log;

  // The container as lvm2 reads it, and the volume in it.
  const std::string container = F("arcs/Lvm/hdd-0.vmdk");
  EXPECT_EQ(vxtest::RunCommand("qemu-img check -q -f vmdk " + ShellQuote(container)), 0);
  const std::string raw = F("c.raw");
  Shell("qemu-img convert -f vmdk -O raw " + ShellQuote(container) + " " + ShellQuote(raw));
  ExpectLvmDisk(raw, a);

  // Restored by 835 onto a blank disk of the same size.
  const std::string target = Blank("target.img", 64 << 20);
  ASSERT_EQ(Start(target), 0u);
  auto restore = RestoreRequest(a.index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
  const uint32_t restored = PlanAndApply(restore);
  stubDone();
  ASSERT_EQ(restored, 0u) << Shell("cat " + ShellQuote(work_.path()) + "/zid*");
  ExpectLvmDisk(target, a);
}

// The restore of the LVM archive onto a blank disk, cut as a power cut
// would cut it at sampled writes to the disk: the next start reports the
// unfinished restore, and the restore run again leaves the disk as an
// uncut one (lvm2 reads the group, the volume holds the files).
class VdBackupLvmCut : public VdBackupLvm {
 protected:
  // The parent's folder in a child run, else the test's own.
  std::string Dir() const {
    const char* child = std::getenv(kChildDir);
    return child ? std::string(child) : dir_.path();
  }
  std::string Target() const { return Dir() + "/target.img"; }
  void FreshTarget() {
    Shell("rm -f " + ShellQuote(Target()) + " && truncate -s 64M " + ShellQuote(Target()));
  }
  // Every run, the cut child's too, works in one folder: the engine keeps
  // the marks of restores under way in its working folder.
  void WorkIn(const std::string& folder) {
    inWork_.reset();
    inWork_ = std::make_unique<vxtest::InFolder>(folder);
    ASSERT_TRUE(inWork_->ok());
  }
  uint32_t Restore(const std::string& index) {
    if (uint32_t rc = Start(Target())) return rc;
    auto request = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
    const uint32_t rc = PlanAndApply(request);
    stubDone();
    return rc;
  }
  // Started again with a host that answers question 4; how often it was
  // asked.
  int StartAgain() {
    return StartAnsweringRestart([this] { return Start(Target()); });
  }
  int RunChild(const std::string& mode, uint64_t at) {
    const std::string command =
        std::string(kChildDir) + "=" + ShellQuote(dir_.path()) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(Target()) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) +
        " VX_CRASH_REPORT=" + ShellQuote(dir_.path() + "/writes") + " " + ShellQuote(self_) +
        " --gtest_filter=VdBackupLvmCut.ChildRunOfTheCut >" +
        ShellQuote(dir_.path() + "/child.log") + " 2>&1";
    return std::system(command.c_str());
  }

  vxtest::TempDir dir_;
  std::string self_;
};

// The child run: the restore, unless the crash shim ends the program.
TEST_F(VdBackupLvmCut, ChildRunOfTheCut) {
  const char* dir = std::getenv(kChildDir);
  if (!dir) GTEST_SKIP() << "only the crash test runs it";
  WorkIn(dir);
  ASSERT_EQ(Restore(std::string(dir) + "/arcs/Lvm/Lvm.qfi"), 0u);
}

TEST_F(VdBackupLvmCut, ACutRestoreIsReportedAndFinishedByTheRestoreRunAgain) {
  VX_NEED_CRASH_SHIM();
  LvmArchive a;
  BuildArchive(dir_.path(), &a);
  if (IsSkipped() || HasFatalFailure()) return;
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  self_ = exe;
  WorkIn(dir_.path());
  FreshTarget();
  ASSERT_EQ(RunChild("count", 0), 0) << Shell("cat " + ShellQuote(dir_.path() + "/child.log"));
  const uint64_t total = std::stoull("0" + Shell("cat " + ShellQuote(dir_.path() + "/writes")));
  ASSERT_GT(total, 0u);
  ExpectLvmDisk(Target(), a);
  EXPECT_EQ(StartAgain(), 0);
  for (const int64_t cut : vxtest::CutPoints(total, false)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    FreshTarget();
    const int status = RunChild("kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    EXPECT_GE(StartAgain(), 1) << "the cut restore was not reported";
    EXPECT_EQ(LastRestartAsked().kind, uint32_t{RESTART_KIND_RESTORE});
    ASSERT_EQ(Restore(a.index), 0u) << Shell("cat " + ShellQuote(dir_.path()) + "/zid*");
    ExpectLvmDisk(Target(), a);
    EXPECT_EQ(StartAgain(), 0) << "a finished restore is still reported";
  }
}

}  // namespace
}  // namespace vdbackuplvm_test
