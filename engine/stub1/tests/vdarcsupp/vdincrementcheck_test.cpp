// SPDX-License-Identifier: GPL-2.0-or-later
// An increment of an archive in virtual disk containers (VMDK, QVHD) keeps
// its containers in a folder of its own below the archive's, and each
// names its parent in the archive's folder above. Its check (863) and its
// restore open them with those parents: the check passes, and the restore
// onto a blank disk gives the source's table (sfdisk -d) and a FAT volume
// fsck.fat finds clean with the source's files (mtools).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdincrement_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace vdincrementcheck_test {
namespace {

using namespace vdbackuptest;

constexpr uint32_t kCheck = Code(ActCode::checkVirtualDrivesArchiveIntegrity);

class VdIncrementCheck : public BackupMakingTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  std::string F(const std::string& name) const { return work_.path() + "/" + name; }
  std::string Table(const std::string& image) {
    return vxtest::RunShell("sfdisk -d " + ShellQuote(image) + " | grep '^/' | sed 's/^[^:]*://'");
  }
};

TEST_P(VdIncrementCheck, TheIncrementChecksAndRestoresThroughItsParents) {
  VX_NEED_TOOLS("sfdisk", "fsck.fat", "mcopy");
  std::string error;
  const std::string disks = SourceCopies(work_.path(), {"small.img"}, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(Start(disks), 0u);
  auto backup = Request(F("arcs"), "Inc", GetParam(), {Disk(0)});
  uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, kBackup, backup.data(), static_cast<uint32_t>(backup.size())), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  auto increment =
      vdincrementtest::IncrementRequest(F("arcs/Inc/Inc.qfi"), {{0, vdincrementtest::kWholeDisk}});
  step = OpenStep();
  ASSERT_EQ(stubAct(step, vdincrementtest::kIncrement, increment.data(),
                    static_cast<uint32_t>(increment.size())),
            0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();

  const std::string index = F("arcs/Inc/inc_1_0_1/inc_1.qfi");
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s;
  std::memset(&s, 0, sizeof s);
  s.file.kind = SFI_HOST_PATH;
  std::strncpy(s.file.path, index.c_str(), sizeof s.file.path - 1);
  EXPECT_EQ(stubAct(0, kCheck, &s, sizeof s), 0u);
  VD_Arc::VD_Arc_VDArcList_Clear(false);
  stubDone();

  const std::string blank = F("blank.img");
  vxtest::RunShell("truncate -s 8M " + ShellQuote(blank));
  ASSERT_EQ(Start(blank), 0u);
  auto restore = vdrestoretest::RestoreRequest(index, VD_RESTORE_DISKS, {{0}}, {{Disk(0)}});
  step = OpenStep();
  ASSERT_EQ(
      stubAct(step, vdrestoretest::kRestore, restore.data(), static_cast<uint32_t>(restore.size())),
      0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  VD_Arc::VD_Arc_VDArcList_Clear(false);
  stubDone();
  EXPECT_EQ(Table(blank), Table(disks));
  const std::string at = "@@" + std::to_string(kSmallFat * 512);
  int rc = 0;
  const std::string volume = F("restored.fat");
  vxtest::RunShell("dd if=" + ShellQuote(blank) + " of=" + ShellQuote(volume) +
                   " bs=512 skip=" + std::to_string(kSmallFat) +
                   " count=" + std::to_string(kSmallFatSize) + " status=none");
  const std::string fsck = vxtest::RunShell("fsck.fat -n " + ShellQuote(volume) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fsck;
  EXPECT_EQ(vxtest::RunShell("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i " + ShellQuote(blank + at) +
                             " :: 2>&1 | sort"),
            vxtest::RunShell("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i " + ShellQuote(disks + at) +
                             " :: 2>&1 | sort"));
}

INSTANTIATE_TEST_SUITE_P(Containers, VdIncrementCheck,
                         ::testing::Values(uint32_t{VD_CONTAINER_VMDK},
                                           uint32_t{VD_CONTAINER_QVHD}));

}  // namespace
}  // namespace vdincrementcheck_test
