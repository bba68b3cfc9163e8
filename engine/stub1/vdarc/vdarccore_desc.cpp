// SPDX-License-Identifier: GPL-2.0-or-later
// Finding the copy descriptors of disks, partitions and restore targets
// (vdarccore_desc.h).
#include <string.h>

#include <cstring>
#include <new>

#include "engine/base/logfile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarccore_desc.h"
#include "engine/stub1/vdarc/vdarccore_managerlink.h"

namespace VD_ArcCore {

_VDTargetRDesc::~_VDTargetRDesc() { explicit_bzero(&credentials, sizeof credentials); }

namespace {

void Fail(uint32_t* error, JRV_STATUS code) {
  if (error) *error = code;
}

template <class T, class Match>
T* FirstOf(PtrsList<T>* list, Match match) {
  if (!list) return nullptr;
  for (auto it = list->begin(); it.isValid(); it++)
    if (T* d = it.get(); d && match(*d)) return d;
  return nullptr;
}

}  // namespace

_VDDiskBDesc* VD_ArcCoreBackup_GetDiskDesc(PtrsList<_VDDiskBDesc>* list, CDisk* disk,
                                           VD_Arc::_VDArcDisk* arcDisk, uint32_t* error,
                                           CLogFile* log) {
  if (!disk) return FirstOf(list, [&](const _VDDiskBDesc& d) { return d.arc_disk == arcDisk; });
  const uint32_t number = disk->GetDiskNumber();
  _VDDiskBDesc* found =
      FirstOf(list, [&](const _VDDiskBDesc& d) { return d.source.diskNumber == number; });
  if (!found) {
    Fail(error, JRV_E_FDISK_CORRUPTED);
    if (log)
      LogPrint(log, "!!!Error: Try to internal find disk (disk %u) ... Failed (Result = 0x%x)\n",
               number, JRV_E_FDISK_CORRUPTED);
  }
  return found;
}

void* VD_ArcCore_GetPartDesc(bool backupList, void* list, CPartition* part,
                             VD_Arc::_VDArcPart* arcPart, uint32_t* error, CLogFile* log) {
  if (backupList && !part) {
    return FirstOf(static_cast<PtrsList<_VDPartBDesc>*>(list),
                   [&](const _VDPartBDesc& d) { return d.arc_part == arcPart; });
  }
  if (!part) return nullptr;
  const uint32_t number = part->GetDiskNumber();
  const uint64_t start = part->GetStart();
  void* found = nullptr;
  if (backupList) {
    found = FirstOf(static_cast<PtrsList<_VDPartBDesc>*>(list), [&](const _VDPartBDesc& d) {
      return d.source.diskNumber == number && d.source.firstSector == start;
    });
  } else {
    found = FirstOf(static_cast<PtrsList<_VDPartRDesc>*>(list), [&](const _VDPartRDesc& d) {
      return d.disk_number == number && d.start == start;
    });
  }
  if (!found) {
    Fail(error, JRV_E_FDISK_CORRUPTED);
    if (log)
      LogPrint(log,
               "!!!Error: Try to internal find descriptor of partition (disk %u, start 0x%llu) "
               "... Failed (Result = 0x%x)\n",
               number, static_cast<unsigned long long>(start), JRV_E_FDISK_CORRUPTED);
  }
  return found;
}

JRV_STATUS VD_ArcCoreRestore_AddTarget(CStubMan* man, PtrsList<_VDTargetRDesc>* list, void* object,
                                       bool resize, bool relayout, uint64_t newStart,
                                       uint64_t newSize, const char* path,
                                       const _NetCredentials* credentials) {
  if (!list) return JRV_E_BAD_PARAMETER;
  // A path that would be cut names another folder than the caller's.
  if (path && std::strlen(path) >= sizeof(_VDTargetRDesc::path)) return JRV_E_BAD_PARAMETER;
  auto* d = new (std::nothrow) _VDTargetRDesc;
  if (!d) return JRV_E_NO_MEMORY;
  d->object = static_cast<CBaseObj*>(object);
  d->flags = static_cast<uint8_t>((resize ? VDTR_RESIZE : 0) | (relayout ? VDTR_RELAYOUT : 0));
  d->new_start = newStart;
  d->new_size = newSize;
  if (credentials) std::memcpy(&d->credentials, credentials, sizeof d->credentials);
  if (path) {
    std::memcpy(d->path, path, std::strlen(path) + 1);
    if (object) ManagerChangeObjIdToOmvl(man, nullptr, d->path, 0);
  }
  if (!list->addToTail(d).isValid()) {
    delete d;
    return JRV_E_NO_MEMORY;
  }
  return JRV_OK;
}

_VDTargetRDesc* VD_ArcCoreRestore_GetTarget(void* object, PtrsList<_VDTargetRDesc>* list) {
  auto* asked = static_cast<CBaseObj*>(object);
  if (!asked) return nullptr;
  return FirstOf(list, [&](const _VDTargetRDesc& d) {
    CBaseObj* held = d.object;
    if (!held) return false;
    if (asked->IsDiskObj() && held->IsDiskObj())
      return static_cast<CDisk*>(asked)->GetDiskNumber() ==
             static_cast<CDisk*>(held)->GetDiskNumber();
    if (asked->IsPartObj() && held->IsPartObj()) {
      auto* a = static_cast<CPartition*>(asked);
      auto* h = static_cast<CPartition*>(held);
      return a->GetDiskNumber() == h->GetDiskNumber() && a->GetStart() == h->GetStart();
    }
    return false;
  });
}

}  // namespace VD_ArcCore
