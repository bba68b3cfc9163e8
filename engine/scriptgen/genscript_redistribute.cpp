// SPDX-License-Identifier: GPL-2.0-or-later
// The boundary move (544): the left partition selected, its new size.
// The block's mode word (whether the partner moves too) has no switch in
// the statement, so a move that leaves the partner alone is refused rather
// than written as one that does not.
#include "engine/api/actblocks_redistribute.h"
#include "engine/scriptgen/genscript.h"

JRV_STATUS CGenScript::RedistributePartitions(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_REDISTRIBUTE_PARTITIONS_INFO)) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _REDISTRIBUTE_PARTITIONS_INFO*>(block);
  if (info->ResizeOnlyLeftPartition != 0) return JRV_E_NOT_SUPPORTED;
  JRV_STATUS rc = PutPartOperation(code, info->id, false);
  if (rc == JRV_OK) rc = Write("redistribute");
  if (rc == JRV_OK)
    rc =
        Write(" /size = %llu", static_cast<unsigned long long>(SizeInKiB(info->id, info->NewSize)));
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}
