// SPDX-License-Identifier: GPL-2.0-or-later
// The archive record of a new backup or increment, built from the copy
// descriptors once the data lies in the containers: one disk record per
// container, one partition record per partition of each source disk, the
// archive's identity and chain links, its name, comment and creation time,
// the container settings and the two mask lists. Memory only: nothing is
// read from the containers and nothing is written to a file.
//
// Every record is one zero-filled C heap block that starts with its own
// length, as the index reader and the list of open archives hold theirs,
// so that any owner frees any archive record with std::free. Lists of such
// records are RecordList lists, which free them so; the archive record
// handed out is freed with VD_ArcCoreBackup_FreeVDArc (std::free).
#pragma once
#include <cstdint>
#include <cstdlib>

#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarccore_desc.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CDisk;
class CLogFile;
class CPartition;
class CStubMan;

namespace VD_ArcCore {

// An owning list of records made by these builders.
template <class T>
class RecordList : public PtrsList<T> {
 public:
  RecordList() { PtrsList<T>::setNoDelete(true); }
  ~RecordList() { clear(); }
  void clear() {
    for (auto it = PtrsList<T>::begin(); it.isValid(); it++) std::free(it.get());
    PtrsList<T>::clear();
  }
};

// A new random identifier; nothing for a null pointer.
void VD_ArcCoreBackup_GetNewGUID(VD_Arc::_VDGuid* guid);

// The identity of a new archive: a new identifier, the index file's path
// and, when the index lies on a volume of the model (indexPart, or the
// volume whose mount point begins the path), that partition's identifier
// with the path made relative to its mount point.
void VD_ArcCoreBackup_CreateArcID(CStubMan* man, CPartition* indexPart, const char* indexPath,
                                  VD_Arc::_VDArcID* id);

// Appends the record of one partition: a full backup's by its source
// partition, an increment's over the parent's record.
JRV_STATUS VD_ArcCoreBackup_CreateVDArcPart(PtrsList<VD_Arc::_VDArcPart>* out, uint32_t diskIndex,
                                            PtrsList<_VDPartBDesc>* partDescs, bool increment,
                                            CPartition* source, VD_Arc::_VDArcPart* parent,
                                            CLogFile* log);

// Appends the record of one disk with the records of its partitions.
JRV_STATUS VD_ArcCoreBackup_CreateVDArcDisk(PtrsList<VD_Arc::_VDArcDisk>* out, uint32_t diskIndex,
                                            PtrsList<_VDDiskBDesc>* diskDescs,
                                            PtrsList<_VDPartBDesc>* partDescs,
                                            const char* containerPath, bool increment,
                                            CDisk* source, VD_Arc::_VDArcDisk* parent,
                                            CLogFile* log);

// The whole archive record, stored through *out only on success. request
// is the action's block: _BACKUP_TO_VIRTUAL_DRIVES_INFO for a full backup
// (sourceDisks then holds one disk per container path, by position),
// _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO for an increment over parent.
JRV_STATUS VD_ArcCoreBackup_CreateVDArc(
    CStubMan* man, VD_Arc::VDArc** out, CDisk** sourceDisks, PtrsList<_VDDiskBDesc>* diskDescs,
    PtrsList<_VDPartBDesc>* partDescs, PtrsList<char>* containerPaths, CPartition* indexPart,
    const char* indexPath, bool increment, const void* request, bool snapshot, bool hyperv,
    CLogFile* log, VD_Arc::VDArc* parent, uint32_t incrementNumber, const char* extraExclude);

// Frees an archive record made by VD_ArcCoreBackup_CreateVDArc.
void VD_ArcCoreBackup_FreeVDArc(VD_Arc::VDArc* arc);

}  // namespace VD_ArcCore
