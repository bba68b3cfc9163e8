// SPDX-License-Identifier: GPL-2.0-or-later
// The list of open archives ordered by where each archive's source
// partition started on its disk, so that a disk's partitions are handed out
// in disk order.
#include <memory>
#include <new>

#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclist.h"

namespace {

// The start sector of the archive's source partition; a missing archive
// reads as 0.
JRV_STATUS SourceStart(CArchive* archive, _GET_ARCHIVE_INFO* info, uint64_t* start) {
  *start = 0;
  if (!archive) return JRV_OK;
  if (const JRV_STATUS rc = archive->GetInfo(info, 1); rc != JRV_OK) return rc;
  *start = info->source.part.NewStart;
  return JRV_OK;
}

}  // namespace

// A bubble sort: it swaps only strictly larger starts, so archives of one
// start keep the order they were listed in, and the first failed read ends
// it with the order reached so far.
JRV_STATUS CArcList::SortPartitionsByStart() {
  const uint32_t n = m_items.getCount();
  if (n < 2) return JRV_OK;
  auto info = std::unique_ptr<_GET_ARCHIVE_INFO>(new (std::nothrow) _GET_ARCHIVE_INFO);
  if (!info) return JRV_E_NO_MEMORY;
  for (uint32_t pass = 0; pass + 1 < n; ++pass) {
    bool swapped = false;
    auto first = m_items.begin();
    for (uint32_t j = 0; j + pass + 1 < n; ++j) {
      auto second = first;
      second++;
      uint64_t a = 0, b = 0;
      if (const JRV_STATUS rc = SourceStart(first->archive, info.get(), &a); rc != JRV_OK)
        return rc;
      if (const JRV_STATUS rc = SourceStart(second->archive, info.get(), &b); rc != JRV_OK)
        return rc;
      if (a > b) {
        CArchive* held = first->archive;
        first->archive = second->archive;
        second->archive = held;
        swapped = true;
      }
      first = second;
    }
    if (!swapped) break;
  }
  return JRV_OK;
}
