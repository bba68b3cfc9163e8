// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxmetadatahelper.h"

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imbase.h"
#include "prim/guid.h"

namespace VIM::VHDX {

// Moves the parent locator item between the image's metadata region and a ParentLocatorCache, and
// makes random GUIDs. Reading and writing both go through a temporary buffer whose size is asked
// for first, and a transfer of any other size is refused. The cache does the parsing and
// serializing, the manager the access to the region.
uint32_t GenerateRandomGuid(_GUID* out) {
  return prim::NewRandomGuid(out) ? 0u : static_cast<uint32_t>(VIM_E_IO);
}

uint32_t MetadataHelper::GetMetadata(MetadataManager& manager, ParentLocatorCache& cache,
                                     OMVL::CMemoryManager* mm) {
  uint32_t length = 0, read = 0;
  if (const uint32_t rc =
          manager.GetMetadataLength(METADATA_TBL_ENTRY_GUID_PARENT_LOCATOR, &length))
    return rc;
  MmBuffer buffer(mm, length);
  if (!buffer.p) return VIM_E_NO_MEMORY;
  if (const uint32_t rc =
          manager.ReadMetadata(METADATA_TBL_ENTRY_GUID_PARENT_LOCATOR, buffer.p, length, &read))
    return rc;
  // A short read would leave the end of the buffer unfilled, and Init would parse those bytes as
  // entries.
  if (read != length) return VIM_E_BAD_ARGUMENT;
  return cache.Init(buffer.p, length);
}

uint32_t MetadataHelper::SetMetadata(MetadataManager& manager, const ParentLocatorCache& cache,
                                     OMVL::CMemoryManager* mm) {
  uint32_t length = 0, written = 0;
  cache.GetLengthOfExternalForm(length);
  MmBuffer buffer(mm, length);
  if (!buffer.p) return VIM_E_NO_MEMORY;
  if (const uint32_t rc = cache.Export(buffer.p, length, written)) return rc;
  // Export must fill exactly the length computed above, as WriteMetadata is given the whole
  // buffer.
  if (written != length) return VIM_E_BAD_ARGUMENT;
  return manager.WriteMetadata(METADATA_TBL_ENTRY_GUID_PARENT_LOCATOR, buffer.p, length);
}

uint32_t MetadataHelper::RemoveMetadata(MetadataManager& manager, bool& found) {
  return manager.RemoveMetadata(METADATA_TBL_ENTRY_GUID_PARENT_LOCATOR, &found);
}

}  // namespace VIM::VHDX
