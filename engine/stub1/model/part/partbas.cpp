// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/model/part/partbas.h"

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"

// Adds to CPartition the range check for dynamic disks and the binding of logical partitions to
// their extended partition, whose disk is then passed to the base methods.
CBasicVolume::CBasicVolume() : CPartition(OBJ_TYPE_BASIC_VOLUME) {}

bool CBasicVolume::Valid() const { return CBaseObj::Valid() && IsPartObj(); }

JRV_STATUS CBasicVolume::Create(CDisk* disk, tag_Partition* params) {
  JRV_STATUS rc = CPartition::Create(disk, params);
  // The base has already filled the object when the range is judged, so a refusal leaves it filled
  // and only the status tells.
  if (rc != JRV_OK || !params || !disk->IsDynamic()) return rc;
  const uint64_t s = params->firstSector;
  const uint64_t e = params->lastSector;
  if (disk->IsLvm()) {
    if (disk->DoesAreaHaveIntersection(s, e)) rc = JRV_E_INTERNAL;
  } else {
    const uint64_t first = disk->GetFirstUsableSector();
    const uint64_t last = disk->GetLastUsableSector();
    // With usable sectors starting at 2048, a partition from 63 to 2047 passes as lying before the
    // area; one from 63 to 4096 reaches into it and is refused.
    const bool before = s < first && e <= first;
    const bool after = s >= last && e > last;
    if (!before && !after) rc = JRV_E_INTERNAL;
  }
  return rc;
}

JRV_STATUS CBasicVolume::Create(CExtendedPartition* ext, tag_Partition* params) {
  if (!CPartition::Valid(ext)) return JRV_E_NO_SUCH_DISK;
  m_extended = ext;
  return Create(ext->GetDisk(), params);
}

JRV_STATUS CBasicVolume::CreateCopy(CDisk* disk, CPartition* source) {
  if (!CDisk::Valid(disk)) return JRV_E_NO_SUCH_DISK;
  return CPartition::CreateCopy(disk, source);
}

JRV_STATUS CBasicVolume::CreateCopy(CExtendedPartition* ext, CPartition* source) {
  if (!CPartition::Valid(ext)) return JRV_E_NO_SUCH_DISK;
  return CPartition::CreateCopy(ext->GetDisk(), source);
}

JRV_STATUS CBasicVolume::InitFDiskData(CExtendedPartition* ext, FDISK::IFDiskItem* item,
                                       const FDISK::MBR_PART_INFORMATION& entry) {
  if (!CPartition::Valid(ext)) return JRV_E_NO_SUCH_DISK;
  const JRV_STATUS rc = CPartition::InitFDiskData(ext->GetDisk(), item, entry);
  if (rc == JRV_OK) {
    // Bound only after the base succeeds; the primary flag is cleared because an entry inside an
    // extended partition is a logical one.
    m_extended = ext;
    m_params.flags &= static_cast<uint8_t>(~PART_FLAG_PRIMARY);
  }
  return rc;
}

JRV_STATUS CBasicVolume::InitFileSystemData() {
  const JRV_STATUS rc = CPartition::InitFileSystemData();
  if (rc == JRV_OK) SetLetter(GetLetterFromSystem());
  return rc;
}
