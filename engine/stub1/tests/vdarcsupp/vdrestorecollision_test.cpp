// SPDX-License-Identifier: GPL-2.0-or-later
// The dynamic-disk collision check of a restore's planned run. A dynamic
// disk's archive restored onto a blank disk while the disk it was made of
// is still attached would leave two disks of one disk group identity: the
// planned run refuses it with 0x1113C and its log line, and neither image
// changes. With the blank disk alone the restore goes through, planned and
// applied: ldmtool reads the same disk group off the restored disk and the
// volume's files come back whole. The source is a dynamic disk of one simple volume written by
// make_ldm.py, the volume formatted FAT and filled by mtools; the archive
// is made by action 833.
#include <gtest/gtest.h>

#include <string>

#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

namespace vdrestorecollision_test {
namespace {

using namespace vdrestoretest;

// Where make_ldm.py puts the simple volume of a 32 MiB disk: its data area
// starts at sector 63, the volume 1985 sectors into it.
constexpr uint64_t kVolumeStart = 63 + 1985, kVolumeSectors = 16384;

class VdRestoreCollision : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("ldmtool", "python3", "mkfs.fat", "mdir");
  }
  // The dynamic disk, its volume holding a FAT file system with the files.
  std::string DynamicDisk() {
    const std::string set = F("ldm");
    Shell("rm -rf " + ShellQuote(set) + " && python3 " +
          ShellQuote(vxtest::SourceDir() + "/tools/fixtures/make_ldm.py") + " simple " +
          ShellQuote(set) + " --size-mb 32 >/dev/null");
    std::string image = set + "/disk0.img";
    Shell(MakeFiles(F("files")));
    Shell(PutFat(image, F("files"), kVolumeStart, kVolumeSectors, "DYNVOL", true));
    return image;
  }
  // The task logs of the engine's runs so far.
  std::string Log() const { return Shell("cat " + ShellQuote(work_.path()) + "/zid* || true"); }
  // The disk group as ldmtool reads it: its name and GUID, and every
  // volume with its size.
  static std::string Group(const std::string& image) {
    return Shell("python3 " + ShellQuote(vxtest::SourceDir() + "/tools/fixtures/ldm_show.py") +
                 " " + ShellQuote(image) + " | grep -v '^disk '");
  }
};

TEST_F(VdRestoreCollision, ARestoreBesideTheLiveDiskIsRefusedOntoADiskAloneNot) {
  const std::string source = DynamicDisk();
  const std::string group = Group(source);
  ASSERT_NE(group.find("volume "), std::string::npos) << group;
  const std::string folder = F("arcs");
  Shell("mkdir -p " + ShellQuote(folder));
  ASSERT_EQ(Start(source), 0u);
  auto backup = Request(folder, "Dyn", VD_CONTAINER_VMDK, {Disk(0)});
  uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, kBackup, backup.data(), static_cast<uint32_t>(backup.size())), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u) << Log();
  stubDone();
  const std::string index = folder + "/Dyn/Dyn.qfi";

  // The disk the archive was made of is still there: a blank disk that
  // took its disk group's records would be a second disk of its identity.
  const std::string blank = Blank("blank.img", 32u << 20);
  const std::string sourceDigest = Shell("sha256sum < " + ShellQuote(source));
  const std::string blankDigest = Shell("sha256sum < " + ShellQuote(blank));
  ASSERT_EQ(Start(source + ":" + blank), 0u);
  auto beside = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(1)}});
  step = OpenStep();
  EXPECT_EQ(stubAct(step, kRestore, beside.data(), static_cast<uint32_t>(beside.size())),
            uint32_t{JRV_E_VD_METADATA_COLLISION});
  stubDone();
  const std::string log = Log();
  EXPECT_NE(log.find("!!!Error: Target dynamic disk 1 has a metadata collision with disk 0 ... "
                     "Failed (Result = 0x1113c)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(Shell("sha256sum < " + ShellQuote(source)), sourceDigest);
  EXPECT_EQ(Shell("sha256sum < " + ShellQuote(blank)), blankDigest);

  // Without the live disk the same restore goes through, planned and
  // applied.
  ASSERT_EQ(Start(blank), 0u);
  auto alone = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
  uint32_t planned = 0;
  EXPECT_EQ(PlanAndApply(alone, &planned), 0u) << Log();
  EXPECT_EQ(planned, 0u);
  stubDone();
  EXPECT_EQ(Group(blank), group);
  EXPECT_EQ(FsckFat(blank, kVolumeStart, kVolumeSectors), 0);
  const std::string restored = FatFiles(blank, kVolumeStart, "restored");
  for (const char* f : kFatFiles)
    Shell("cmp " + ShellQuote(F("files") + "/" + f) + " " + ShellQuote(restored + "/" + f));
}

}  // namespace
}  // namespace vdrestorecollision_test
