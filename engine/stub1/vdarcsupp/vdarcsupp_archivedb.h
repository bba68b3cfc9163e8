// SPDX-License-Identifier: GPL-2.0-or-later
// Backups kept in virtual disk containers in the archive database: one row
// for the archive, one per saved disk and one per saved partition (a
// volume spread over several disks once), so that the host can list them
// without opening the archive; and their removal when an archive goes.
//
// Paths are never cut to fit a column: an index or container path longer
// than the table keeps is refused, as a cut path would name another file.
#pragma once
#include <cstdint>

#include "engine/stub1/vdarc/vdarc.h"

class CPartition;
class CStubMan;
struct _NetCredentials;

namespace VD_ArcSupp {

// Column values of the rows (ArchiveType and ParentType).
enum : int {
  kVDArcRowArchive = 6,
  kVDArcRowHyperV = 10,
  kVDArcRowSnapshot = 11,
  kVDArcRowDisk = 8,
  kVDArcRowPart = 9,
};

// Bits of the flag word in a row's ArchiveFlags text.
enum : uint32_t {
  kVDArcDbIncrement = 1u << 0,
  kVDArcDbEncrypted = 1u << 1,
  kVDArcDbCompressed = 1u << 2,
  kVDArcDbSystem = 1u << 3,
  kVDArcDbExcludedFiles = 1u << 4,
  kVDArcDbVirtualImage = 1u << 5,
  kVDArcDbCanIncrement = 1u << 6,
  kVDArcDbFileLevel = 1u << 7,
  kVDArcDbPinned = 1u << 8,
};

// Enters the archive whose index file is `indexPath` (inside the volume of
// `indexPart` when given) or refreshes its rows when it is there already.
// A new archive first takes the place of every archive registered with
// the same index path and host. With `updateOnly` an archive that has no
// row is left out; an archive that has rows is left as it is while the
// engine replays its restart log. Unless `pinned`, the pin state comes
// from the open archive (when `man` is given and the archive is open).
// `knownSize` 0 measures the archive's files. True when the table was
// saved (or the changes joined a transaction already open).
bool VD_ArcSupp_ArchiveDB_AddVDArc(VD_Arc::VDArc* arc, CPartition* indexPart, const char* indexPath,
                                   _NetCredentials* credentials, bool updateOnly, bool pinned,
                                   CStubMan* man, uint64_t knownSize);

// Removes every row with that identifier. True when there was one and the
// table was saved.
bool VD_ArcSupp_ArchiveDB_RemoveVDArc(const VD_Arc::_VDGuid* guid);

// Removes the rows of the archive's saved partitions and disks and the
// archive's own. True when any of them was removed.
bool VD_ArcSupp_ArchiveDB_RemoveVDArc(VD_Arc::VDArc* arc);

}  // namespace VD_ArcSupp
