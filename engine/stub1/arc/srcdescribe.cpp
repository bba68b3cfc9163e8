// SPDX-License-Identifier: GPL-2.0-or-later
// The disk{...} and part{...} records of a source description written from
// a live disk's and partition's information records: the disk is named by
// its MBR identifier, which only the disk model knows. The records are
// read, in every form the database has held, by the archive table
// (engine/archtable/diskrecord.cpp, partrecord.cpp).
#include <cstdio>

#include "engine/api/diskinfo.h"
#include "engine/archtable/srcdesc.h"
#include "engine/base/baseobj.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/disk/disk.h"

namespace ArchiveDirectory {

uint32_t CDiskInfoHelper::GUID_() const {
  if (!m_info) return 0;
  auto* disk = dynamic_cast<CDisk*>(ObjectFromHandle(m_info->handle));
  return CDisk::Valid(disk) ? disk->GetMbrID() : 0;
}

size_t CDiskInfoHelper::Describe3(char* buffer, size_t size) const {
  if (!buffer || size == 0) return 0;
  char serial[20], model[40];
  SerialNumber(serial);
  ModelNumber(model);
  const int n = std::snprintf(
      buffer, size, "disk{%08x,%08x,%016llx,%016llx,%016llx,%08x,%08x,%08x,%08x,%016llx,%19s,%39s}",
      Number(), GUID_(), static_cast<unsigned long long>(PhysicalSize()),
      static_cast<unsigned long long>(LogicalSize()), static_cast<unsigned long long>(Cylinders()),
      Heads(), Sectors(), CylinderSize(), Partitions(),
      static_cast<unsigned long long>(Disk_Flags()), serial, model);
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

size_t CPartInfoHelper::Describe7(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  size_t used = 0;
  if (m_disk) used = CDiskInfoHelper(m_disk).Describe3(buffer, size);
  PrintPartitionType();
  TrimLabel();
  const int n = std::snprintf(
      buffer + used, size - used,
      "part{%08x,%016llx,%016llx,%016llx,%016llx,%016llx,%08x,%08x,%08x,%08x,%02x,%04x,%04x,%02x,"
      "%016llx,%s,%s}",
      SerialNumber(), static_cast<unsigned long long>(StartSector()),
      static_cast<unsigned long long>(Size()), static_cast<unsigned long long>(FSSize()),
      static_cast<unsigned long long>(UsedSize()), static_cast<unsigned long long>(FreeSize()),
      BootSize(), RootSize(), ClusterSize(), BytesPerSector(), FSType(), NTFSVersion(), Letter(),
      Type(), static_cast<unsigned long long>(Partition_Flags()), m_typeText, Label());
  if (n < 0) return used;
  const size_t total = used + static_cast<size_t>(n);
  return total < size ? total : size - 1;
}

}  // namespace ArchiveDirectory
