// SPDX-License-Identifier: GPL-2.0-or-later
// The source partition of a backup partition, found through the partition
// records of an increment's source index file (ifstub.h).
#include <string.h>

#include <memory>
#include <new>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_increment.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/model/part/part.h"

namespace IF_Stub {
namespace {

// The source index, held for one look-up and given back in every case.
struct HeldIndex {
  HeldIndex() = default;
  HeldIndex(const HeldIndex&) = delete;
  HeldIndex& operator=(const HeldIndex&) = delete;
  ~HeldIndex() {
    if (index) index->Release();
    delete block;
  }
  CFileRWBlock* block = nullptr;
  OMVL::CIndexFile* index = nullptr;
};

// How the target's record is recognised: a partition of a container by
// the container's archive GUID when both halves are known, any other by
// its start.
JRV_STATUS MatchOf(CPartition* target, const _MAKE_INCREMENT_INFO& request,
                   PartRecordMatch* match) {
  match->start = target->GetStart();
  if (!(request.options & INC_TO_IMAGE)) return JRV_OK;
  uint32_t low = 0, high = 0;
  if (const JRV_STATUS rc = target->VHD_GetArcQbfGuid(&low, &high, nullptr); rc != JRV_OK)
    return rc;
  match->guidLow = low;
  match->guidHigh = high;
  return JRV_OK;
}

}  // namespace

JRV_STATUS IF_GetSrcPart(CStubMan* manager, CPartition** source, CPartition* target,
                         const _MAKE_INCREMENT_INFO* request) {
  if (source) *source = nullptr;
  if (!target || !request) return JRV_E_BAD_PARAMETER;
  if (!(request->options & INC_BASE_INDEX)) return JRV_E_BAD_PARAMETER;
  PartRecordMatch match;
  if (const JRV_STATUS rc = MatchOf(target, *request, &match); rc != JRV_OK) return rc;

  // The request's record is the caller's: the opening may end its path.
  std::unique_ptr<_STUB_FILE_INFO> file(new (std::nothrow) _STUB_FILE_INFO(request->baseIndex));
  std::unique_ptr<IB_Part> found(new (std::nothrow) IB_Part());
  if (!file || !found) return JRV_E_NO_MEMORY;
  HeldIndex held;
  JRV_STATUS rc = IF_GetFile(manager, nullptr, file.get(), IF_READ, &held.block, &held.index);
  explicit_bzero(file.get(), sizeof *file);
  if (rc != JRV_OK) return rc;
  if ((rc = IF_FindPart(held.index, match, found.get())) != JRV_OK || !source) return rc;

  CStubManBase* man = CStubManBase::Of(manager);
  if (!man) return JRV_E_NO_STUB_MANAGER;
  ObjID_tag id = found->source.id;
  CBaseObj* object = man->GetObjByID(&id, 0, nullptr);
  if (!object) {
    rc = man->GetLastError();
    // A look-up that finds nothing never passes for one that succeeded.
    return rc != JRV_OK ? rc : JRV_E_BAD_OBJECT_TYPE;
  }
  // The record names a partition: another kind of object is not one.
  *source = CPartition::FromObject(object);
  return *source ? JRV_OK : JRV_E_BAD_OBJECT_TYPE;
}

}  // namespace IF_Stub
