// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/vimrw.h"

#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimdisk.h"
#include "mirel/errorcodes.h"

namespace VDRIVE {

uint32_t VIM2OMVLError(uint32_t vimCode) {
  switch (vimCode) {
    case 0:
      return 0;
    case VIM::VIM_E_NO_MEMORY:
      return OMVL::OMVL_E_NO_MEMORY;
    case VIM::VIM_E_BAD_ARGUMENT:
      return OMVL::OMVL_E_BAD_PARAMETER;
    case VIM::VIM_E_NOT_SUPPORTED:
      return OMVL::OMVL_E_NOT_SUPPORTED;
    case VIM::VIM_E_CANNOT_OPEN:
    case VIM::VIM_E_PART_OPEN:
      return OMVL::OMVL_E_BAD_HANDLE;
    case VIM::VIM_E_CANCELLED:
      return OMVL::OMVL_E_BROKEN_BY_USER;
    case VIM::VIM_E_OPEN_REFUSED:
      return OMVL::OMVL_E_CROSS_LINKED;
    case VIM::VIM_E_PART_READ:
      return OMVL::OMVL_E_READ_DATA;
    case VIM::VIM_E_PART_WRITE:
    case VIM::VIM_E_PART_FLUSH:
    case VIM::VIM_E_PART_SET_SIZE:
      return OMVL::OMVL_E_WRITE_FILE;
    default:
      return OMVL::OMVL_E_UNDEFINED;
  }
}

bool CountVimParents(VIM::VimDisk* image, uint32_t* parents) {
  // Two walkers, one twice as fast: they meet only on a loop.
  uint32_t count = 0;
  VIM::VimDisk* slow = image;
  VIM::VimDisk* fast = image;
  for (;;) {
    fast = fast->GetParent();
    if (!fast) break;
    ++count;
    if (fast == slow) return false;
    fast = fast->GetParent();
    if (!fast) break;
    ++count;
    slow = slow->GetParent();
    if (fast == slow) return false;
  }
  *parents = count;
  return true;
}

uint32_t CVimRW::Create(VIM::VimDisk* image, IBitmapRW** out) {
  if (!image || !out) return JRV_E_BAD_PARAMETER;
  uint32_t parents = 0;
  if (!CountVimParents(image, &parents)) return JRV_E_BAD_PARAMETER;
  auto* layer = new (std::nothrow) CVimRW(image, parents);
  if (!layer) return JRV_E_NO_MEMORY;
  *out = layer;
  return 0;
}

CVimRW::CVimRW(VIM::VimDisk* image, uint32_t parents) : m_image(image), m_parents(parents) {
  VIM::VimInfo info{};
  m_image->GetInfo(&info);
  m_sectors = info.size;
  if (info.sectorSize) m_sectorSize = info.sectorSize;
}

uint32_t CVimRW::ReadSectors(uint64_t first, void* buffer, uint32_t count) {
  return VIM2OMVLError(m_image->Read(first, count, buffer));
}

uint32_t CVimRW::WriteSectors(uint64_t first, const void* buffer, uint32_t count) {
  // The library's Write takes its data as a plain pointer and only reads it.
  return VIM2OMVLError(m_image->Write(first, count, const_cast<void*>(buffer)));
}

uint32_t CVimRW::QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run, bool& allocated) {
  return VIM2OMVLError(m_image->GetAllocRange(first, count, m_parents, &run, &allocated));
}

}  // namespace VDRIVE
