// SPDX-License-Identifier: GPL-2.0-or-later
// The check (863) of an archive kept in virtual disk containers whose
// partitions went through the block dedup store: the source disk (a FAT
// volume made by mkfs.fat and mtools) is added to the store, then backed
// up by action 833 with the store switched on, so that the archive's
// index lists every block and the store holds them. Intact, the archive
// passes; with one byte of a stored block changed in the store's data file
// (found by the independent DVHD reader), the check fails and its task
// log names the archive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_dedup.h"
#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

namespace vddedupintegrity_test {
namespace {

using namespace vdbackuptest;

constexpr uint32_t kCheck = Code(ActCode::checkVirtualDrivesArchiveIntegrity);
constexpr uint32_t kUpdate = Code(ActCode::dedupBaseUpdate);

class VdDedupIntegrity : public BackupMakingTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("python3", "dd");
    std::string error;
    const std::string disks = SourceCopies(work_.path(), {"small.img"}, &error);
    ASSERT_EQ(error, "");
    // The disk into the store (the settings' place, in the engine's
    // folder), as the user's "add to the store" does; then the backup with
    // the store switched on.
    ASSERT_EQ(Start(disks), 0u);
    SwitchTheStoreOn();
    _DEDUP_BASE_INFO add{};
    const uint64_t disk = Disk(0);
    std::memcpy(add.head, &disk, sizeof disk);
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(stubAct(0, kUpdate, &add, sizeof add), 0u);
    CBaseObj::m_writeEnable = 0;
    auto request = Request(F("arcs"), "Ded", VD_CONTAINER_QVHD, {disk});
    const uint64_t step = OpenStep();
    ASSERT_EQ(stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size())), 0u);
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    stubDone();
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
    SwitchTheStoreOn();
  }
  void SwitchTheStoreOn() {
    t_Layout& layout = EngineSettings::m_Layout;
    layout.setFlag(LF_USE_DEDUP, true);
    layout.dedupBlockSize = 128;
  }
  void TearDown() override {
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    vxstub::EngineTest::TearDown();
  }

  std::string F(const std::string& name) const { return work_.path() + "/" + name; }
  std::string Index() const { return F("arcs/Ded/Ded.qfi"); }

  // The check through the action: its result and the task log it wrote.
  uint32_t Check(std::string* log) {
    Shell("rm -f " + ShellQuote(work_.path()) + "/zid*");
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s;
    std::memset(&s, 0, sizeof s);
    s.file.kind = SFI_HOST_PATH;
    std::strncpy(s.file.path, Index().c_str(), sizeof s.file.path - 1);
    const uint32_t rc = stubAct(0, kCheck, &s, sizeof s);
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    *log = Shell("cat " + ShellQuote(work_.path()) + "/zid*");
    return rc;
  }

  // One byte in the middle of the first stored block's record, where the
  // independent reader of the data file places it.
  void DamageAStoredBlock() {
    const std::string file =
        Shell("ls " + ShellQuote(F("dedup_data")) + "/dedup_data_*.dvhd | head -1");
    ASSERT_FALSE(file.empty());
    const std::string path = file.substr(0, file.size() - 1);
    std::istringstream walk(
        Shell("python3 " + ShellQuote(vxtest::SourceDir() + "/engine/imagemgm/tests/dvhd_walk.py") +
              " " + ShellQuote(path) + " | grep '^block ' | head -1"));
    std::string word, at;
    uint64_t offset = 0, size = 0;
    ASSERT_TRUE(walk >> word >> word >> at >> offset >> word >> size) << path;
    ASSERT_GT(size, 64u);
    Shell("printf '\\125' | dd of=" + ShellQuote(path) +
          " bs=1 seek=" + std::to_string(offset + size / 2) + " conv=notrunc status=none");
  }
};

TEST_F(VdDedupIntegrity, AnIntactArchivePassesAndOneDamagedStoredByteFailsNamingTheArchive) {
  const std::string frame = std::string(80, '#') + "\nCheckArcIntegrity, archive path: " + Index();
  std::string log;
  EXPECT_EQ(Check(&log), 0u);
  EXPECT_NE(log.find(frame), std::string::npos) << log;
  EXPECT_NE(log.find("\nCheckArcIntegrity result: 0x0 (\"Successful operation\")\n"),
            std::string::npos)
      << log;
  ASSERT_NO_FATAL_FAILURE(DamageAStoredBlock());
  EXPECT_NE(Check(&log), 0u);
  EXPECT_NE(log.find(frame), std::string::npos) << log;
  EXPECT_NE(log.find("\nCheckArcIntegrity result: 0x1"), std::string::npos) << log;
}

}  // namespace
}  // namespace vddedupintegrity_test
