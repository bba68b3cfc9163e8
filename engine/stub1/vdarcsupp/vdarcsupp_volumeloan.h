// SPDX-License-Identifier: GPL-2.0-or-later
// One archived partition's volume lent to a caller (865) until it is given
// back (866). The caller holds the loan's handle, an id of the engine-wide
// handle table, never the block's address: once the loan ends, or the
// archive's private computer goes (the open-archive list cleared at the
// engine's end or rebuild), the handle finds nothing instead of freed
// memory. The open-archive list item owns its loans.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "engine/base/baseobj.h"

class CPartition;
namespace OMVL {
class CRWBlock;
}

namespace VD_ArcSupp {

// The object type of a loan: outside the range of the model's types, so
// that no question the engine asks of a model object takes a loan for one.
inline constexpr uint32_t OBJ_TYPE_VOLUME_LOAN = 0x100;

class CVDArcVolumeLoan : public CBaseObj {
 public:
  // Holds one loan of the partition's volume RW block, taken by the
  // caller; the loan ends with this object.
  CVDArcVolumeLoan(CPartition* part, OMVL::CRWBlock* block,
                   const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR& item);
  ~CVDArcVolumeLoan() override;

  OMVL::CRWBlock* Block() const { return m_block; }
  CPartition* Partition() const { return m_part; }
  // The archived disk and partition the volume was lent for.
  bool IsFor(const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR& item) const;

 private:
  CPartition* m_part;
  OMVL::CRWBlock* m_block;
  uint32_t m_diskIndex;
  uint32_t m_partIndex;
};

// The loan a handle names, or null (0, a stale handle, another object).
CVDArcVolumeLoan* VD_ArcSupp_FindVolumeLoan(uint64_t handle);
// What a caller in the engine's process reads and writes the lent volume
// through; null when the handle names no live loan.
OMVL::CRWBlock* VD_ArcSupp_GetLentVolumeRWBlock(uint64_t handle);

}  // namespace VD_ArcSupp
