// SPDX-License-Identifier: GPL-2.0-or-later
// The parent locator item as a whole: read from the metadata region into a
// ParentLocatorCache, written back from one, or removed.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/vhdx/vhdxmetadata.h"
#include "engine/imagemgm/src/vhdx/vhdxparentlocator.h"

namespace VIM::VHDX {

// A new random (version 4) GUID for the identifiers the image holds: the
// write GUIDs, the log GUID and the disk identifier; VIM_E_IO when the
// random source fails.
uint32_t GenerateRandomGuid(_GUID* out);

struct MetadataHelper {
  // VIM_E_CANNOT_OPEN when the image has no parent locator; the cache is
  // then left as it was.
  static uint32_t GetMetadata(MetadataManager& manager, ParentLocatorCache& cache,
                              OMVL::CMemoryManager* mm);
  static uint32_t SetMetadata(MetadataManager& manager, const ParentLocatorCache& cache,
                              OMVL::CMemoryManager* mm);
  static uint32_t RemoveMetadata(MetadataManager& manager, bool& found);
};

}  // namespace VIM::VHDX
