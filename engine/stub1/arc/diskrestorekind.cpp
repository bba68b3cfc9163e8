// SPDX-License-Identifier: GPL-2.0-or-later
// The choice of a disk archive's restore.
#include "engine/stub1/arc/diskrestorekind.h"

#include "polder/imghdr.h"

namespace diskrestore {

bool IsArchiveOfGptDisk(const polder::IMGHDR& header) {
  return (uint32_t{header.options} & polder::kOptionGptDisk) != 0;
}

// The area bits are tried in the order boot record, first track, layout, and the first one set
// decides: 0x1800 is answered as a boot record request. With none of the three set, the archive's
// own flags pick the kind in the same order. A refusal leaves the out value unwritten.
JRV_STATUS ChooseRestore(uint32_t area, const polder::IMGHDR& header, RestoreKind* out) {
  const bool mbr = (header.flags & polder::kHdrMbrArchive) != 0;
  const bool firstTrack = (header.flags & polder::kHdrFirstTrackArchive) != 0;
  const bool layout = (uint32_t{header.options} & polder::kOptionLayoutArchive) != 0;
  if (area & kAreaMasterBootRecord) {
    // A layout holds sector 0 whole: it is the better answer.
    *out = layout ? RestoreKind::partitionLayout : RestoreKind::masterBootRecord;
    return JRV_OK;
  }
  if (area & kAreaFirstTrack) {
    // The archive need not carry the first track flag: one with none of these flags, a whole disk,
    // is accepted too.
    if (mbr || layout) return JRV_E_BAD_PARAMETER;
    *out = RestoreKind::firstTrack;
    return JRV_OK;
  }
  if (area & kAreaPartitionLayout) {
    if (!layout) return JRV_E_BAD_PARAMETER;
    *out = RestoreKind::partitionLayout;
    return JRV_OK;
  }
  *out = mbr          ? RestoreKind::masterBootRecord
         : firstTrack ? RestoreKind::firstTrack
         : layout     ? RestoreKind::partitionLayout
                      : RestoreKind::wholeDisk;
  return JRV_OK;
}

}  // namespace diskrestore
