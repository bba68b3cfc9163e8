// SPDX-License-Identifier: GPL-2.0-or-later
// Partition locks on a loop disk of the test's own whose partition holds a
// mounted ext4 volume: nested locks unmount and mount it back once
// (findmnt judges), a busy volume makes the lock ask question 289 and each
// answer does what it says, the system volume is never forced, and a
// format refuses a volume it could not take from the system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "compat/tests/volumes_loopdisk.h"
#include "compat/volumes/volumetesthooks.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/logsettings.h"
#include "engine/platform/volumes/lockedset.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"

namespace lock_test {

namespace {

using vxloop::FindMount;
using vxscan::Sh;

// What the lock asked and what the test answers.
std::vector<int32_t> g_answers;
std::vector<uint32_t> g_asked;
std::function<void()> g_onQuestion;
int32_t Answer(uint32_t code, void* data) {
  g_asked.push_back(code);
  if (code == CRITANS_CANNOT_LOCK && data) {
    const auto* record = static_cast<const uint32_t*>(data);
    EXPECT_EQ(record[1], 0u);
  }
  if (g_onQuestion) g_onQuestion();
  if (g_answers.empty()) return 0;
  const int32_t a = g_answers.front();
  g_answers.erase(g_answers.begin());
  return a;
}

// A volume that stands for the system's own ("/"): its partition and
// table entry are those of a partition of the test disk.
class SystemVolume : public CBasicVolume {
 public:
  bool IsSystem() override { return true; }
};

class LockTest : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string why = vxloop::WhyNoLoopDevices();
    if (!why.empty()) VX_MISSING() << why;
    std::string error;
    ASSERT_TRUE(disk_.Create(dir_.path(), 64, "-n 1:2048:+20M -n 2:0:+20M", &error)) << error;
    ASSERT_TRUE(disk_.MountExt4(2, dir_.path(), &target_));
    logs_ = dir_ / "logs";
    Sh("mkdir -p '" + logs_ + "'");
    EngineSettings::m_Layout.logsWriteMode = LOGS_WRITE_ALWAYS;
    std::memset(EngineSettings::m_Layout.logsDirectory, 0, LAYOUT_TEXT_SIZE);
    std::strncpy(EngineSettings::m_Layout.logsDirectory, logs_.c_str(), LAYOUT_TEXT_SIZE - 1);
    savedParams_ = gs_pStubInitParams;
    gs_pStubInitParams = nullptr;
    CloseGlobalLogs();
    OpenGlobalLogs();
    compat::volumes::testhooks::SetPauseHook([](uint64_t) {});
    savedCritAns_ = CritAns;
    CritAns = Answer;
    g_answers.clear();
    g_asked.clear();
    g_onQuestion = nullptr;
    savedLockEnable_ = CBaseObj::m_lockEnable;
    CBaseObj::m_lockEnable = 1;
    Scan({disk_.device});
    part_ = Disk(0) ? Disk(0)->GetPartByStart(43008) : nullptr;
    ASSERT_NE(part_, nullptr);
  }

  void TearDown() override {
    if (!IsSkipped()) {
      CBaseObj::m_lockEnable = savedLockEnable_;
      CritAns = savedCritAns_;
      g_onQuestion = nullptr;
      compat::volumes::testhooks::ClearAll();
      Close();
      CloseGlobalLogs();
      gs_pStubInitParams = savedParams_;
    }
    ScanTest::TearDown();
    disk_.Destroy();
  }

  // Trace lines of the platform's lock since the last call.
  std::vector<std::string> Trace(const std::string& prefix) {
    CloseGlobalLogs();
    std::ifstream in(logs_ + "/bioosx.txt");
    std::vector<std::string> out;
    size_t n = 0;
    for (std::string l; std::getline(in, l); ++n) {
      if (n < seen_) continue;
      l.erase(0, l.find_first_not_of(' '));
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    seen_ = n;
    OpenGlobalLogs();
    return out;
  }

  std::string Entry(int force) const {
    return "LockForWrite:entry arg0=" + disk_.Part(2) + " arg1=" + std::to_string(force);
  }

  vxloop::LoopDisk disk_;
  std::string target_, logs_;
  size_t seen_ = 0;
  CPartition* part_ = nullptr;
  STUB_INIT_PARAMS* savedParams_ = nullptr;
  CRITANS_PROC savedCritAns_ = nullptr;
  int savedLockEnable_ = 0;
};

TEST_F(LockTest, TwoNestedLocksUnmountOnceAndTheLastUnlockMountsBack) {
  EXPECT_TRUE(part_->IsMounted(1));
  EXPECT_EQ(std::string(part_->GetMountPath()), target_);
  ASSERT_EQ(part_->Lock(LockOptions{.write = true}), JRV_OK);
  EXPECT_EQ(FindMount(disk_.Part(2)), "");
  ASSERT_EQ(part_->Lock(LockOptions{.write = true}), JRV_OK);
  EXPECT_EQ(part_->GetLockCount(), 2u);
  EXPECT_EQ(part_->UnLock(), JRV_OK);
  EXPECT_EQ(FindMount(disk_.Part(2)), "");
  EXPECT_EQ(part_->UnLock(), JRV_OK);
  EXPECT_EQ(FindMount(disk_.Part(2)), target_);
  EXPECT_EQ(part_->GetLockCount(), 0u);
  // One claim, one give-back.
  EXPECT_EQ(Trace("LockForWrite:entry"), std::vector<std::string>{Entry(0)});
  // An unlock too many stays at zero and asks the platform nothing.
  EXPECT_EQ(part_->UnLock(), JRV_OK);
  EXPECT_EQ(part_->GetLockCount(), 0u);
  part_->EmulateUnLock();
  EXPECT_EQ(part_->GetLockCount(), 0u);
  EXPECT_EQ(FindMount(disk_.Part(2)), target_);
  EXPECT_TRUE(g_asked.empty());
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(LockTest, ABusyVolumeAsksQuestion289AndEachAnswerDoesWhatItSays) {
  const int fd = open((target_ + "/busy").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Retry without force, retry with force, give up: three attempts, the
  // third forced, and no lock at the end.
  g_answers = {LOCK_ANSWER_RETRY, LOCK_ANSWER_FORCE, 0};
  EXPECT_NE(part_->Lock(LockOptions{.write = true}), JRV_OK);
  EXPECT_EQ(g_asked, std::vector<uint32_t>(3, CRITANS_CANNOT_LOCK));
  EXPECT_EQ(Trace("LockForWrite:entry"), (std::vector<std::string>{Entry(0), Entry(0), Entry(1)}));
  EXPECT_EQ(part_->GetLockCount(), 0u);
  EXPECT_FALSE(part_->IsLocked());
  EXPECT_EQ(FindMount(disk_.Part(2)), target_);
  EXPECT_EQ(man_->GetLockedPartition(), part_);
  EXPECT_EQ(LockedDisksSet->count(disk_.Part(2)), 0u);

  // A forced lock asked by the caller is forced from the first attempt;
  // "give up" ends it at once.
  g_asked.clear();
  g_answers = {0};
  EXPECT_NE(part_->Lock(LockOptions{.write = true, .force = true}), JRV_OK);
  EXPECT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(Trace("LockForWrite:entry"), std::vector<std::string>{Entry(1)});

  // The user closes what held the volume and asks to retry: locked.
  g_asked.clear();
  g_answers = {LOCK_ANSWER_RETRY};
  g_onQuestion = [fd] { close(fd); };
  ASSERT_EQ(part_->Lock(LockOptions{.write = true}), JRV_OK);
  EXPECT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(FindMount(disk_.Part(2)), "");
  EXPECT_EQ(part_->UnLock(), JRV_OK);
  EXPECT_EQ(FindMount(disk_.Part(2)), target_);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

// The write lock the operations take: a plain one claims without force and
// asks first, a forced one is forced from its first attempt; either way a
// refused lock is not counted and the volume stays mounted.
TEST_F(LockTest, AWriteLockIsForcedOnlyWhenTheOperationAsksForIt) {
  const int fd = open((target_ + "/busy").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const struct {
    WriteLock how;
    int firstForce;
  } cases[] = {{WriteLock::Plain, 0}, {WriteLock::Forced, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstForce);
    g_asked.clear();
    g_answers = {0};
    EXPECT_NE(part_->LockToWrite(c.how), JRV_OK);
    EXPECT_EQ(g_asked, std::vector<uint32_t>{CRITANS_CANNOT_LOCK});
    EXPECT_EQ(Trace("LockForWrite:entry"), std::vector<std::string>{Entry(c.firstForce)});
    EXPECT_EQ(part_->GetLockCount(), 0u);
    EXPECT_EQ(FindMount(disk_.Part(2)), target_);
  }
  // The operations' usual form is the plain one.
  g_asked.clear();
  g_answers = {0};
  EXPECT_NE(part_->LockToWriteEx(), JRV_OK);
  EXPECT_EQ(Trace("LockForWrite:entry"), std::vector<std::string>{Entry(0)});
  close(fd);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(LockTest, AVolumeThatCannotBeLockedGivesNoLockedLoan) {
  const int fd = open((target_ + "/busy").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  g_answers = {0, 0};
  EXPECT_EQ(part_->GetVolumeRWBlock(RWBlockLoan{.lock = true}), nullptr);
  EXPECT_NE(part_->GetLastError(), 0u);
  EXPECT_FALSE(part_->IsLocked());
  // Not a frozen system volume: no read-only loan either.
  EXPECT_EQ(part_->GetVolumeRWBlock(RWBlockLoan{.readOnly = true, .lock = true}), nullptr);
  EXPECT_EQ(part_->GetVolumeRWBlockRefsNumber(), 0u);
  close(fd);
  EXPECT_EQ(FindMount(disk_.Part(2)), target_);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(LockTest, TheSystemVolumeGetsOnePlainAttemptAndNoQuestion) {
  const FDISK::PARTITION_INFORMATION_EX* entry = nullptr;
  ASSERT_EQ(part_->GetInfoEx(&entry), JRV_OK);
  auto* system = new SystemVolume;
  ASSERT_EQ(system->InitFDiskData(Disk(0), part_->GetFDiskItem(), *entry), JRV_OK);
  const int fd = open((target_ + "/busy").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  g_answers = {LOCK_ANSWER_FORCE, LOCK_ANSWER_FORCE};
  EXPECT_NE(system->Lock(LockOptions{.write = true, .force = true}), JRV_OK);
  close(fd);
  EXPECT_TRUE(g_asked.empty());
  EXPECT_EQ(Trace("LockForWrite:entry"), std::vector<std::string>{Entry(0)});
  EXPECT_EQ(FindMount(disk_.Part(2)), target_);
  EXPECT_EQ(system->GetLockCount(), 0u);
  delete system;
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(LockTest, AFormatOfAVolumeItCannotTakeWritesNothing) {
  // Every write through the disk fails the test.
  for (auto* g : guards_) g->failWrites = true;
  const int fd = open((target_ + "/busy").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  CBaseObj::m_writeEnable = 1;
  bool supported = false;
  uint8_t label[] = "NEW";
  EXPECT_NE(part_->FormatOmvlSdk(FS_FAT32, label, 0, 1, supported, 0), JRV_OK);
  EXPECT_TRUE(supported);
  // The lock only counted (nothing claimed the volume): still refused.
  CBaseObj::m_lockEnable = 0;
  EXPECT_EQ(part_->FormatOmvlSdk(FS_FAT32, label, 0, 1, supported, 0), JRV_E_RESTART_NEEDED);
  CBaseObj::m_writeEnable = 0;
  close(fd);
  EXPECT_EQ(part_->GetLockCount(), 0u);
  EXPECT_EQ(FindMount(disk_.Part(2)), target_);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

}  // namespace

}  // namespace lock_test
