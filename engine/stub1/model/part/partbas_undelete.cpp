// SPDX-License-Identifier: GPL-2.0-or-later
// CBasicVolume::Undelete: puts the file system of a lost partition, found
// in this free block, back into the partition table. The range is scanned
// once more and the entry is made only for a file system the library
// recognises and that fits in the free block: an entry over unknown data,
// or one whose file system reaches into a neighbour, would make the
// neighbour's sectors writable through it.
#include <cstring>
#include <memory>

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "mirel/errorcodes.h"

JRV_STATUS CBasicVolume::Undelete(_PART_UNDEL* u) {
  if (!u) return JRV_E_BAD_PARAMETER;
  const bool applying = IsWriteEnable() != 0;
  if (!IsFreeSpace()) return JRV_E_NO_FREE_SPACE;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_DISK_NOT_VALID;
  const uint64_t first = u->firstSector;
  const uint64_t last = u->lastSector;
  if (last < first || first < GetStart() || first > GetEnd()) return JRV_E_BAD_PARAMETER;

  CScanSector scanner;
  JRV_STATUS rc = scanner.Initialize(this, 0);
  if (rc != JRV_OK) return rc;
  auto r = std::make_unique<_PARTITION_INFO>();
  r->sectorSize = GetSectorSize();
  r->NewStart = first;
  r->Size = last - first + 1;
  r->diskNumber = GetDiskNumber();
  r->formatTypes = ~uint64_t(0);
  if (!scanner(r.get())) return JRV_E_UNKNOWN_FS_TYPE;
  const uint8_t type = GetTypeByFSType(r->FSType);

  uint64_t start = r->NewStart;
  uint64_t size = r->Size;
  if (start + size - 1 > GetEnd()) return JRV_E_NO_FREE_SPACE;

  CPartition* made = nullptr;
  if (IsPrimary()) {
    rc = disk->UndeletePartition(type, start, size, this, &made);
  } else {
    if (start == GetStart()) {
      // Room for the extended boot record in front of the volume.
      start = disk->CorrectLogicalStart(start);
      if (start + size - 1 > GetEnd()) size = GetEnd() - start + 1;
    }
    if (disk->CorrectPrimaryStart(start) == start)
      rc = JRV_E_UNDELETE_PRIMARY_IN_EXTENDED;
    else
      rc = disk->CreatePartition1(type, start, size, &made, 0);
  }
  if (rc != JRV_OK) return rc;

  // The new entry is on the disk only when the commit wrote it.
  rc = CTableCommit(*disk).Commit();
  if (rc != JRV_OK || !made) return rc;
  // The disk has replaced this free block by now: only `made` is used.
  char label[sizeof r->VolumeLabel] = {};
  std::memcpy(label, r->VolumeLabel, sizeof label);
  CorrectLabelSize(r->FSType, label);
  made->SetLabel(reinterpret_cast<const uint8_t*>(label));
  if (applying) {
    made->ReinitInfo(true);
    if (auto* basic = dynamic_cast<CBasicVolume*>(made); CBasicVolume::Valid(basic))
      basic->CorrectPartIDByFSType();
    return JRV_OK;
  }
  r->stateFlags = uint64_t(r->stateFlags) | PINFO_FORMATTED;
  std::memcpy(r->VolumeLabel, label, sizeof label);
  return made->CorrectInfo(r.get());
}
