// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_volumeloan.h"

#include "engine/base/handles.h"
#include "engine/stub1/model/part/part.h"

namespace VD_ArcSupp {

// Takes no loan itself: the caller must already hold one, which the destructor gives back. Making
// this object without it would release a block once too often.
CVDArcVolumeLoan::CVDArcVolumeLoan(CPartition* part, OMVL::CRWBlock* block,
                                   const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR& item)
    : CBaseObj(OBJ_TYPE_VOLUME_LOAN),
      m_part(part),
      m_block(block),
      m_diskIndex(item.diskIndex),
      m_partIndex(item.partIndex) {}

CVDArcVolumeLoan::~CVDArcVolumeLoan() {
  // The partition can be gone before the loan, so it is checked before it is touched.
  if (CPartition::Valid(m_part)) m_part->ReleaseVolumeRWBlock();
}

bool CVDArcVolumeLoan::IsFor(const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR& item) const {
  return m_diskIndex == item.diskIndex && m_partIndex == item.partIndex;
}

CVDArcVolumeLoan* VD_ArcSupp_FindVolumeLoan(uint64_t handle) {
  CBaseObj* obj = ObjectFromHandle(handle);
  // The type number is checked as well as liveness, since a handle may name some other engine
  // object.
  if (!CBaseObj::Valid(obj) || obj->GetObjType() != OBJ_TYPE_VOLUME_LOAN) return nullptr;
  return dynamic_cast<CVDArcVolumeLoan*>(obj);
}

OMVL::CRWBlock* VD_ArcSupp_GetLentVolumeRWBlock(uint64_t handle) {
  CVDArcVolumeLoan* loan = VD_ArcSupp_FindVolumeLoan(handle);
  return loan ? loan->Block() : nullptr;
}

}  // namespace VD_ArcSupp
