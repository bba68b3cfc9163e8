// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/copy/resizeaftercopy.h"

#include "engine/api/actblocks_copy.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace {

// A source sector count in target sectors, rounded up: the copy never
// gets less room than the volume takes.
uint64_t InTargetSectors(uint64_t count, uint32_t from, uint32_t to) {
  if (from == to || to == 0) return count;
  // A 64-bit count times a sector size can pass 64 bits, hence the wider type. Adding to - 1
  // rounds up: 9 sectors of 512 bytes are 4608 bytes and take 2 sectors of 4096.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(count) * from;
  return static_cast<uint64_t>((bytes + to - 1) / to);
}

}  // namespace

JRV_STATUS CheckResizeAfterCopy(_COPY_INFO* request, CPartition* source, CDisk* target,
                                uint64_t start, uint64_t size, ResizeAfterCopy* out) {
  *out = ResizeAfterCopy{.after = false, .createSize = size};
  if (!request || !source || !target) return JRV_E_BAD_PARAMETER;
  CPartition* block = target->GetPartByAddress(start);
  if (!block) return JRV_OK;
  const uint64_t volume =
      InTargetSectors(source->GetVolumeSize(), source->GetSectorSize(), target->GetSectorSize());
  const uint32_t flags = request->flags;
  if (!(flags & COPY_RESIZE)) return JRV_OK;
  // The end is inclusive: 1000 sectors placed at 2048 need the block to reach 3047. A zero volume
  // would make the sum fall before start.
  if (start >= block->GetStart() && volume != 0 && start + volume - 1 <= block->GetEnd()) {
    out->after = true;
    out->createSize = volume;
    request->flags = flags & ~uint32_t{COPY_RESIZE};
    return JRV_OK;
  }
  // Reached only when the volume does not fit at its own size; without these flags the resize flag
  // stays set for the copy itself.
  if (flags & (COPY_ONE_TO_ONE | COPY_KEEP_ENCRYPTED)) {
    errprintf("jrvsdk/stub1/copy", __LINE__, JRV_E_COPY_AND_RESIZE,
              "Simultaneously copy&resize is required but not possible.");
    return JRV_E_COPY_AND_RESIZE;
  }
  return JRV_OK;
}
