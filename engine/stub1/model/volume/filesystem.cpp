// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/model/volume/filesystem.h"

#include <cstring>

#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"

// Keeps a copy of a partition's information record beside a pointer to the object that describes
// the data on disk. CreateFileSystem fills the record, then either links to another object's
// physical file system or has the partition read its own volume; SetPhysicalFileSystem changes the
// link and carries over three sizes. The pointer is borrowed: nothing here deletes it.
CFileSystem::CFileSystem(CPartition* partition)
    : CBaseObj(OBJ_TYPE_FILE_SYSTEM), m_partition(partition) {}

JRV_STATUS CFileSystem::CreateFileSystem(_PARTITION_INFO* info, CFileSystem* physical) {
  // Record() hands out m_info itself, so a caller may pass it back; memcpy must not run on
  // overlapping memory.
  if (info && info != &m_info) std::memcpy(&m_info, info, sizeof m_info);
  if (physical) {
    m_physical = physical->GetPhysicalFileSystem();
    return JRV_OK;
  }
  CPartition* part = m_partition;
  if (!part || part->IsFreeSpace() || part->IsExtended()) return JRV_OK;
  // Unknown until the volume says otherwise.
  if (!part->IsDynamic()) m_info.UsedSize = ~0ull;
  if (m_info.PartMbrType != 0) part->InitFileSystemData();
  part->GetInfo(&m_info);
  part->GetLabel();
  part->GetSerialNumber();
  if (part->IsNTFS()) part->GetNTFSVersion();
  return JRV_OK;
}

void CFileSystem::DestroyFileSystem() {
  m_physical = nullptr;
  std::memset(&m_info, 0, sizeof m_info);
}

JRV_STATUS CFileSystem::GetInfo(_PARTITION_INFO* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  if (info != &m_info) std::memcpy(info, &m_info, sizeof m_info);
  info->unused0 = sizeof(_PARTITION_INFO);
  return JRV_OK;
}

JRV_STATUS CFileSystem::SetInfo(const _PARTITION_INFO* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  if (info != &m_info) std::memcpy(&m_info, info, sizeof m_info);
  return JRV_OK;
}

JRV_STATUS CFileSystem::SetPhysicalFileSystem(CFileSystem* physical) {
  m_physical = physical;
  // Clearing the link leaves the sizes taken earlier in the record.
  if (!physical) return JRV_OK;
  _PARTITION_INFO scratch;
  physical->GetInfo(&scratch);
  m_info.UsedSize = scratch.UsedSize;
  m_info.fsSize = scratch.fsSize;
  uint64_t minimum = scratch.minFsSize;
  if (m_partition) {
    // Whole cylinders; a partition without geometry keeps the size as is.
    const uint64_t cylinder = m_partition->GetCylinderSize();
    // Rounds up: with a cylinder of 100, 250 becomes 349 / 100 * 100 = 300, while 300 stays 300.
    if (cylinder) minimum = (minimum + cylinder - 1) / cylinder * cylinder;
  }
  m_info.minFsSize = minimum;
  return JRV_OK;
}
