// SPDX-License-Identifier: GPL-2.0-or-later
// The block dedup store kept by the engine: updated from a disk or a
// partition (548), or rebuilt from a list of archive paths (549) with the
// block counts reported to the host.
#include <cstring>

#include "engine/api/actblocks_dedup.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/dedup/dedupservice.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/customliststore.h"

namespace {

constexpr int kDedupTextKind = 1;
constexpr uint32_t kMsgProcessed = 1104, kMsgSaved = 1108;
constexpr uint32_t kDedupListIdAt = 3883;

// The store's rebuild from the folders listed in `paths` (NUL-terminated
// texts ended by an empty one), into the request's locations.
JRV_STATUS RebuildDedupStore(const void* paths, _DEDUP_BASE_INFO* request) {
  return OMVL_DedupBaseRebuild(static_cast<const char*>(paths), &request->firstFile,
                               &request->secondFile, &request->serviceMode, &request->stat);
}

// The object at 0/8 in the plain form: a non-zero handle is taken as it
// is; only a zero one is looked up by the identifier.
CBaseObj* DedupObjectOf(CStubMan* man, const _DEDUP_BASE_INFO* request, JRV_STATUS* error) {
  uint64_t handle = 0;
  std::memcpy(&handle, request->head, sizeof handle);
  if (handle != 0) {
    CBaseObj* o = ObjectFromHandle(handle);
    if (!o) *error = JRV_E_BAD_OBJECT_TYPE;
    return o;
  }
  ObjID_tag id{};
  std::memcpy(&id, request->head + sizeof handle, sizeof id);
  CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
  if (!o) *error = man->GetLastError() != JRV_OK ? man->GetLastError() : JRV_E_BAD_OBJECT_TYPE;
  return o;
}

}  // namespace

JRV_STATUS CStubMan::DedupBaseManage(void* block, uint32_t length, bool rebuild) {
  if (const JRV_STATUS refused = actdispatch::BlockRefusal(block, length, sizeof(_DEDUP_BASE_INFO)))
    return refused;
  auto* request = static_cast<_DEDUP_BASE_INFO*>(block);
  if (!rebuild) {
    // A step records the update; the store changes when it is applied.
    if (!CBaseObj::IsWriteEnable()) return JRV_OK;
    JRV_STATUS error = JRV_OK;
    CBaseObj* o = DedupObjectOf(this, request, &error);
    if (!o) return error;
    if (!CBaseObj::Valid(o)) return JRV_E_BAD_OBJECT_TYPE;
    if (o->IsPartObj()) return static_cast<CPartition*>(o)->DedupBaseUpdate(request);
    if (o->IsDiskObj()) return static_cast<CDisk*>(o)->DedupBaseUpdate(request);
    return JRV_E_BAD_OBJECT_TYPE;
  }
  const uint32_t operation = Code(ActCode::rebuildDedupBase);
  bool created = false, enabled = false, forced = false;
  _PROGRESS_OPERATION_LIST* list = nullptr;
  OpenCloseProgress(true, &created, &enabled, &forced, &list, 0, operation);
  uint64_t listId = 0;
  std::memcpy(&listId, static_cast<const uint8_t*>(block) + kDedupListIdAt, sizeof listId);
  const JRV_STATUS rc = RebuildDedupStore(CustomListStore::GetCustomList(listId), request);
  if (rc == JRV_OK) {
    const auto processed = static_cast<unsigned long long>(uint64_t{request->stat.blocksProcessed});
    const auto saved = static_cast<unsigned long long>(uint64_t{request->stat.blocksSaved});
    CStub1Teletype(kDedupTextKind, kMsgProcessed, processed);
    if (processed != 0) CStub1Teletype(kDedupTextKind, kMsgSaved, saved);
  }
  OpenCloseProgress(false, &created, &enabled, &forced, &list, rc, operation);
  return rc;
}

namespace {

template <bool Rebuild>
JRV_STATUS DedupAct(CActionContext* context, void* block, uint32_t length, _STUBACTION* stored) {
  auto* man = dynamic_cast<CStubMan*>(context);
  if (!man) return JRV_E_BAD_PARAMETER;
  // A recorded update names its object by identifier, as the replay
  // in another model needs.
  if (!Rebuild) PrepareStubActForCommit(stored);
  return man->DedupBaseManage(block, length, Rebuild);
}

constexpr actdispatch::HandlerRow kDedupBaseHandlers[] = {
    {ActCode::dedupBaseUpdate, &DedupAct<false>},
    {ActCode::rebuildDedupBase, &DedupAct<true>},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_dedupbase_handlers;
constinit const actdispatch::HandlerRows vx_stub1_dedupbase_handlers{kDedupBaseHandlers};
