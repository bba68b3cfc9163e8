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
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace vdbackuplvm_test {
namespace {

using namespace vdrestoretest;

constexpr uint64_t kExtentSectors = 8192;  // 4 MiB extents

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

  std::vector<std::string> loops_;
};

TEST_F(VdBackupLvm, AnLvmDiskIsCopiedVolumeByVolumeIntoItsContainerAndBack) {
  const std::string files = F("files");
  Shell(MakeFiles(files));
  const std::string source = F("lvm.img");
  Shell("truncate -s 64M " + ShellQuote(source));
  const std::string group = "vx" + std::to_string(::getpid()) + "bk";
  const std::string dev = Loop(source);
  if (dev.empty()) {
    VX_MISSING() << "no loop device";
    return;
  }
  int st = 0;
  std::string out = Lvm(dev, "pvcreate -q " + dev, &st);
  ASSERT_EQ(st, 0) << out;
  out = Lvm(dev, "vgcreate -q -s 4m " + group + " " + dev, &st);
  ASSERT_EQ(st, 0) << out;
  out = Lvm(dev, "lvcreate -q -an -Zn -L 24m -n data " + group, &st);
  ASSERT_EQ(st, 0) << out;
  const std::string lvUuid = LastWord(Lvm(dev, "lvs --noheadings -o lv_uuid " + group + "/data"));
  const uint64_t start = VolumeStart(dev, group);
  ASSERT_NE(start, 0u);
  ASSERT_EQ(lvUuid.size(), 38u) << lvUuid;
  Unloop(dev);
  const uint64_t sectors = 24 * 2048;
  Shell(PutFat(source, files, start, sectors, "LVMDATA", true));

  const std::string folder = F("arcs");
  Shell("mkdir -p " + ShellQuote(folder));
  ASSERT_EQ(Start(source), 0u);
  auto request = Request(folder, "Lvm", VD_CONTAINER_VMDK, {Disk(0)});
  const uint64_t step = OpenStep();
  uint32_t rc = stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size()));
  if (rc == 0) rc = stubAct(step, kApply, nullptr, 0);
  stubDone();
  const std::string log = Shell("cat " + ShellQuote(work_.path()) + "/zid*");
  ASSERT_EQ(rc, 0u) << log;
  EXPECT_NE(log.find("Prepare to copy dynamic lvm mbr disk 0"), std::string::npos) << log;
  EXPECT_NE(log.find("Dynamic disks structure compare ... Ok (1 volumes to copy)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Copy lvm volume"), std::string::npos) << log;

  // The container as lvm2 reads it: the same group and volume, sound.
  const std::string container = folder + "/Lvm/hdd-0.vmdk";
  EXPECT_EQ(vxtest::RunCommand("qemu-img check -q -f vmdk " + ShellQuote(container)), 0);
  const std::string raw = F("c.raw");
  Shell("qemu-img convert -f vmdk -O raw " + ShellQuote(container) + " " + ShellQuote(raw));
  const std::string copy = Loop(raw);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(LastWord(Lvm(copy, "lvs --noheadings -o lv_uuid " + group + "/data")), lvUuid);
  out = Lvm(copy, "vgck " + group, &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(VolumeStart(copy, group), start);
  Unloop(copy);

  // The volume in it: a sound FAT holding the files.
  ExpectVolume(raw, start, sectors, files);

  // Restored by 835 onto a blank disk of the same size: lvm2 reads the
  // group there, and the volume holds the files.
  const std::string target = Blank("target.img", 64 << 20);
  ASSERT_EQ(Start(target), 0u);
  auto restore =
      RestoreRequest(folder + "/Lvm/Lvm.qfi", VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
  const uint32_t restored = PlanAndApply(restore);
  stubDone();
  ASSERT_EQ(restored, 0u) << Shell("cat " + ShellQuote(work_.path()) + "/zid*");
  const std::string back = Loop(target);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(LastWord(Lvm(back, "lvs --noheadings -o lv_uuid " + group + "/data")), lvUuid);
  out = Lvm(back, "vgck " + group, &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(VolumeStart(back, group), start);
  Unloop(back);
  ExpectVolume(target, start, sectors, files);
}

}  // namespace
}  // namespace vdbackuplvm_test
