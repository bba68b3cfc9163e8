// SPDX-License-Identifier: GPL-2.0-or-later
// The layout check of VHD images. The reader opens a dynamic image whose
// footer at the end is damaged through its copy at byte 0, and checks a
// table entry only when its block is used: the check holds every one of
// them to the reader's rules at once, and both footers to their checksums.
#include <algorithm>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vhd/vhddisk.h"
#include "engine/imagemgm/src/vhd/vhdextent.h"

namespace VIM {

namespace {
#define VIM_SOURCE "vhd/vhdcheck"

}  // namespace

uint32_t ImExtentVhd::CheckEntries(VimLayoutCheck* check) {
  if (!m_file || !check) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Each used block as its first sector above its number, so that the
  // sorted list keeps the blocks in file order.
  MmBuffer<uint64_t> used(m_mm, uint64_t{m_entries} * sizeof(uint64_t) + 1);
  if (!used.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  uint64_t count = 0;
  for (uint64_t block = 0; block < m_entries; ++block) {
    uint32_t sector = kVhdUnallocated;
    const uint32_t rc = Entry(block, &sector);
    if (rc == VIM_E_INVALID_IMAGE) return VimLayoutDamage(check, VimLayoutPart::Entry, block);
    if (rc != 0) return VIM_FAIL(m_log, rc);
    if (sector != kVhdUnallocated) used.p[count++] = uint64_t{sector} << 32 | block;
  }
  std::sort(used.p, used.p + count);
  const uint64_t blockSectors = BlockBytes() / kVhdSector;
  for (uint64_t i = 1; i < count; ++i)
    if ((used.p[i] >> 32) - (used.p[i - 1] >> 32) < blockSectors)
      return VimLayoutDamage(check, VimLayoutPart::Entry, used.p[i] & 0xFFFFFFFFu);
  return 0;
}

uint32_t ImDiskVhd::CheckLayout(VimLayoutCheck* check) {
  ImExtent* extent = GetExtent(0);
  ImFile* file = extent ? extent->GetFile() : nullptr;
  if (!m_footer || !file || !check) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // What waits in memory is put down first: the file is checked as it will
  // stay.
  if (const uint32_t rc = Settle()) return VIM_FAIL(Log(), rc);
  uint64_t fileSize = 0;
  if (const uint32_t rc = file->GetSize(&fileSize)) return VIM_FAIL(Log(), rc);
  MmBuffer<uint8_t> sector(m_mm, sizeof(VHDDynamicDiskHeader));
  if (!sector.p) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  uint32_t length = 0;
  if (ReadEndFooter(file, fileSize, sector.p, &length) != 0 || !VhdFooterValid(sector.p, length))
    return VimLayoutDamage(check, VimLayoutPart::Head, 0);
  if (m_footer->DiskType == kVhdFixed) return 0;
  if (file->ReadBytes(0, sector.p, sizeof(VHDDiskFooter)) != 0 ||
      !VhdFooterValid(sector.p, sizeof(VHDDiskFooter)))
    return VimLayoutDamage(check, VimLayoutPart::Head, 0);
  auto* header = reinterpret_cast<VHDDynamicDiskHeader*>(sector.p);
  if (file->ReadBytes(m_footer->DataOffset, header, sizeof *header) != 0 ||
      !VhdHeaderValid(*header))
    return VimLayoutDamage(check, VimLayoutPart::Head, 0);
  return static_cast<ImExtentVhd*>(extent)->CheckEntries(check);
}

}  // namespace VIM

#undef VIM_SOURCE
