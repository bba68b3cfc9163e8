// SPDX-License-Identifier: GPL-2.0-or-later
// The partition copy (152) and its dry run (153). They install themselves
// in the dispatcher when this code is loaded.
//
// The dry run copies only in a throw-away step's model, with writing off,
// the action log off and the host's questions answered by default: no
// disk is touched whatever the copy would do.
#include <cstring>

#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/actions/storedaction.h"
#include "engine/stub1/manager/stubman.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace {

constexpr int32_t kCopyPartition = 152, kCheckPartCopy = 153;
constexpr uint32_t kSourceAt = 0, kTargetAt = 164;

// A handle of the block, when set, becomes the identifier behind it.
void HandleToId(void* block, uint32_t at) {
  auto* b = static_cast<uint8_t*>(block);
  const uint64_t handle = le::get<uint64_t>(b + at);
  if (handle == 0) return;
  ObjID_tag id{};
  if (CStubManBase::GetObjID(handle, &id) == JRV_OK) std::memcpy(b + at + 8, &id, sizeof id);
  le::put<uint64_t>(b + at, 0);
}

// The partition at `at` (handle, else identifier); null with the status.
CPartition* PartitionAt(CStubMan* man, const void* block, uint32_t at, JRV_STATUS* rc) {
  const auto* b = static_cast<const uint8_t*>(block);
  CBaseObj* o = nullptr;
  if (const uint64_t handle = le::get<uint64_t>(b + at); handle != 0) {
    o = ObjectFromHandle(handle);
  } else {
    ObjID_tag id;
    std::memcpy(&id, b + at + 8, sizeof id);
    o = man->GetObjByID(&id, 0, nullptr);
    if (!o) {
      *rc = man->GetLastError();
      return nullptr;
    }
  }
  if (!CBaseObj::Valid(o) || !o->IsPartObj()) {
    *rc = JRV_E_INCOMPATIBLE_DATA;
    return nullptr;
  }
  return static_cast<CPartition*>(o);
}

JRV_STATUS CopyPartition152(CStubMan* man, void* block, uint32_t length, _STUBACTION* stored) {
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CPartition* source = PartitionAt(man, block, kSourceAt, &rc);
  if (!source) return rc;
  if (!PartitionAt(man, block, kTargetAt, &rc)) return rc;
  CComputer* computer = man->GetComputer();
  if (!computer) return JRV_E_BAD_COMPUTER;
  if (source->IsExtended()) return JRV_E_NOT_SUPPORTED;
  CPartition* copied = nullptr;
  rc = computer->CopyPartition(block, length, &copied, 1, 0, 1, 0, 0.0f, 100.0f);
  // A following action of the step finds the copy by its identifier.
  if (copied) {
    ObjID_tag id{};
    if (CStubManBase::GetObjID(HandleOf(copied), &id) == JRV_OK) {
      auto* b = static_cast<uint8_t*>(block);
      std::memcpy(b + kTargetAt + 8, &id, sizeof id);
      le::put<uint64_t>(b + kTargetAt, 0);
    }
  }
  return rc;
}

JRV_STATUS CheckPartCopy153(CStubMan* man, void* block, uint32_t length, _STUBACTION*) {
  HandleToId(block, kSourceAt);
  HandleToId(block, kTargetAt);
  CStubMan::m_DoActionLog = 0;
  const int defaults = CStubMan::IsDefaultCritAns();
  CStubMan::SetDefaultCritAns(1);
  CStubMan* step = nullptr;
  JRV_STATUS rc = man->OpenStep(&step);
  if (rc == JRV_OK && step) {
    const int writing = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 0;
    if (CBaseObj::Valid(step)) rc = step->ActCodes(kCopyPartition, block, length);
    CBaseObj::m_writeEnable = writing;
    step->CloseStep(nullptr);
  }
  CStubMan::SetDefaultCritAns(defaults);
  CStubMan::m_DoActionLog = 1;
  return rc;
}

bool InstallCopyHandlers() {
  actdispatch::InstallHandler(kCopyPartition, &CopyPartition152);
  actdispatch::InstallHandler(kCheckPartCopy, &CheckPartCopy153);
  return true;
}

}  // namespace

extern const bool vx_stub1_copy_handlers;
const bool vx_stub1_copy_handlers = InstallCopyHandlers();
