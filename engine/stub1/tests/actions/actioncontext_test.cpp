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
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_manager.h"
#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/copy/copydiskplan.h"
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

// The copies run on the manager that hosts them: on a context that is no
// manager they refuse before they touch anything, whatever their block
// names.
TEST_F(ActionContextTest, TheCopyCodesRefuseAContextThatIsNoManager) {
  CDisk* source = AddDisk(0);
  CPartition* first = AddPrimary(source, 0x07, 2048, 4095);
  CPartition* second = AddPrimary(source, 0x07, 4096, 8191);
  CDisk* target = AddDisk(1);
  ModelOnlyContext context(comp_);

  std::vector<uint8_t> partitionCopy(sizeof(_COPY_INFO) + 1, 0);
  auto* part = reinterpret_cast<_COPY_INFO*>(partitionCopy.data());
  part->sourceHandle = HandleOf(first);
  part->targetHandle = HandleOf(second);
  std::vector<uint8_t> diskCopy(sizeof(_COPY_INFO) + 1, 0);
  auto* disk = reinterpret_cast<_COPY_INFO*>(diskCopy.data());
  disk->sourceHandle = HandleOf(source);
  disk->targetHandle = HandleOf(target);
  std::vector<uint8_t> selective(sizeof(ACT_COPY_DISK_IOSTRUCT) + sizeof(COPY_PARTITION_INFO), 0);
  auto* request = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(selective.data());
  request->sourceHandle = HandleOf(source);
  request->targetHandle = HandleOf(target);
  request->partitionsNumber = 1;
  CopyDiskEntry(request, 0)->sourceHandle = HandleOf(first);
  std::vector<uint8_t> migration(sizeof(_MIGRATE_DISK_INFO), 0);
  auto* migrate = reinterpret_cast<_MIGRATE_DISK_INFO*>(migration.data());
  migrate->sourceHandle = HandleOf(source);
  migrate->targetHandle = HandleOf(target);
  std::vector<uint8_t> zip(sizeof(_COPY_PARTITION_TO_ZIP_INFO), 0);
  reinterpret_cast<_COPY_PARTITION_TO_ZIP_INFO*>(zip.data())->sourceHandle = HandleOf(first);

  struct Case {
    ActCode code;
    std::vector<uint8_t>* block;
  };
  const Case cases[] = {{ActCode::copyPartition, &partitionCopy},
                        {ActCode::diskCopy, &diskCopy},
                        {ActCode::selectiveDiskCopy, &selective},
                        {ActCode::migrateDisk, &migration},
                        {ActCode::copyPartitionToZip, &zip}};
  for (const Case& c : cases) {
    const actdispatch::ActHandler handler = Handler(c.code);
    ASSERT_NE(handler, nullptr) << Code(c.code);
    EXPECT_EQ(handler(&context, c.block->data(), static_cast<uint32_t>(c.block->size()), nullptr),
              JRV_E_NO_STUB_MANAGER)
        << Code(c.code);
  }
  // Both disks hold what they held.
  EXPECT_EQ(source->GetFirstNotFreePartitionEx(), first);
  EXPECT_EQ(source->GetNextNotFreePartitionEx(first), second);
  EXPECT_EQ(source->GetNextNotFreePartitionEx(second), nullptr);
  EXPECT_EQ(target->GetFirstNotFreePartitionEx(), nullptr);
  EXPECT_EQ(context.dryRuns, 0);
}

}  // namespace

}  // namespace actioncontext_test
