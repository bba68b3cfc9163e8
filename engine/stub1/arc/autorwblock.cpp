// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/autorwblock.h"

#include "engine/stub1/model/part/part.h"

AutoRWBlock::~AutoRWBlock() {
  if (m_part && m_block) m_part->ReleaseVolumeRWBlock();
}

JRV_STATUS AutoRWBlock::GetRWBlockFromPartition(CPartition* part) {
  if (!part) return JRV_E_BAD_PARAMETER;
  // A block held from an earlier call goes back before the next is taken:
  // every loan ends with exactly one release.
  if (m_part && m_block) m_part->ReleaseVolumeRWBlock();
  m_block = nullptr;
  m_part = part;
  m_block = part->GetVolumeRWBlock(RWBlockLoan{.lock = true});
  if (m_block) return JRV_OK;
  const JRV_STATUS reason = part->GetLastError();
  return reason != JRV_OK ? reason : JRV_E_BAD_PARAMETER;
}
