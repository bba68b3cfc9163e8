// SPDX-License-Identifier: GPL-2.0-or-later
// The layout check of QVHD images: every entry of every data extent's
// block index, read through the index as the reader reads it, and the
// place it names held against the data file as it now lies. The parts
// list records each part's size when the image closes, so a part cut short
// afterwards still looks whole to the reader until a block past its end is
// read; the check sees the cut at once.
#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/qvhd/imextentqvhd.h"
#include "engine/imagemgm/src/qvhd/qvhddisk.h"

namespace VIM {

namespace {
#define VIM_SOURCE "qvhd/qvhdcheck"

constexpr uint64_t kNoRecord = ~uint64_t{0};

}  // namespace

uint32_t ImExtentQvhd::CheckRecords(VimLayoutCheck* check) {
  if (!m_index || !m_file || !check) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t first = m_info.FirstSector / SectorsPerBlock();
  for (uint64_t block = 0; block < m_index->GetTotalBlocks(); ++block) {
    QVHD_BlockAddress entry{};
    // An index record that cannot be read (cut off, or failing its
    // checks) loses every block it names.
    if (ReadEntry(block, &entry) != 0)
      return VimLayoutDamage(check, VimLayoutPart::Entry, first + block);
    if (entry.Position == kNoRecord) continue;
    // A record of unknown length has at least its head.
    const uint64_t used =
        entry.UsedSize == 0xFFFFFFFFu ? sizeof(QvhdRecordHead) : uint64_t{entry.UsedSize};
    bool holds = false;
    if (uint32_t rc = m_file->HoldsRange(entry.Position, used, &holds)) return rc;
    if (!holds) return VimLayoutDamage(check, VimLayoutPart::Record, first + block);
  }
  return 0;
}

uint32_t ImDiskQvhd::CheckLayout(VimLayoutCheck* check) {
  for (uint32_t i = 0; i < m_extentCount; ++i) {
    ImExtent* e = m_extents[i];
    // Dummy extents hold no blocks.
    if (!e || e->GetBlockSize() == 0) continue;
    if (uint32_t rc = static_cast<ImExtentQvhd*>(e)->CheckRecords(check)) return rc;
  }
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
