// SPDX-License-Identifier: GPL-2.0-or-later
// What the increment of an archive kept in virtual disk containers is
// built from: the real partitions its chosen archive partitions were
// backed up from, where its files go, and the removal of exactly those
// files when a run fails.
#pragma once
#include <cstdint>

#include "engine/stub1/vdarc/vdarccore_copyparts.h"
#include "engine/stub1/vdarc/vdarccorebackup_records.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CDisk;
class CLogFile;
class CPartition;
class CStubMan;
struct _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO;
struct _NetCredentials;

namespace VD_ArcSupp {

// Whether a request block of `length` bytes holds its fixed part, at least
// one item and every item its count names.
JRV_STATUS VD_ArcSupp_CheckBackupIncrementBlock(const void* block, uint32_t length);

// The paths of a new increment. `archiveFolder` is the folder of the base
// archive's index file; level is the new increment's level in its tree,
// parentNumber the parent's increment number (0 for the base) and
// number the new increment's. folder receives the increment folder
// (archiveFolder + "inc_<level>_<parent>_<number>"), indexPath the index
// file in it ("inc_<number>.qfi"). JRV_E_BAD_PARAMETER when a path would
// not fit.
JRV_STATUS VD_ArcSupp_FormatIncrementPaths(const char* archiveFolder, uint32_t level,
                                           uint32_t parentNumber, uint32_t number,
                                           char (&folder)[kVDArcPathBytes],
                                           char (&indexPath)[kVDArcPathBytes]);

// The container of archive disk `disk` of increment `number` in the
// increment folder: "hdd-<disk>-<number %06u>" with the type's extension.
JRV_STATUS VD_ArcSupp_FormatIncrementContainer(const char* folder, uint32_t containerType,
                                               uint32_t disk, uint32_t number,
                                               char (&path)[kVDArcPathBytes]);

// Finds, for each archive partition the request chooses in `archive`, the
// partition of the manager's computer it was backed up from, and adds it
// to `selection`. `locate` finds that partition (the disks of `disks`
// passed over; may be null). With `skipFiles` entries that are copied by
// files are left out. Each step goes into `log` (may be null). The request
// block must have passed VD_ArcSupp_CheckBackupIncrementBlock.
JRV_STATUS VD_ArcSupp_CreateBackupIncSourceObjList(
    CStubMan* man, const _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO* block, uint32_t length,
    VD_Arc::VDArc* archive, SelectList* selection, bool firstOnly, bool skipFiles,
    PtrsList<CDisk>* disks, CLogFile* log, VD_ArcCore::DefaultLocationLookup locate);

// The partitions a stored increment request would read, appended to `list`
// (which is set not to own them). The archive is found or opened through
// the list of open archives; the run goes into the task log.
JRV_STATUS VD_ArcSupp_GetBackupIncrementPartList(
    CStubMan* man, const _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO* block, uint32_t length,
    PtrsList<CPartition>* list, bool firstOnly, bool skipFiles,
    VD_ArcCore::DefaultLocationLookup locate);

// Makes the increment folder (an existing one is kept). 0, or
// JRV_E_FILE_IO when it cannot be made.
JRV_STATUS VD_ArcSupp_MakeIncrementFolder(CPartition* part, const char* folder);

// Removes what one increment run made and nothing else: its index file
// (and the file the index is written into first), each container of
// `containers`, then the increment folder when it is left empty. The
// parent's files, and anything else found in the folder, stay. Each step
// goes into `log` (may be null). True when nothing of the run is left.
bool VD_ArcSupp_DeleteIncrementFiles(CPartition* part, const char* folder, const char* indexPath,
                                     PtrsList<char>* containers, const _NetCredentials* credentials,
                                     CLogFile* log);

}  // namespace VD_ArcSupp
