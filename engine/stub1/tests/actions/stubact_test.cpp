// SPDX-License-Identifier: GPL-2.0-or-later
// The engine driven as its host drives it: stubInit over a disk table of
// image files (the demo disk, an MBR disk with logical partitions, an
// empty disk), stubAct with blocks, stubDone. sfdisk and sgdisk judge
// what the engine reports; checksums of the images show what a step must
// not write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "compat/volumes/volumetesthooks.h"
#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/api/objid.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/progressoplist.h"
#include "engine/base/restartlog.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/arc/vdarclist.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/p2v/p2vdb.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/restart/restartlogwork.h"
#include "engine/stub1/restart/restartswitches.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/engineswitches.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/services/writeswitch.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "testsupport/filedigest.h"
#include "testsupport/files.h"

namespace stubact_test {

namespace {

using vxscan::Sh;

constexpr uint32_t kPcHandle = Code(ActCode::buildPcHandle), kDiskInfo = Code(ActCode::getDiskInfo),
                   kPartHandle = Code(ActCode::getPartitionHandle),
                   kPartInfo = Code(ActCode::getPartitionInfo);

using vxstub::MakeLogicalsDisk;
using vxstub::PartHandleBlock;

struct PcHandle {
  uint8_t bytes[1049];
  uint32_t Count() const { return bytes[0]; }
  uint64_t Disk(uint32_t i) const {
    uint64_t h = 0;
    std::memcpy(&h, bytes + 25 + 8 * i, 8);
    return h;
  }
};

class StubActTest : public vxstub::EngineTest {
 protected:
  // The three disks of the table, made once per test.
  void MakeDisks() {
    demo_ = work_ / "demo.img";
    logicals_ = work_ / "logicals.img";
    empty_ = work_ / "empty.img";
    // The demo disk is made once per program and copied.
    ASSERT_EQ(vxstub::CopyDemoDisk(demo_), "");
    ASSERT_EQ(MakeLogicalsDisk(logicals_), "");
    Sh("truncate -s 16M '" + empty_ + "'");
  }

  uint32_t StartAll() { return Start(demo_ + ":" + logicals_ + ":" + empty_); }

  PcHandle Pc(uint64_t man = 0) {
    PcHandle pc{};
    EXPECT_EQ(stubAct(man, kPcHandle, &pc, sizeof pc), 0u);
    return pc;
  }

  std::string demo_, logicals_, empty_;
};

TEST_F(StubActTest, DisksAndPartitionsAgreeWithSfdiskAndSgdisk) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  const PcHandle pc = Pc();
  ASSERT_EQ(pc.Count(), 3u);
  const std::string images[] = {demo_, logicals_, empty_};
  const uint64_t sizes[] = {192ull << 11, 64ull << 11, 16ull << 11};
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> raw(sizeof(_DISK_INFO));
    std::memcpy(raw.data() + 4, &pc.bytes[25 + 8 * i], 8);
    ASSERT_EQ(stubAct(0, kDiskInfo, raw.data(), static_cast<uint32_t>(raw.size())), 0u) << i;
    const auto* info = reinterpret_cast<const _DISK_INFO*>(raw.data());
    EXPECT_EQ(static_cast<uint64_t>(info->size), sizes[i]) << images[i];
    EXPECT_EQ(static_cast<uint32_t>(info->bytesPerSector), 512u);
    EXPECT_EQ(static_cast<uint32_t>(info->diskNumber), i);

    // Every partition sfdisk lists is found at its start, with its size.
    for (const vxscan::SfPart& p : vxscan::SfdiskDump(images[i])) {
      const uint64_t part = PartAt(pc.Disk(i), p.start);
      ASSERT_NE(part, 0u) << images[i] << " " << p.start;
      std::vector<uint8_t> pi(sizeof(_PARTITION_INFO));
      std::memcpy(pi.data() + 4, &part, 8);
      ASSERT_EQ(stubAct(0, kPartInfo, pi.data(), static_cast<uint32_t>(pi.size())), 0u);
      const auto* info = reinterpret_cast<const _PARTITION_INFO*>(pi.data());
      if (p.type != "5") {
        EXPECT_EQ(static_cast<uint64_t>(info->Size), p.size) << p.start;
      }
      EXPECT_EQ(static_cast<uint64_t>(info->lastSector), p.start + p.size - 1) << p.start;
    }
  }
  // sgdisk names the demo disk's three GPT partitions at the same starts.
  const std::string sg = Sh("sgdisk -p '" + demo_ + "'");
  for (uint64_t start : {vxscan::kDemoEfi, vxscan::kDemoMac, vxscan::kDemoWin}) {
    EXPECT_NE(sg.find(" " + std::to_string(start) + " "), std::string::npos) << sg;
    EXPECT_NE(PartAt(pc.Disk(0), start), 0u);
  }
}

TEST_F(StubActTest, BlocksAreCheckedBeforeAnyFieldIsRead) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  const PcHandle pc = Pc();
  struct Case {
    uint32_t code;
    uint32_t length;
    bool null;
    uint32_t expected;
  };
  const Case cases[] = {
      {kDiskInfo, sizeof(_DISK_INFO) - 1, false, JRV_E_NOT_SUPPORTED},
      {kDiskInfo, sizeof(_DISK_INFO), true, JRV_E_BAD_PARAMETER},
      {kPartHandle, 43, false, JRV_E_PARAM_TOO_SMALL},
      {kPartHandle, 44, true, JRV_E_BAD_PARAMETER},
      {kPartInfo, sizeof(_PARTITION_INFO) - 1, false, JRV_E_NOT_SUPPORTED},
      {kPcHandle, 1048, false, JRV_E_NOT_SUPPORTED},
      {284, 922, false, JRV_E_NO_MEMORY},
      {7, sizeof(t_Layout) - 1, false, JRV_E_NOT_SUPPORTED},
      {8, sizeof(t_Layout) - 1, false, JRV_E_NOT_SUPPORTED},
      {289, sizeof(PROGRESS_FUNCTIONS) - 1, false, JRV_E_BAD_PARAMETER},
      {301, sizeof(PROGRESS_FUNCTIONS) - 1, false, JRV_E_BAD_PARAMETER},
      {293, 28, false, JRV_E_BAD_PARAMETER},
      {302, 163, false, JRV_E_PARAM_TOO_SMALL},
      {313, 163, false, JRV_E_PARAM_TOO_SMALL},
      {258, 7, false, JRV_E_PARAM_TOO_SMALL},
      {267, 184, false, JRV_E_NOT_SUPPORTED},
      {146, 2588, false, JRV_E_PARAM_TOO_SMALL},  // a handler still to come: its rule first
      {146, 2589, true, JRV_E_BAD_PARAMETER},
      {536, 7, false, JRV_E_PARAM_TOO_SMALL},
  };
  for (const Case& c : cases) {
    // A guard zone behind the block shows any write past the length.
    std::vector<uint8_t> buf(c.length + 64, 0xA5);
    std::memcpy(buf.data() + (c.length >= 12 ? 4 : 0), &pc.bytes[25], c.length >= 12 ? 8 : 0);
    const uint32_t rc = stubAct(0, c.code, c.null ? nullptr : buf.data(), c.length);
    EXPECT_EQ(rc, c.expected) << "code " << c.code << " length " << c.length;
    for (size_t i = c.length; i < buf.size(); ++i)
      ASSERT_EQ(buf[i], 0xA5) << "code " << c.code << " wrote past its length at " << i;
  }
  // Settings, version, error text and the logs folder with real blocks.
  std::vector<uint8_t> version(923);
  EXPECT_EQ(stubAct(0, Code(ActCode::getEngineVersion), version.data(), 923), 0u);
  uint32_t v = 0;
  std::memcpy(&v, version.data(), 4);
  EXPECT_EQ(v, 0xA1004244u);
  std::memcpy(&v, version.data() + 887, 4);
  EXPECT_EQ(v, 0xA1004244u);
  auto layout = std::make_unique<t_Layout>();
  EXPECT_EQ(stubAct(0, Code(ActCode::getSettings), layout.get(), sizeof *layout), 0u);
  const char* text = nullptr;
  EXPECT_EQ(stubAct(0, Code(ActCode::getErrorDescription), &text, JRV_E_BAD_PARAMETER), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Bad parameter of function");
  // A bare code below 8 travels in the length too: it gets its family
  // and its text, never a short-buffer answer.
  text = nullptr;
  EXPECT_EQ(stubAct(0, Code(ActCode::getErrorDescription), &text, 4), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "No free partition entry (can't create primary record)");
  EXPECT_EQ(stubAct(0, Code(ActCode::getErrorDescription), nullptr, JRV_E_BAD_PARAMETER),
            JRV_E_NOT_SUPPORTED);
  char logs[2048];
  EXPECT_EQ(stubAct(0, Code(ActCode::getLogsFolder), logs, sizeof logs), 0u);
  EXPECT_EQ(std::string(logs), std::string(EngineSettings::GetLayoutLogsDir()));
  EXPECT_EQ(stubAct(0, Code(ActCode::getLogsFolder), logs, 0),
            std::strlen(logs) ? JRV_E_PARAM_TOO_SMALL : 0u);
  uint8_t mountable[29];
  std::memset(mountable, 7, sizeof mountable);
  EXPECT_EQ(stubAct(0, Code(ActCode::getMountableFilesystems), mountable, sizeof mountable), 0u);
  for (int i = 0; i < 28; ++i) EXPECT_LE(mountable[i], 1u);
  EXPECT_EQ(mountable[28], 7u);
  uint8_t letters[26];
  EXPECT_EQ(stubAct(0, Code(ActCode::getMountedLetters), letters, sizeof letters), 0u);
  void* table = nullptr;
  EXPECT_EQ(stubAct(0, Code(ActCode::getActFeatures), &table, sizeof table), 0u);
  EXPECT_NE(table, nullptr);
}

TEST_F(StubActTest, ProgressTableTakesTheHostsSlots) {
  ASSERT_EQ(Start(""), 0u);
  PROGRESS_FUNCTIONS saved = g_progressFuncs;
  PROGRESS_FUNCTIONS mine{};
  mine.Close = [](void*) -> uint32_t { return 42; };
  EXPECT_EQ(stubAct(0, Code(ActCode::setProgressFunc), &mine, sizeof mine), 0u);
  EXPECT_EQ(g_progressFuncs.Close(nullptr), 42u);
  EXPECT_EQ(g_progressFuncs.AskBreakConfirmation, &EmptyProgressAskBreakConfirmation);
  EXPECT_EQ(g_progressFuncs.Open, saved.Open);  // a null slot keeps what it held
  PROGRESS_FUNCTIONS back{};
  EXPECT_EQ(stubAct(0, Code(ActCode::getProgressFunctions), &back, sizeof back), 0u);
  EXPECT_EQ(std::memcmp(&back, &g_progressFuncs, sizeof back), 0);
  g_progressFuncs = saved;
}

TEST_F(StubActTest, StaleAndForeignHandlesNeverCrash) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  // A manager handle that was never given out, and one of a closed step.
  EXPECT_EQ(stubAct(0xDEADBEEFull, kPcHandle, nullptr, 0), JRV_E_BAD_OBJECT_TYPE);
  EXPECT_EQ(stubAct(0x1234567800000001ull, kPcHandle, nullptr, 0), JRV_E_BAD_OBJECT_TYPE);
  uint64_t step = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  ASSERT_NE(step, 0u);
  uint64_t back = 0;
  ASSERT_EQ(stubAct(step, Code(ActCode::closeStep), &back, 8), 0u);
  EXPECT_EQ(back, 0u);  // the root is not virtual
  PcHandle pc{};
  EXPECT_EQ(stubAct(step, kPcHandle, &pc, sizeof pc), JRV_E_BAD_OBJECT_TYPE);
  // A disk handle that names a partition, or nothing.
  const uint64_t part = PartAt(Disk(1), 2048);
  ASSERT_NE(part, 0u);
  std::vector<uint8_t> di(sizeof(_DISK_INFO));
  std::memcpy(di.data() + 4, &part, 8);
  EXPECT_EQ(stubAct(0, kDiskInfo, di.data(), static_cast<uint32_t>(di.size())), JRV_E_NO_SUCH_DISK);
  PartHandleBlock b;
  b.disk = 0xFFFFFFF0u;
  b.start = 2048;
  EXPECT_EQ(stubAct(0, kPartHandle, &b, sizeof b), JRV_E_NO_SUCH_DISK);
  EXPECT_EQ(b.part, 0u);
  // Handles and identifiers: 313 then 302 find the same object.
  std::vector<uint8_t> idBlock(164);
  std::memcpy(idBlock.data(), &part, 8);
  ASSERT_EQ(stubAct(0, Code(ActCode::getObjectID), idBlock.data(), 164), 0u);
  uint64_t zero = 0;
  std::memcpy(idBlock.data(), &zero, 8);
  ASSERT_EQ(stubAct(0, Code(ActCode::getObjectHandle), idBlock.data(), 164), 0u);
  uint64_t found = 0;
  std::memcpy(&found, idBlock.data(), 8);
  EXPECT_EQ(found, part);
}

TEST_F(StubActTest, DirectSectorsStayInsideTableDisksAndNeedWriting) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  std::vector<uint8_t> sector(1024);
  auto block = [&](uint64_t disk, uint64_t first, uint32_t count) {
    std::vector<uint8_t> b(185);
    std::memcpy(b.data(), &disk, 8);
    std::memcpy(b.data() + 8, &first, 8);
    std::memcpy(b.data() + 16, &count, 4);
    const uint64_t address = reinterpret_cast<uintptr_t>(sector.data());
    std::memcpy(b.data() + 177, &address, 8);
    return b;
  };
  auto b = block(Disk(1), 0, 1);
  ASSERT_EQ(stubAct(0, Code(ActCode::readDirect), b.data(), 185), 0u);
  EXPECT_EQ(std::vector<uint8_t>(sector.begin(), sector.begin() + 512),
            vxscan::ReadAt(logicals_, 0, 512));
  const uint64_t last = (64ull << 11) - 1;
  b = block(Disk(1), last, 2);  // runs past the end
  EXPECT_EQ(stubAct(0, Code(ActCode::readDirect), b.data(), 185), JRV_E_BAD_PARAMETER);
  b = block(Disk(1), last + 1, 1);
  EXPECT_EQ(stubAct(0, Code(ActCode::readDirect), b.data(), 185), JRV_E_BAD_PARAMETER);
  b = block(PartAt(Disk(1), 2048), 0, 1);  // not a disk
  EXPECT_EQ(stubAct(0, Code(ActCode::readDirect), b.data(), 185), JRV_E_BAD_PARAMETER);
  // Writing is off outside an apply: the sector stays as it was.
  const std::string before = vxtest::FileDigest(logicals_);
  b = block(Disk(1), 100, 1);
  EXPECT_EQ(stubAct(0, Code(ActCode::writeDirect), b.data(), 185), JRV_E_PROTECTED);
  EXPECT_EQ(vxtest::FileDigest(logicals_), before);
  // A disk of a step's model is not a disk of the table.
  uint64_t step = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  b = block(Disk(1, step), 0, 1);
  EXPECT_EQ(stubAct(0, Code(ActCode::readDirect), b.data(), 185), JRV_E_BAD_PARAMETER);
}

TEST_F(StubActTest, EmptyTableRestartAndSecondStart) {
  ASSERT_EQ(Start(""), 0u);
  EXPECT_EQ(Pc().Count(), 0u);
  EXPECT_EQ(stubDone(), 0u);
  // A second start runs the first-call steps again: the feature table is
  // made anew.
  ASSERT_EQ(Start(""), 0u);
  void* table = nullptr;
  EXPECT_EQ(stubAct(0, Code(ActCode::getActFeatures), &table, sizeof table), 0u);
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(stubDone(), 0u);
  EXPECT_EQ(stubDone(), JRV_E_NOT_INITIALIZED);
  // Restart-log mode wants "restart.log" in the working folder: without
  // it the host learns that there is nothing to replay, no manager is
  // built, and an ordinary start works afterwards.
  EXPECT_EQ(Start("", STUBINIT_RESTART_LOG), JRV_E_RESTART_LOG_MISSING);
  EXPECT_EQ(CStubMan::m_pMan, nullptr);
  EXPECT_EQ(stubAct(0, kPcHandle, nullptr, 0), JRV_E_NOT_INITIALIZED);
  ASSERT_EQ(Start(""), 0u);
  EXPECT_NE(CStubMan::m_pMan, nullptr);
}

TEST_F(StubActTest, TheRootManagerSwitchesWritingOff) {
  const int lock = CBaseObj::m_lockEnable;
  WriteSwitch::EnableWrite();
  ASSERT_EQ(Start(""), 0u);
  EXPECT_EQ(CBaseObj::m_writeEnable, 0);
  EXPECT_EQ(CBaseObj::m_lockEnable, lock);
  EXPECT_EQ(stubDone(), 0u);
  // Already off: the lock counter is not lowered again.
  ASSERT_EQ(Start(""), 0u);
  EXPECT_EQ(CBaseObj::m_writeEnable, 0);
  EXPECT_EQ(CBaseObj::m_lockEnable, lock);
}

// A stand-in for a partition handler of a later part of the engine (the
// flags action): a partition action recorded in a step and replayed at
// apply, which reaches the partition by its identifier then. Byte 2588 of
// the block: 1 fails in simulation, 2 fails for real, 3 asks for a
// restart.
struct FakeTypeHandler {
  static constexpr uint32_t kCode = Code(ActCode::setPartitionFlags);
  static inline int realCalls = 0;
  static inline int restartAsks = 0;
  static JRV_STATUS Run(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
    PrepareStubActForCommit(stored);
    const uint8_t mode = static_cast<uint8_t*>(block)[length - 1];
    if (!CBaseObj::IsWriteEnable()) return mode == 1 ? JRV_E_INCOMPATIBLE_DATA : JRV_OK;
    ++realCalls;
    // At apply the copy carries an identifier, never the step's handle.
    uint64_t handle = 0;
    std::memcpy(&handle, static_cast<uint8_t*>(block) + 4, 8);
    EXPECT_EQ(handle, 0u);
    ObjID_tag id;
    std::memcpy(&id, static_cast<uint8_t*>(block) + 12, sizeof id);
    CBaseObj* part = man->GetObjByID(&id, 0, nullptr);
    EXPECT_TRUE(CBaseObj::Valid(part));
    EXPECT_EQ(man, CStubMan::m_pMan);
    if (mode == 2) return JRV_E_DISK_IO;
    if (mode == 3 && restartAsks++ == 0) return JRV_E_RESTART_NEEDED;
    return JRV_OK;
  }
};

class StepTest : public StubActTest {
 protected:
  void SetUp() override {
    StubActTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    saved_ = actdispatch::InstallHandler(FakeTypeHandler::kCode, &FakeTypeHandler::Run);
    FakeTypeHandler::realCalls = 0;
    FakeTypeHandler::restartAsks = 0;
  }
  void TearDown() override {
    actdispatch::InstallHandler(FakeTypeHandler::kCode, saved_);
    StubActTest::TearDown();
  }
  // One type change recorded in the step for the partition at that start.
  uint32_t Record(uint64_t step, uint64_t disk, uint64_t start, uint8_t mode) {
    std::vector<uint8_t> b(2589, 0);
    const uint64_t part = PartAt(disk, start, step);
    std::memcpy(b.data() + 4, &part, 8);
    b[2588] = mode;
    return stubAct(step, FakeTypeHandler::kCode, b.data(), static_cast<uint32_t>(b.size()));
  }
  // A move of the partition at 2048 of the second disk, named by its
  // identifier in the step's own model.
  std::vector<uint8_t> MoveOf(uint64_t step, uint32_t flags, uint32_t relative) {
    std::vector<uint8_t> b(188, 0);
    std::memcpy(b.data(), &flags, 4);
    const uint64_t part = PartAt(Disk(1, step), 2048, step);
    CBaseObj* obj = ObjectFromHandle(part);
    ObjID_tag id{};
    EXPECT_EQ(CStubManBase::GetObjID(obj, &id), 0u);
    std::memcpy(b.data() + 28, &id, sizeof id);
    std::memcpy(b.data() + 36, &relative, 4);
    return b;
  }
  actdispatch::ActHandler saved_ = nullptr;
};

TEST_F(StepTest, StepRecordsWithoutWritingAndApplyReplays) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  const std::string before = vxtest::FileDigest(logicals_) + vxtest::FileDigest(demo_);
  uint64_t step = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  ASSERT_EQ(Record(step, Disk(1, step), 2048, 0), 0u);
  ASSERT_EQ(Record(step, Disk(1, step), 24576, 1), JRV_E_INCOMPATIBLE_DATA);  // fails: skipped
  ASSERT_EQ(Record(step, Disk(0, step), vxscan::kDemoWin, 0), 0u);
  EXPECT_EQ(vxtest::FileDigest(logicals_) + vxtest::FileDigest(demo_), before);
  auto* man = stubGetMan(step);
  ASSERT_NE(man, nullptr);
  int stored = 0;
  for (_STUBACTION* a = man->GetActionList(); a; a = a->next) ++stored;
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(FakeTypeHandler::realCalls, 0);
  ASSERT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), 0u);
  EXPECT_EQ(FakeTypeHandler::realCalls, 2);
  EXPECT_EQ(stubGetMan(step), nullptr);  // a committed step is gone
  EXPECT_FALSE(CBaseObj::IsWriteEnable());
}

TEST_F(StepTest, FaultTolerantModeGoesPastAFailureButNotTheLast) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  EngineSettings::GetLayout()->setFlag(LF_FAULT_TOLERANT, true);
  uint64_t step = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  ASSERT_EQ(Record(step, Disk(1, step), 2048, 2), 0u);
  ASSERT_EQ(Record(step, Disk(1, step), 24576, 0), 0u);
  EXPECT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), JRV_E_DISK_IO);
  EXPECT_EQ(FakeTypeHandler::realCalls, 2);

  // Without the mode, or for the last action, the failure stops the apply
  // and the failing action stays stored.
  EngineSettings::GetLayout()->setFlag(LF_FAULT_TOLERANT, false);
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  ASSERT_EQ(Record(step, Disk(1, step), 2048, 2), 0u);
  ASSERT_EQ(Record(step, Disk(1, step), 24576, 0), 0u);
  FakeTypeHandler::realCalls = 0;
  EXPECT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), JRV_E_DISK_IO);
  EXPECT_EQ(FakeTypeHandler::realCalls, 1);
  auto* man = stubGetMan(step);
  ASSERT_NE(man, nullptr);
  ASSERT_NE(man->GetActionList(), nullptr);
  EXPECT_NE(man->GetActionList()->next, nullptr);
}

// What the host's progress table saw during one apply.
struct ProgressRecorder {
  static inline std::vector<uint32_t> opened;
  static inline std::vector<std::string> lines;
  static inline std::vector<uint32_t> errors;
  static inline int closed = 0;
  static void Install() {
    opened.clear();
    lines.clear();
    errors.clear();
    closed = 0;
    PROGRESS_FUNCTIONS mine{};
    mine.Open = [](_PROGRESS_OPERATION_LIST* list, void**) -> uint32_t {
      for (uint32_t i = 0; ProgressListHolds(list, i); ++i)
        opened.push_back(ProgressListCode(list, i));
      return 0;
    };
    mine.Close = [](void*) -> uint32_t {
      ++closed;
      return 0;
    };
    mine.Teletype = [](void*, uint32_t, uint32_t, const char* text, int32_t) -> uint32_t {
      lines.emplace_back(text ? text : "");
      return 0;
    };
    mine.SetOperationError = [](void*, uint32_t, uint32_t error) -> uint32_t {
      errors.push_back(error);
      return 0;
    };
    EXPECT_EQ(stubAct(0, Code(ActCode::setProgressFunc), &mine, sizeof mine), 0u);
  }
  static bool Saw(uint32_t message) {
    const std::string text = getMessage(message);
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(StepTest, ApplyRunsOneProgressRunOverTheStoredActions) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  const PROGRESS_FUNCTIONS saved = g_progressFuncs;
  ProgressRecorder::Install();
  uint64_t step = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  ASSERT_EQ(Record(step, Disk(1, step), 2048, 0), 0u);
  ASSERT_EQ(Record(step, Disk(1, step), 24576, 1), JRV_E_INCOMPATIBLE_DATA);
  uint32_t error = 0;
  const uint64_t list = CustomListStore::AddCustomList("x", 1, &error);
  ASSERT_NE(list, 0u);
  EngineSwitches::SetFileLockRestart(1);
  static std::vector<std::string> boxes;
  boxes.clear();
  ExternCritAns = [](uint32_t code, void* data) -> int32_t {
    if (code == CRITANS_MESSAGE_BOX)
      boxes.emplace_back(static_cast<const MESSAGE_BOX_QUESTION*>(data)->text);
    return 0;
  };

  ASSERT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), 0u);
  EXPECT_EQ(ProgressRecorder::opened,
            (std::vector<uint32_t>{FakeTypeHandler::kCode, FakeTypeHandler::kCode}));
  EXPECT_EQ(ProgressRecorder::closed, 1);
  EXPECT_TRUE(ProgressRecorder::Saw(724));  // "Rebuilding partitions info..."
  EXPECT_TRUE(ProgressRecorder::Saw(100));  // "All operations have been finished"
  EXPECT_TRUE(ProgressRecorder::errors.empty());
  // After the apply: the custom lists are gone, the file-lock notice was
  // given once and its switch cleared.
  EXPECT_EQ(CustomListStore::GetCustomList(list), nullptr);
  EXPECT_EQ(boxes, std::vector<std::string>{getMessage(1297)});
  EXPECT_EQ(EngineSwitches::IsFileLockRestart(), 0);
  g_progressFuncs = saved;
}

TEST_F(StepTest, FailedApplyReportsTheErrorAndNoSuccessLine) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  const PROGRESS_FUNCTIONS saved = g_progressFuncs;
  ProgressRecorder::Install();
  uint64_t step = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  ASSERT_EQ(Record(step, Disk(1, step), 2048, 2), 0u);
  EXPECT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), JRV_E_DISK_IO);
  EXPECT_EQ(ProgressRecorder::errors, std::vector<uint32_t>{JRV_E_DISK_IO});
  EXPECT_FALSE(ProgressRecorder::Saw(100));
  EXPECT_EQ(ProgressRecorder::closed, 1);
  g_progressFuncs = saved;
}

TEST_F(StepTest, ApplyWithRebootWritesNothingAndSaysWhy) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  const std::string before = vxtest::FileDigest(logicals_) + vxtest::FileDigest(demo_);
  uint64_t step = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  ASSERT_EQ(Record(step, Disk(1, step), 2048, 0), 0u);
  uint64_t out = 77;
  EXPECT_EQ(stubAct(step, Code(ActCode::applyStepWithReboot), &out, 8), JRV_E_NO_RESTART_TARGET);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(FakeTypeHandler::realCalls, 0);
  EXPECT_EQ(vxtest::FileDigest(logicals_) + vxtest::FileDigest(demo_), before);
  // The step and its action are still there to apply or close.
  CStubMan* man = stubGetMan(step);
  ASSERT_NE(man, nullptr);
  EXPECT_NE(man->GetActionList(), nullptr);
  EXPECT_TRUE(CStubMan::DoesApplyEnable());
  EXPECT_EQ(man->GetActionsCount(), 1u);
}

TEST_F(StubActTest, FirstCallTakesThePartitionTableSwitchesFromTheSettings) {
  const int list = g_useListEPRsOrder, cyl = g_EPRToCylinderStart, faked = g_fakedFirstEPR;
  const uint32_t offset = g_EPROffset;
  std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
  vxtest::WriteFileBytes(work_.path() + "/layout.ini",
                         std::string("EPRs order as list = off\nFaked First EPR = off\n"
                                     "EPR to cylinder start = off\nEPR Offset (Sectors) = 7\n"));
  ASSERT_EQ(Start(""), 0u);
  EXPECT_EQ(g_useListEPRsOrder, 0);
  EXPECT_EQ(g_fakedFirstEPR, 0);
  EXPECT_EQ(g_EPRToCylinderStart, 0);
  EXPECT_EQ(g_EPROffset, 7u);
  EXPECT_EQ(stubDone(), 0u);
  std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
  g_useListEPRsOrder = list;
  g_EPRToCylinderStart = cyl;
  g_fakedFirstEPR = faked;
  g_EPROffset = offset;
}

TEST_F(StubActTest, FirstCallMakesTheHardwareDatabaseAndDoneReleasesIt) {
  static std::vector<int> clears;
  clears.clear();
  const vdarclist::ClearFunction old =
      vdarclist::Install([](bool keep) { clears.push_back(keep ? 1 : 0); });
  ASSERT_EQ(Start(""), 0u);
  ASSERT_NE(g_P2VDB, nullptr);
  // The setting's relative default names the file in the engine's own
  // folder (the program's here, which holds the engine), not the working
  // folder.
  EXPECT_STREQ(EngineSettings::GetLayout()->p2vDatabaseConfigPath, "p2vdb.xml");
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string folder = self;
  folder.resize(folder.rfind('/') + 1);
  EXPECT_EQ(std::string(g_P2VDB->GetPath()), folder + "p2vdb.xml");
  // Building the model released the archives' computers, keeping them.
  EXPECT_EQ(clears, std::vector<int>{1});
  clears.clear();
  EXPECT_EQ(stubDone(), 0u);
  EXPECT_EQ(g_P2VDB, nullptr);
  // The open archives first lose their computers, then the list empties
  // (once by the engine's end, once by the root manager going away).
  ASSERT_GE(clears.size(), 2u);
  EXPECT_EQ(clears.front(), 1);
  EXPECT_EQ(clears.back(), 0);
  vdarclist::Install(old);
  // The settings were saved at the end.
  EXPECT_EQ(::access((work_.path() + "/layout.ini").c_str(), F_OK), 0);
}

TEST_F(StepTest, RestartQuestionAnswers) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  struct Case {
    int32_t answer;
    uint32_t expected;
    int realCalls;
  };
  static int32_t g_answer = 0;
  static int g_asked = 0;
  ExternCritAns = [](uint32_t code, void*) -> int32_t {
    if (code == CRITANS_RESTART_NEEDED) ++g_asked;
    return code == CRITANS_RESTART_NEEDED ? g_answer : 0;
  };
  const Case cases[] = {
      {1, 0u, 2}, {2, JRV_E_BROKEN_BY_USER, 1}, {0, 0x10050u, 1}, {7, JRV_E_RESTART_NEEDED, 1}};
  for (const Case& c : cases) {
    g_answer = c.answer;
    g_asked = 0;
    FakeTypeHandler::realCalls = 0;
    FakeTypeHandler::restartAsks = 0;
    uint64_t step = 0;
    ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
    ASSERT_EQ(Record(step, Disk(1, step), 2048, 3), 0u);
    EXPECT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), c.expected)
        << "answer " << c.answer;
    EXPECT_EQ(g_asked, 1);
    EXPECT_EQ(FakeTypeHandler::realCalls, c.realCalls);
    if (stubGetMan(step)) {
      uint64_t back = 0;
      EXPECT_EQ(stubAct(step, Code(ActCode::closeStep), &back, 8), 0u);
    }
  }
}

}  // namespace

namespace {

TEST(CritAnsRouter, DefaultAnswersAndForwarding) {
  struct Case {
    uint32_t code;
    uint32_t words[2];
    int32_t expected;
  };
  const Case cases[] = {
      {CRITANS_BAD_BLOCK, {0, 0}, 2},
      {CRITANS_RESTART_NEEDED, {0, 0}, 0},
      {CRITANS_NO_SPACE, {3, 0}, 3},
      {CRITANS_NO_SPACE, {2, 0}, 0},
      {CRITANS_OPTICAL_WORD, {2, 0}, 1},
      {CRITANS_OPTICAL_WORD, {1, 0}, 0},
      {CRITANS_BREAK, {0, 0}, -1},
      {CRITANS_RESERVED_55, {0, 0}, -1},
      {999, {0, 0}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(callbacks::DefaultAnswer(c.code, c.words), c.expected) << c.code;
  EXPECT_EQ(callbacks::DefaultAnswer(CRITANS_MESSAGE_BOX, nullptr), 1);

  static int asked = 0;
  const CRITANS_PROC saved = ExternCritAns;
  ExternCritAns = [](uint32_t, void*) -> int32_t { return ++asked, 5; };
  EngineSwitches::SetDefaultCritAns(1);
  uint32_t none[2] = {};
  EXPECT_EQ(EmptyCritAns(CRITANS_BAD_BLOCK, none), 2);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(EmptyCritAns(CRITANS_WIPE_REPORT, none), 5);  // never answered by default
  EngineSwitches::SetDefaultCritAns(0);
  EXPECT_EQ(EmptyCritAns(CRITANS_BAD_BLOCK, none), 5);
  EXPECT_EQ(asked, 2);
  // The MFT report: low byte allowed fragments, the rest the count.
  uint32_t mft = (3u << 8) | 5;
  EXPECT_EQ(EmptyCritAns(CRITANS_MFT_COMPACT, &mft), 0);
  mft = (5u << 8) | 3;
  EXPECT_EQ(EmptyCritAns(CRITANS_MFT_COMPACT, &mft), 1);
  ExternCritAns = nullptr;
  EXPECT_EQ(EmptyCritAns(500, none), 0);
  ExternCritAns = saved;
}

// The message box's style word follows the text pointer, at 8 on this
// host: a router that reads it at 4 sees half the pointer and answers yes
// to every box.
TEST(CritAnsRouter, MessageBoxDefaultFollowsTheStyleWord) {
  static const char kText[] = "text";
  struct Case {
    uint32_t style;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 1},          {MESSAGE_BOX_YES_NO, 1}, {MESSAGE_BOX_NOTICE, 1}, {MESSAGE_BOX_ERROR, 1},
      {0x8000000, 1},  {0x10000000, 1},         {0x14000000, 1},         {0x18000000, 1},
      {0x20000000, 0}, {0x0C000000, 0},         {0x3C000000, 0},         {0xFC000000, 0},
  };
  for (const Case& c : cases) {
    const MESSAGE_BOX_QUESTION box{kText, c.style};
    EXPECT_EQ(callbacks::DefaultAnswer(CRITANS_MESSAGE_BOX, &box), c.expected)
        << std::hex << c.style;
  }
  // With the default-answer switch on, a box answered no never reaches the host.
  static int asked = 0;
  const CRITANS_PROC saved = ExternCritAns;
  ExternCritAns = [](uint32_t, void*) -> int32_t { return ++asked, 1; };
  EngineSwitches::SetDefaultCritAns(1);
  MESSAGE_BOX_QUESTION box{kText, 0x20000000};
  EXPECT_EQ(EmptyCritAns(CRITANS_MESSAGE_BOX, &box), 0);
  EXPECT_EQ(asked, 0);
  EngineSwitches::SetDefaultCritAns(0);
  ExternCritAns = saved;
}

}  // namespace

namespace {

TEST_F(StubActTest, CodesByRangeAndHandlersStillToCome) {
  ASSERT_EQ(Start(""), 0u);
  uint8_t small[8] = {};
  EXPECT_EQ(stubAct(0, static_cast<uint32_t>(-1), small, sizeof small), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(stubAct(0, 880, small, sizeof small), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(stubAct(0, 40, small, sizeof small), 0u);  // disk range, not served: nothing
  EXPECT_EQ(stubAct(0, 400, small, sizeof small), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(stubAct(0, Code(ActCode::restore), small, sizeof small),
            JRV_E_PARAM_TOO_SMALL);  // archive codes: the restore's own rule
  // A physical code the engine does not serve: stored while writing is
  // off, refused as an unknown operation, and the record says so.
  uint64_t step = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  std::vector<uint8_t> toIso(64);
  EXPECT_EQ(stubAct(step, Code(ActCode::addFilesToIso), toIso.data(),
                    static_cast<uint32_t>(toIso.size())),
            JRV_E_NOT_SUPPORTED);
  CStubMan* man = stubGetMan(step);
  ASSERT_NE(man, nullptr);
  ASSERT_NE(man->GetActionList(), nullptr);
  EXPECT_EQ(man->GetActionList()->code, Code(ActCode::addFilesToIso));
  EXPECT_EQ(static_cast<uint32_t>(man->GetActionList()->result), JRV_E_NOT_SUPPORTED);
  // An apply skips it: it failed in simulation.
  EXPECT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), 0u);
  EXPECT_EQ(stubGetMan(step), nullptr);
  uint8_t version[52];
  std::memset(version, 0xFF, sizeof version);
  EXPECT_EQ(stubAct(0, Code(ActCode::getVersion), version, sizeof version), 0u);
  for (uint32_t i = 0; i < 52; ++i) EXPECT_EQ(version[i], i == 16 ? 1 : i == 40 ? 2 : 0) << i;
}

class StoredActions : public ::testing::Test {
 protected:
  struct Man : CStubMan {
    Man() : CStubMan(nullptr) {}
  };
  Man man_;
};

TEST_F(StoredActions, ListLinksAndPrivateCopies) {
  uint8_t a[4] = {1, 2, 3, 4};
  _STUBACTION* first = man_.StoreAction(183, a, sizeof a);
  a[0] = 9;
  _STUBACTION* second = man_.StoreAction(145, nullptr, 100);  // null block: empty copy
  _STUBACTION* third = man_.StoreAction(513, a, 0);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(man_.GetActionList(), first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->prev, first);
  EXPECT_EQ(second->next, third);
  EXPECT_EQ(third->prev, second);
  EXPECT_EQ(first->params[0], 1);
  EXPECT_EQ(second->length, 0u);
  EXPECT_EQ(third->length, 0u);

  // The recovery-resource code asked not to be stored is not.
  std::vector<uint8_t> zvr(5824, 0);
  zvr[0] = 1;
  EXPECT_EQ(man_.StoreAction(780, zvr.data(), static_cast<uint32_t>(zvr.size())), nullptr);
  EXPECT_EQ(man_.GetLastError(), 0u);
  zvr[0] = 2;
  EXPECT_NE(man_.StoreAction(780, zvr.data(), static_cast<uint32_t>(zvr.size())), nullptr);
  zvr[3698] = 1;
  EXPECT_EQ(man_.StoreAction(780, zvr.data(), static_cast<uint32_t>(zvr.size())), nullptr);
  // A short block is never read past its end for that test.
  uint8_t one[1] = {1};
  EXPECT_NE(man_.StoreAction(780, one, 1), nullptr);
}

TEST_F(StoredActions, HandlesBecomeIdentifiersInsideTheCopyOnly) {
  // A stale handle is cleared and its identifier left as it was; a field
  // past the copy's end is not touched.
  std::vector<uint8_t> b(2589, 0);
  const uint64_t stale = 0x7FFFFFF0u;
  std::memcpy(b.data() + 4, &stale, 8);
  b[12] = 0x5A;
  _STUBACTION* s = man_.StoreAction(183, b.data(), static_cast<uint32_t>(b.size()));
  ASSERT_NE(s, nullptr);
  PrepareStubActForCommit(s);
  uint64_t h = 1;
  std::memcpy(&h, s->params + 4, 8);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(s->params[12], 0x5A);
  // Code 513's handle lies at 20 with its identifier at 28: a 100-byte
  // copy cannot hold the identifier, so nothing is rewritten.
  std::vector<uint8_t> m(100, 0);
  std::memcpy(m.data() + 20, &stale, 8);
  _STUBACTION* mv = man_.StoreAction(513, m.data(), static_cast<uint32_t>(m.size()));
  PrepareStubActForCommit(mv);
  std::memcpy(&h, mv->params + 20, 8);
  EXPECT_EQ(h, stale);
  PrepareStubActForCommit(nullptr);
}

TEST_F(StepTest, ConsecutiveMovesOfOneObjectAreMerged) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  uint64_t first = 0, second = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &first, 8), 0u);
  ASSERT_EQ(stubAct(first, Code(ActCode::openStep), &second, 8), 0u);
  CStubMan* m1 = stubGetMan(first);
  CStubMan* m2 = stubGetMan(second);
  ASSERT_TRUE(m1 && m2);
  // The same partition named in each step's own model.
  auto b1 = MoveOf(first, 5, 1), b2 = MoveOf(second, 5, 7);
  _STUBACTION* a1 = m1->StoreAction(513, b1.data(), static_cast<uint32_t>(b1.size()));
  _STUBACTION* a2 = m2->StoreAction(513, b2.data(), static_cast<uint32_t>(b2.size()));
  ASSERT_TRUE(a1 && a2);
  EXPECT_TRUE(CStubMan::m_pMan->ShrinkMoveOperations(a1, a2, m2));
  uint32_t v = 0;
  std::memcpy(&v, a2->params + 36, 4);
  EXPECT_EQ(v, 1u);
  std::memcpy(&v, a2->params + 184, 4);
  EXPECT_EQ(v, 1u);
  // Different flags, another code, or a missing later action: kept.
  auto b3 = MoveOf(second, 6, 7);
  _STUBACTION* a3 = m2->StoreAction(513, b3.data(), static_cast<uint32_t>(b3.size()));
  EXPECT_FALSE(CStubMan::m_pMan->ShrinkMoveOperations(a1, a3, m2));
  _STUBACTION* other = m2->StoreAction(183, b3.data(), static_cast<uint32_t>(b3.size()));
  EXPECT_FALSE(CStubMan::m_pMan->ShrinkMoveOperations(a1, other, m2));
  EXPECT_FALSE(CStubMan::m_pMan->ShrinkMoveOperations(a1, nullptr, m2));
}

// A restart log formed over steps leaves out a move that the next step's
// move of the same partition supersedes, as the commit leaves it out of
// its replay: the log holds the later move alone, merged.
TEST_F(StepTest, TheRestartLogLeavesOutAMoveTheNextStepSupersedes) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  uint64_t first = 0, second = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &first, 8), 0u);
  ASSERT_EQ(stubAct(first, Code(ActCode::openStep), &second, 8), 0u);
  CStubMan* m1 = stubGetMan(first);
  CStubMan* m2 = stubGetMan(second);
  ASSERT_TRUE(m1 && m2);
  auto b1 = MoveOf(first, 5, 1), b2 = MoveOf(second, 5, 7);
  _STUBACTION* a1 = m1->StoreAction(513, b1.data(), static_cast<uint32_t>(b1.size()));
  _STUBACTION* a2 = m2->StoreAction(513, b2.data(), static_cast<uint32_t>(b2.size()));
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(m2->IsSupersededByNextStep(a2));  // the last step has no next one
  ASSERT_EQ(CRestartLogWork(*CStubMan::m_pMan).Form(nullptr), 0u);
  CRestartLog log(0);
  ASSERT_EQ(log.OpenLog(), 0u);
  ASSERT_EQ(log.GetActCodes(nullptr, 0), 1u);
  _RESTART_INFO* rec = nullptr;
  ASSERT_EQ(log.Get(&rec, 1), 0u);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(rec->actionCode), 513u);
  ASSERT_EQ(static_cast<uint32_t>(rec->length), a2->length);
  EXPECT_EQ(std::memcmp(rec->Payload(), a2->params, a2->length), 0);
  uint32_t relative = 0;
  std::memcpy(&relative, rec->Payload() + 36, 4);
  EXPECT_EQ(relative, 1u);
  log.CloseLog();
  log.RemoveLog();
}

// The recovery environment's restart log: its restore record first, then
// the physical records the log held, in their order and unchanged; the
// others (a custom list) are not kept. A log that cannot be read is left
// as it is.
TEST_F(StepTest, TheRecoveryLogPutsTheRestoreBeforeThePhysicalRecordsItHeld) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  const std::vector<uint8_t> list(24, 0x5A), moveA(244, 0x11), typeB(2589, 0x22);
  std::vector<uint8_t> recovery(5824);
  for (size_t i = 0; i < recovery.size(); ++i) recovery[i] = static_cast<uint8_t>(i * 31);
  const uint32_t kList = Code(ActCode::addCustomList), kMove = Code(ActCode::movePartition),
                 kType = Code(ActCode::setPartitionType), kRestore = Code(ActCode::zvrRestoreFiles);
  {
    CRestartLog old(0);
    old.RemoveLog();
    ASSERT_EQ(old.Put(static_cast<int>(kMove), moveA.data(), 244), 0u);
    ASSERT_EQ(old.Put(static_cast<int>(kList), list.data(), 24), 0u);
    ASSERT_EQ(old.Put(static_cast<int>(kType), typeB.data(), 2589), 0u);
  }
  ASSERT_EQ(CRestartLogWork(*CStubMan::m_pMan).Form(recovery.data()), 0u);

  CRestartLog log(0);
  ASSERT_EQ(log.OpenLog(), 0u);
  const std::pair<uint32_t, const std::vector<uint8_t>*> expected[] = {
      {kRestore, &recovery}, {kMove, &moveA}, {kType, &typeB}};
  for (const auto& [code, payload] : expected) {
    SCOPED_TRACE(code);
    _RESTART_INFO* rec = nullptr;
    ASSERT_EQ(log.Get(&rec, 1), 0u);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(rec->actionCode), code);
    ASSERT_EQ(static_cast<uint32_t>(rec->length), payload->size());
    EXPECT_EQ(std::memcmp(rec->Payload(), payload->data(), payload->size()), 0);
  }
  _RESTART_INFO* rec = nullptr;
  ASSERT_EQ(log.Get(&rec, 1), 0u);
  EXPECT_EQ(rec, nullptr);
  log.Reset();
  ASSERT_EQ(log.Get(&rec, 0), 0u);
  EXPECT_EQ(rec, nullptr) << "the custom list is not kept";
  const std::string path = log.Path();
  log.CloseLog();

  // A damaged log: the recovery form reads it whole first and gives up.
  {
    std::ofstream damaged(path, std::ios::binary | std::ios::app);
    damaged << "not a record at all, longer than a head";
  }
  std::ifstream before(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(before)), {});
  EXPECT_NE(CRestartLogWork(*CStubMan::m_pMan).Form(recovery.data()), 0u);
  std::ifstream after(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), bytes);
  log.RemoveLog();
}

}  // namespace

namespace {

template <class T>
T At(const void* block, uint32_t at) {
  T v{};
  std::memcpy(&v, static_cast<const uint8_t*>(block) + at, sizeof v);
  return v;
}

// Stand-ins for the create and delete handlers of a later part of the
// engine, beside the engine's own type handler (183). They do what those
// handlers do at heart: edit the addressed manager's own model with the
// disk's editing operations and commit the disk's layout, which reaches
// the image only while writing is on. Their blocks: 515 names the disk
// (handle 0, identifier at 8), a sector of the free room at 164, the size
// at 172 and the type at 180; 145 and 183 name the partition (handle 4,
// identifier at 12), and 183's new MBR type byte is at 1451.
struct LayoutHandlers {
  static constexpr uint32_t kCreate = Code(ActCode::createPartition),
                            kDelete = Code(ActCode::deletePartition),
                            kType = Code(ActCode::setPartitionType);
  static constexpr uint32_t kCreateLength = 6455, kPartLength = 2589, kTypeAt = 1451;
  // Where each create put its partition: in simulation and for real.
  static inline std::vector<std::pair<uint64_t, uint64_t>> simulated, written;
  static inline int realCalls = 0;
  static inline int handlesSeenAtApply = 0;

  static CBaseObj* Resolve(CActionContext* man, const void* block, uint32_t at) {
    const uint64_t handle = At<uint64_t>(block, at);
    if (CBaseObj::IsWriteEnable() && handle != 0) ++handlesSeenAtApply;
    if (handle != 0) return ObjectFromHandle(handle);
    const ObjID_tag id = At<ObjID_tag>(block, at + 8);
    return man->GetObjByID(&id, 0, nullptr);
  }
  static CPartition* PartOf(CActionContext* man, const void* block) {
    CBaseObj* o = Resolve(man, block, 4);
    return CBaseObj::Valid(o) && o->IsPartObj() ? static_cast<CPartition*>(o) : nullptr;
  }

  static JRV_STATUS Create(CActionContext* man, void* block, uint32_t, _STUBACTION* stored) {
    PrepareStubActForCommit(stored);
    if (CBaseObj::IsWriteEnable()) ++realCalls;
    CBaseObj* o = Resolve(man, block, 0);
    if (!CBaseObj::Valid(o) || !o->IsDiskObj()) return JRV_E_NO_SUCH_DISK;
    auto* disk = static_cast<CDisk*>(o);
    CPartition* room = disk->GetPartByAddress(At<uint64_t>(block, 164));
    if (!room || !room->IsFreeSpace()) return JRV_E_NO_FREE_SPACE;
    CPartition* made = nullptr;
    JRV_STATUS rc =
        disk->CreatePartition(At<uint8_t>(block, 180), 0, At<uint64_t>(block, 172), room, &made,
                              PartitionPlacement{.correctEnd = true, .atBlockStart = true});
    if (rc != JRV_OK) return rc;
    if (!made) return JRV_E_INTERNAL;
    (CBaseObj::IsWriteEnable() ? written : simulated)
        .push_back({made->GetStart(), made->GetSize()});
    return CTableCommit(*disk).Commit();
  }
  static JRV_STATUS Delete(CActionContext* man, void* block, uint32_t, _STUBACTION* stored) {
    PrepareStubActForCommit(stored);
    if (CBaseObj::IsWriteEnable()) ++realCalls;
    CPartition* part = PartOf(man, block);
    if (!part) return JRV_E_BAD_PARTITION_ID;
    CDisk* disk = part->GetDisk();
    if (JRV_STATUS rc = disk->DeletePartition(part, DeleteOptions{})) return rc;
    return CTableCommit(*disk).Commit();
  }
};

class LayoutStepTest : public StubActTest {
 protected:
  void SetUp() override {
    StubActTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    compat::volumes::testhooks::SetPauseHook([](uint64_t) {});
    saved_[0] = actdispatch::InstallHandler(LayoutHandlers::kCreate, &LayoutHandlers::Create);
    saved_[1] = actdispatch::InstallHandler(LayoutHandlers::kDelete, &LayoutHandlers::Delete);
    LayoutHandlers::simulated.clear();
    LayoutHandlers::written.clear();
    LayoutHandlers::realCalls = 0;
    LayoutHandlers::handlesSeenAtApply = 0;
  }
  void TearDown() override {
    actdispatch::InstallHandler(LayoutHandlers::kCreate, saved_[0]);
    actdispatch::InstallHandler(LayoutHandlers::kDelete, saved_[1]);
    ReleaseLock();
    StubActTest::TearDown();
    compat::volumes::testhooks::ClearAll();
  }

  uint32_t CreateIn(uint64_t step, uint64_t disk, uint64_t room, uint64_t size, uint8_t type) {
    std::vector<uint8_t> b(LayoutHandlers::kCreateLength, 0);
    std::memcpy(b.data(), &disk, 8);
    std::memcpy(b.data() + 164, &room, 8);
    std::memcpy(b.data() + 172, &size, 8);
    b[180] = type;
    return stubAct(step, LayoutHandlers::kCreate, b.data(), static_cast<uint32_t>(b.size()));
  }
  uint32_t OnPart(uint64_t step, uint32_t code, uint64_t disk, uint64_t start, uint8_t type = 0) {
    std::vector<uint8_t> b(LayoutHandlers::kPartLength, 0);
    const uint64_t part = PartAt(disk, start, step);
    EXPECT_NE(part, 0u) << start;
    std::memcpy(b.data() + 4, &part, 8);
    b[LayoutHandlers::kTypeAt] = type;
    return stubAct(step, code, b.data(), static_cast<uint32_t>(b.size()));
  }

  // A second holder of the image, as a mounted volume would be: the
  // engine cannot claim the whole disk while it holds on.
  void HoldImage(const std::string& image) {
    ReleaseLock();
    lockFd_ = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(lockFd_, 0);
    ASSERT_EQ(::flock(lockFd_, LOCK_SH | LOCK_NB), 0);
  }
  static void ReleaseLock() {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
  }

  // "start:size:type" of every sfdisk line of the image.
  static std::vector<std::string> Table(const std::string& image) {
    std::vector<std::string> out;
    for (const vxscan::SfPart& p : vxscan::SfdiskDump(image))
      out.push_back(std::to_string(p.start) + ":" + std::to_string(p.size) + ":" + p.type);
    return out;
  }

  static inline int lockFd_ = -1;
  actdispatch::ActHandler saved_[2] = {};
};

// The logical-partition disk: 1 (2048, 20480, 83), the extended partition
// (22528, 100352) with 24576 (30720, 7) and 57344 (40960, 83), and free
// room from 122880 to the end.
constexpr uint64_t kRoom = 122880, kLogical7 = 24576, kLogical83 = 57344;

TEST_F(LayoutStepTest, RecordedLayoutChangesReachTheImagesOnlyAtApply) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  const std::string before = vxtest::FileDigest(logicals_) + vxtest::FileDigest(demo_);
  uint64_t step = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  ASSERT_EQ(OnPart(step, LayoutHandlers::kType, Disk(1, step), kLogical83, 0x8e), 0u);
  ASSERT_EQ(OnPart(step, LayoutHandlers::kDelete, Disk(1, step), kLogical7), 0u);
  ASSERT_EQ(CreateIn(step, Disk(1, step), kRoom, 4096, 0x07), 0u);
  // Too large for the room: fails in simulation and is skipped at apply.
  EXPECT_NE(CreateIn(step, Disk(1, step), kRoom, 100000, 0x0c), 0u);
  ASSERT_EQ(OnPart(step, LayoutHandlers::kDelete, Disk(0, step), vxscan::kDemoWin), 0u);
  // Simulation wrote nothing, and the step's model shows the changes.
  EXPECT_EQ(vxtest::FileDigest(logicals_) + vxtest::FileDigest(demo_), before);
  EXPECT_EQ(LayoutHandlers::realCalls, 0);
  ASSERT_EQ(LayoutHandlers::simulated.size(), 1u);
  PartHandleBlock gone;
  gone.disk = Disk(1, step);
  gone.start = kLogical7;
  EXPECT_NE(stubAct(step, kPartHandle, &gone, sizeof gone), 0u);

  // Each stored copy names its object by identifier: the handle cleared,
  // and the identifier finds the root's original of the step's object.
  CStubMan* man = stubGetMan(step);
  ASSERT_NE(man, nullptr);
  struct Expect {
    int32_t code;
    uint32_t handleAt;
    bool failed;
  };
  const Expect expect[] = {
      {183, 4, false}, {145, 4, false}, {515, 0, false}, {515, 0, true}, {145, 4, false}};
  _STUBACTION* a = man->GetActionList();
  for (const Expect& e : expect) {
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->code, e.code);
    EXPECT_EQ(a->result != 0, e.failed) << a->code;
    EXPECT_EQ(At<uint64_t>(a->params, e.handleAt), 0u) << a->code;
    const ObjID_tag id = At<ObjID_tag>(a->params, e.handleAt + 8);
    CBaseObj* real = CStubMan::m_pMan->GetObjByID(&id, 0, nullptr);
    EXPECT_TRUE(CBaseObj::Valid(real)) << a->code;
    CBaseObj* copy = man->GetObjByID(&id, 0, nullptr);
    if (!e.failed && e.code != 145) {
      ASSERT_TRUE(CBaseObj::Valid(copy)) << a->code;
      EXPECT_EQ(copy->GetOriginalObject(), real) << a->code;
    }
    a = a->next;
  }
  EXPECT_EQ(a, nullptr);

  ASSERT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), 0u);
  EXPECT_EQ(LayoutHandlers::realCalls, 3);  // the failed create was not replayed
  EXPECT_EQ(LayoutHandlers::handlesSeenAtApply, 0);
  ASSERT_EQ(LayoutHandlers::written, LayoutHandlers::simulated);
  const auto [newStart, newSize] = LayoutHandlers::written[0];
  EXPECT_GE(newStart, kRoom);
  // sfdisk: the type changed, the first logical gone, the new primary
  // where the simulation put it; sfdisk -V finds nothing wrong.
  EXPECT_EQ(Table(logicals_), (std::vector<std::string>{
                                  "2048:20480:83", "22528:100352:5",
                                  std::to_string(newStart) + ":" + std::to_string(newSize) + ":7",
                                  "57344:40960:8e"}));
  int st = 0;
  const std::string check = Sh("sfdisk -V '" + logicals_ + "'", &st);
  EXPECT_EQ(st, 0) << check;
  // sgdisk: the Windows partition is gone from the GPT, the others stay.
  const std::string sg = Sh("sgdisk -p '" + demo_ + "'");
  EXPECT_EQ(sg.find(" " + std::to_string(vxscan::kDemoWin) + " "), std::string::npos) << sg;
  EXPECT_NE(sg.find(" " + std::to_string(vxscan::kDemoMac) + " "), std::string::npos) << sg;
  EXPECT_NE(Sh("sgdisk -v '" + demo_ + "'").find("No problems found"), std::string::npos)
      << Sh("sgdisk -v '" + demo_ + "'");
}

TEST_F(LayoutStepTest, FaultTolerantApplyGoesPastARealFailure) {
  struct Case {
    bool tolerant;
    uint32_t expected;
    int realCalls;
  };
  // realCalls counts the stand-ins' calls: the create and the delete.
  const Case cases[] = {{false, JRV_E_NO_FREE_SPACE, 1}, {true, JRV_E_NO_FREE_SPACE, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerant);
    if (CStubMan::m_pMan) stubDone();
    MakeDisks();
    ASSERT_EQ(StartAll(), 0u);
    EngineSettings::GetLayout()->setFlag(LF_FAULT_TOLERANT, c.tolerant);
    LayoutHandlers::realCalls = 0;
    const std::string before = vxtest::FileDigest(logicals_);
    uint64_t step = 0;
    ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
    ASSERT_EQ(CreateIn(step, Disk(1, step), kRoom, 4096, 0x07), 0u);
    ASSERT_EQ(OnPart(step, LayoutHandlers::kType, Disk(1, step), kLogical83, 0x8e), 0u);
    ASSERT_EQ(OnPart(step, LayoutHandlers::kDelete, Disk(1, step), kLogical7), 0u);
    // The free room of the first action is taken in the root's model
    // before the apply: replaying that action fails for real, not in
    // simulation.
    CComputer* computer = CStubMan::m_pMan->GetComputer();
    CDisk* disk = computer->GetNextDisk(computer->GetFirstDisk());
    CPartition* room = disk->GetPartByAddress(kRoom);
    ASSERT_TRUE(room && room->IsFreeSpace());
    CPartition* taken = nullptr;
    ASSERT_EQ(disk->CreatePartition(0x83, 0, 4096, room, &taken,
                                    PartitionPlacement{.correctEnd = true, .atBlockStart = true}),
              JRV_OK);
    EXPECT_EQ(vxtest::FileDigest(logicals_), before);

    EXPECT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), c.expected);
    EXPECT_EQ(LayoutHandlers::realCalls, c.realCalls);
    const std::vector<std::string> table = Table(logicals_);
    if (!c.tolerant) {
      EXPECT_EQ(vxtest::FileDigest(logicals_), before);
      CStubMan* man = stubGetMan(step);
      ASSERT_NE(man, nullptr);
      EXPECT_EQ(man->GetActionsCount(), 3u);  // the failing action stays at the head
    } else {
      // The create was skipped; the type change and the delete went on,
      // and their commits wrote the root's model as it stood.
      EXPECT_EQ(stubGetMan(step), nullptr);
      EXPECT_EQ(table, (std::vector<std::string>{"2048:20480:83", "22528:100352:5",
                                                 "122880:4096:83", "57344:40960:8e"}));
    }
  }
}

TEST_F(LayoutStepTest, ACommitThatNeedsARestartAsksAndEachAnswerActs) {
  struct Case {
    int32_t answer;
    uint32_t expected;
    bool written;
  };
  static int32_t g_answer = 0;
  static int g_asked = 0;
  static std::vector<uint8_t> g_record;
  ExternCritAns = [](uint32_t code, void* data) -> int32_t {
    if (code != CRITANS_RESTART_NEEDED) return 0;
    ++g_asked;
    g_record.assign(static_cast<uint8_t*>(data),
                    static_cast<uint8_t*>(data) + sizeof(RESTART_NEEDED_QUESTION));
    if (g_answer == 1) ReleaseLock();  // the user closed what held the disk
    return g_answer;
  };
  const Case cases[] = {{0, JRV_E_NO_RESTART_TARGET, false},
                        {1, 0u, true},
                        {2, JRV_E_BROKEN_BY_USER, false},
                        {7, JRV_E_RESTART_NEEDED, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    if (CStubMan::m_pMan) stubDone();
    MakeDisks();
    ASSERT_EQ(StartAll(), 0u);
    g_answer = c.answer;
    g_asked = 0;
    const std::string before = vxtest::FileDigest(logicals_);
    uint64_t step = 0;
    ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
    ASSERT_EQ(OnPart(step, LayoutHandlers::kType, Disk(1, step), kLogical83, 0x8e), 0u);
    HoldImage(logicals_);
    EXPECT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), c.expected);
    ReleaseLock();
    EXPECT_EQ(g_asked, 1);
    ASSERT_EQ(g_record.size(), 21u);
    EXPECT_EQ(At<uint32_t>(g_record.data(), 0), 183u);
    EXPECT_EQ(At<uint64_t>(g_record.data(), 4), 0u);  // no locked partition
    EXPECT_EQ(g_record[12], ' ');
    EXPECT_EQ(At<uint32_t>(g_record.data(), 13), 0u);  // no restart possible here
    EXPECT_EQ(At<uint32_t>(g_record.data(), 17), JRV_E_NO_RESTART_TARGET);
    if (c.written) {
      EXPECT_EQ(Table(logicals_)[3], "57344:40960:8e");
      EXPECT_EQ(stubGetMan(step), nullptr);
    } else {
      EXPECT_EQ(vxtest::FileDigest(logicals_), before);
      // The action stays stored, to be applied again.
      CStubMan* man = stubGetMan(step);
      ASSERT_NE(man, nullptr);
      EXPECT_EQ(man->GetActionsCount(), 1u);
    }
  }
  ExternCritAns = nullptr;
}

}  // namespace

// The host answers the restart question with "restart": the actions left
// go into restart.log, and the next start in restart-log mode replays
// them and removes the log. A record of a code the log may not carry is
// not carried out.
namespace restartlog {
int32_t AnswerRestart(uint32_t code, void*) { return code == CRITANS_RESTART_NEEDED ? 3 : 0; }
}  // namespace restartlog

TEST_F(StepTest, ARestartAnswerLeavesARestartLogThatTheNextStartReplays) {
  MakeDisks();
  ASSERT_EQ(StartAll(), 0u);
  ExternCritAns = &restartlog::AnswerRestart;
  uint64_t step = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::openStep), &step, 8), 0u);
  ASSERT_EQ(Record(step, Disk(0, step), vxscan::kDemoWin, 3), 0u);
  EXPECT_EQ(stubAct(step, Code(ActCode::applyStep), nullptr, 0), JRV_E_RESTART_NEEDED);
  EXPECT_EQ(FakeTypeHandler::realCalls, 1);
  const std::string log = work_ / "restart.log";
  ASSERT_EQ(::access(log.c_str(), F_OK), 0);
  // A stranger's record at the end of the log.
  {
    CRestartLog extra(0);
    const uint32_t junk = 0;
    ASSERT_EQ(extra.Put(8, &junk, sizeof junk), 0u);
  }
  EXPECT_EQ(stubDone(), 0u);
  ASSERT_EQ(Start(demo_ + ":" + logicals_ + ":" + empty_, STUBINIT_RESTART_LOG), 0u);
  EXPECT_EQ(FakeTypeHandler::realCalls, 2);
  EXPECT_NE(::access(log.c_str(), F_OK), 0);
  EXPECT_EQ(stubDone(), 0u);
  EXPECT_EQ(Start(demo_, STUBINIT_RESTART_LOG), JRV_E_RESTART_LOG_MISSING);
}

}  // namespace stubact_test
