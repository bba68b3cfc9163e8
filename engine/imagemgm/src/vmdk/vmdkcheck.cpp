// SPDX-License-Identifier: GPL-2.0-or-later
// The layout check of VMDK images: every grain table of every sparse
// extent, read as the reader reads them and held to the same rules (the
// directories and the tables' places were checked when the extent
// opened). A grain the reader would refuse only when it is read is found
// here without reading it.
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vmdk/vmdkdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkextent.h"

namespace VIM {

namespace {
#define VIM_SOURCE "vmdk/vmdkcheck"

}  // namespace

uint32_t ImExtentVmdk::CheckTable(uint64_t table, const uint8_t* entries, const uint8_t* redundant,
                                  VimLayoutCheck* check) {
  const uint64_t perTable = m_header->numGTEsPerGT;
  const uint64_t g = GetBlockSize();
  const uint64_t firstGrain = m_startSector / g + table * perTable;
  const bool compressed = m_compressor != nullptr;
  for (uint64_t j = 0; j < perTable; ++j) {
    if (redundant && std::memcmp(entries + 4 * j, redundant + 4 * j, 4) != 0)
      return VimLayoutDamage(check, VimLayoutPart::Table, firstGrain + j);
    const uint64_t e = le::get<uint32_t>(entries + 4 * j);
    if (e == 0) continue;
    const uint64_t grain = table * perTable + j;
    if (!compressed) {
      if (CheckGrain(e, g) != 0)
        return VimLayoutDamage(check, VimLayoutPart::Entry, firstGrain + j);
      continue;
    }
    if (CheckGrain(e, 1) != 0) return VimLayoutDamage(check, VimLayoutPart::Entry, firstGrain + j);
    VMDKGrainRecord head{};
    if (uint32_t rc = m_file->ReadBytes(e * VIM_SECTOR_SIZE, &head, sizeof head))
      return VIM_FAIL(m_log, rc);
    if (CheckGrainRecord(e, grain, head, RecordRoom(e)) != 0)
      return VimLayoutDamage(check, VimLayoutPart::Entry, firstGrain + j);
  }
  return 0;
}

uint32_t ImExtentVmdk::CheckTables(VimLayoutCheck* check) {
  // A stream being written keeps its tables in memory until its commit.
  if (!m_file || !m_header || !check || m_gt.InCommitMode())
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t perTable = m_header->numGTEsPerGT;
  const uint64_t tableBytes = perTable * 4;
  const uint64_t gd = m_gt.GetGdOffset(), rgd = m_gt.GetRgdOffset();
  MmBuffer<uint8_t> entries(m_mm, tableBytes), redundant(m_mm, rgd != 0 ? tableBytes : 1);
  if (!entries.p || !redundant.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  for (uint64_t t = 0; t < m_gt.GetDirectoryEntries(); ++t) {
    uint32_t at = 0;
    if (uint32_t rc = m_gt.ReadDirectoryEntry(t, &at)) return VIM_FAIL(m_log, rc);
    if (at == 0) continue;
    if (uint32_t rc = m_file->ReadBytes(uint64_t{at} * VIM_SECTOR_SIZE, entries.p,
                                        static_cast<uint32_t>(tableBytes)))
      return VIM_FAIL(m_log, rc);
    // The open held the redundant directory to the primary one moved by
    // the directories' distance; its tables lie as far apart.
    if (rgd != 0)
      if (uint32_t rc = m_file->ReadBytes((uint64_t{at} + rgd - gd) * VIM_SECTOR_SIZE, redundant.p,
                                          static_cast<uint32_t>(tableBytes)))
        return VIM_FAIL(m_log, rc);
    if (uint32_t rc = CheckTable(t, entries.p, rgd != 0 ? redundant.p : nullptr, check)) return rc;
  }
  return 0;
}

uint32_t ImDiskVmdk::CheckLayout(VimLayoutCheck* check) {
  for (uint32_t i = 0; i < m_extentCount; ++i)
    if (ImExtentVmdk* e = SparseExtent(i))
      if (uint32_t rc = e->CheckTables(check)) return rc;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
