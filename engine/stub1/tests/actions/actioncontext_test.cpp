// SPDX-License-Identifier: GPL-2.0-or-later
// A handler reaches the manager that runs it only through its context
// (engine/stub1/actions/actioncontext.h). Run on a context that is not a
// manager at all, a model query answers as under the manager, a check
// that needs a throw-away step asks the context for it, and the
// manager's own step codes refuse instead of taking the context for a
// manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_manager.h"
#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/tests/model_fixture.h"
#include "mirel/errorcodes.h"

namespace actioncontext_test {

namespace {

// The model alone: the computer and nothing of a manager. The dry runs
// asked of it are counted, with the block each was given.
class ModelOnlyContext final : public CActionContext {
 public:
  explicit ModelOnlyContext(CComputer* computer) : computer_(computer) {}

  CComputer* GetComputer() override { return computer_; }
  CBaseObj* GetObjByID(const ObjID_tag*, int, PtrsList<CDisk>*) override { return nullptr; }
  JRV_STATUS GetLastError() override { return JRV_E_BAD_OBJECT_TYPE; }
  bool IsVirtual() const override { return false; }
  CPartition* GetSysPart() override { return nullptr; }
  CPartition* GetBkPart() override { return nullptr; }
  CPartition* GetPartByLetter(uint16_t) override { return nullptr; }
  JRV_STATUS InitArchiveDirectory(bool) override { return JRV_E_NOT_SUPPORTED; }
  JRV_STATUS DryRun(ActCode code, void* block, uint32_t length) override {
    ++dryRuns;
    dryRunCode = code;
    std::memcpy(&dryRunBlock, block, std::min<size_t>(length, sizeof dryRunBlock));
    return JRV_OK;
  }

  int dryRuns = 0;
  ActCode dryRunCode{};
  _MOVE_PARTITION_INFO dryRunBlock{};

 private:
  CComputer* computer_;
};

class ActionContextTest : public vxtest::ModelTest {
 protected:
  static actdispatch::ActHandler Handler(ActCode code) {
    return actdispatch::FindHandler(static_cast<int32_t>(Code(code)));
  }
};

TEST_F(ActionContextTest, AModelQueryAnswersOnAContextThatIsNoManager) {
  CDisk* disk = AddDisk(0);
  CPartition* first = AddPrimary(disk, 0x07, 2048, 4095);
  CPartition* second = AddPrimary(disk, 0x83, 4096, 8191);
  ModelOnlyContext context(comp_);
  const actdispatch::ActHandler neighbour = Handler(ActCode::getNeighbourPartition);
  ASSERT_NE(neighbour, nullptr);

  _NEIGHBOUR_QUERY query{};
  query.partHandle = HandleOf(first);
  query.flags = NBQ_NEXT | NBQ_SKIP_FREE;
  ASSERT_EQ(neighbour(&context, &query, sizeof query, nullptr), JRV_OK);
  EXPECT_EQ(uint64_t{query.found}, HandleOf(second));

  // The disk's first partition, by the disk's handle alone.
  _NEIGHBOUR_QUERY byDisk{};
  byDisk.diskHandle = HandleOf(disk);
  byDisk.flags = NBQ_NEXT | NBQ_SKIP_FREE;
  ASSERT_EQ(neighbour(&context, &byDisk, sizeof byDisk, nullptr), JRV_OK);
  EXPECT_EQ(uint64_t{byDisk.found}, HandleOf(first));
}

TEST_F(ActionContextTest, TheMoveCheckIsADryRunOfTheContext) {
  CDisk* disk = AddDisk(0);
  CPartition* part = AddPrimary(disk, 0x07, 2048, 4095);
  ModelOnlyContext context(comp_);
  const actdispatch::ActHandler check = Handler(ActCode::checkMovePartition);
  ASSERT_NE(check, nullptr);

  _MOVE_PARTITION_INFO move{};
  move.handle = HandleOf(part);
  move.newStart = 8192;
  move.newSize = 2048;
  ASSERT_EQ(check(&context, &move, sizeof move, nullptr), JRV_OK);
  ASSERT_EQ(context.dryRuns, 1);
  EXPECT_EQ(context.dryRunCode, ActCode::movePartition);
  // The step sees the partition by its identifier, never by this model's
  // handle.
  EXPECT_EQ(uint64_t{context.dryRunBlock.handle}, 0u);
  ObjID_tag id{};
  ASSERT_EQ(CStubManBase::GetObjID(part, &id), JRV_OK);
  EXPECT_EQ(std::memcmp(&context.dryRunBlock.id, &id, sizeof id), 0);
  EXPECT_EQ(uint64_t{context.dryRunBlock.newStart}, 8192u);
}

TEST_F(ActionContextTest, TheStepCodesRefuseAContextThatIsNoManager) {
  ModelOnlyContext context(comp_);
  const ActCode steps[] = {ActCode::openStep, ActCode::closeStep, ActCode::getPreviousStep,
                           ActCode::getNextStep};
  for (ActCode code : steps) {
    const actdispatch::ActHandler handler = Handler(code);
    ASSERT_NE(handler, nullptr) << Code(code);
    _STEP_HANDLE step{};
    step.handle = 0x5A5A;
    EXPECT_EQ(handler(&context, &step, sizeof step, nullptr), JRV_E_BAD_PARAMETER) << Code(code);
    EXPECT_EQ(uint64_t{step.handle}, 0x5A5Au) << Code(code);
  }
  for (ActCode code : {ActCode::applyStep, ActCode::applyStepWithReboot, ActCode::flushLogs}) {
    const actdispatch::ActHandler handler = Handler(code);
    ASSERT_NE(handler, nullptr) << Code(code);
    EXPECT_EQ(handler(&context, nullptr, 0, nullptr), JRV_E_BAD_PARAMETER) << Code(code);
  }
}

}  // namespace

}  // namespace actioncontext_test
