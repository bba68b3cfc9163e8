// SPDX-License-Identifier: GPL-2.0-or-later
// The export of an archive kept in virtual disk containers: its containers
// connected read-only as disks of the model, the chosen items resolved to
// their partitions, and then either a new container archive made of them
// by the full backup, or every chosen whole disk and every remaining
// chosen partition saved one numbered image each into a disc archive set.
// The archive exported from is only read.
#pragma once
#include <cstdint>
#include <string>

#include "mirel/errorcodes.h"

class CBaseObj;
class CLogFile;
class CStubMan;
struct _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO;

namespace VD_Arc {
struct VDArcListItem;
}

namespace VD_ArcSupp {

// The checks a request passes before anything is opened or written: the
// least length (one item), its item count inside `length`, and the names
// the new archive gets (export: the archive name as a backup takes it;
// burn: the index name made of its first eight characters, which must be
// a plain file name).
JRV_STATUS VD_ArcSupp_CheckRearrangeRequest(const _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO* request,
                                            uint32_t length);

// The index file name of a burn, "NAME.QFI" from the first eight
// characters of the request's name; false when that is no plain file name
// (empty, a separator, "." or "..", a character names may not hold).
bool VD_ArcSupp_BurnIndexName(const _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO* request, char* out,
                              uint32_t outSize);

// The mask text a burn hands to the archive backup from the custom list
// `id`: its texts up to the first empty one, each with its zero, then one
// more zero; never read past the list's own length, and a last text
// without its zero is left out. Empty for 0, an unknown or an empty list.
std::string VD_ArcSupp_BurnMaskText(uint64_t id);

// The whole export of the open archive `item` as the request asks (the
// request of `length` bytes passes VD_ArcSupp_CheckRearrangeRequest
// first). `log` may be null; with `progress` the engine's progress bracket
// of action 871 is open while it runs. The connected containers are
// disconnected on every path; a failed export removes only the files of
// the archive it was making.
JRV_STATUS VD_ArcSupp_RearrangeVDArc(CStubMan* man, VD_Arc::VDArcListItem* item,
                                     _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO* request,
                                     uint32_t length, CLogFile* log, bool progress);

// Saves one object of the connected containers (a CDisk or a CPartition)
// as image `image` ("IMG<n>.QBF") of a burn through the archive backup.
// `masks` is a run of NUL-terminated texts ended by an empty one, of
// `masksLength` bytes with the final NUL (0: none).
JRV_STATUS VD_ArcSupp_ExportBurnItem(CStubMan* man,
                                     const _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO* request,
                                     uint32_t image, CBaseObj* object, const char* masks,
                                     uint32_t masksLength);

}  // namespace VD_ArcSupp
