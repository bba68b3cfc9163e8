// SPDX-License-Identifier: GPL-2.0-or-later
// A planned disk copy kept as a facet file (the source facet, the options,
// the planned target facet): inside the partition's file system when one
// is given and must be reached through the file-system library, else on
// the host.
#pragma once
#include "mirel/errorcodes.h"

class CPartition;
namespace FDISK {
struct DISK_PARTITIONING_FACET;
}  // namespace FDISK
struct DISK_PARTITIONING_CALCULATE_OPTIONS;

class CDiskFacetFile {
 public:
  // partition may be null: the path is then a host path.
  CDiskFacetFile(const char* path, CPartition* partition) : m_path(path), m_partition(partition) {}

  // Writes the three records; a file left half written is deleted.
  JRV_STATUS Save(const FDISK::DISK_PARTITIONING_FACET* source,
                  const FDISK::DISK_PARTITIONING_FACET* target,
                  const DISK_PARTITIONING_CALCULATE_OPTIONS* options) const;
  // Hands out three new records the caller frees (diskfacet::FreeFacet,
  // FreeOptions), or nothing on failure.
  JRV_STATUS Load(FDISK::DISK_PARTITIONING_FACET** source, FDISK::DISK_PARTITIONING_FACET** target,
                  DISK_PARTITIONING_CALCULATE_OPTIONS** options) const;

 private:
  const char* m_path;
  CPartition* m_partition;
};
