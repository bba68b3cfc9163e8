// SPDX-License-Identifier: GPL-2.0-or-later
// The NTFS driver as the library's front sees it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/backupname.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/src/ntfs/ntfs_boot.h"
#include "compat/omvl/src/ntfs/ntfs_format.h"
#include "compat/omvl/src/ntfs/ntfs_journal.h"
#include "compat/omvl/src/ntfs/ntfs_tailcut.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"

namespace omvl {
namespace {

FsKind Probe(const BlockDev& dev) {
  NtfsBootInfo info;
  return NtfsReadBoot(dev, &info) == 0 ? FsKind::Ntfs : FsKind::Unknown;
}

// A boot sector with the NTFS signature gives the volume's size, whether
// or not the device holds all of it; one whose other fields are not valid
// is a damaged NTFS volume.
FsKind Examine(const BlockDev& dev, FsFinding* finding) {
  NTFS_BOOT_SECTOR raw;
  if (dev.size() < sizeof raw || dev.read(0, &raw, sizeof raw)) return FsKind::Unknown;
  NtfsBootInfo info;
  std::string why;
  // The backup partition's name hides NTFS or FAT: under it only a boot
  // sector that reads whole as NTFS is one.
  if (std::memcmp(&raw.oem_id, "NTFS    ", 8) != 0 &&
      !(IsBackupNamed(reinterpret_cast<const uint8_t*>(&raw)) &&
        NtfsParseBoot(raw, UINT64_MAX, &info)))
    return FsKind::Unknown;
  finding->kind = FsKind::Ntfs;
  if (NtfsParseBoot(raw, UINT64_MAX, &info, &why))
    finding->declaredBytes = info.sectors * info.sectorSize;
  else
    finding->damage = "the boot sector is damaged (" + why + ")";
  return FsKind::Ntfs;
}

uint32_t Mount(BlockDev& dev, bool forWrite, std::unique_ptr<FsVolume>* volume) {
  std::unique_ptr<NtfsVolume> v;
  if (uint32_t rc = NtfsVolume::Mount(dev, forWrite, &v)) return rc;
  *volume = std::move(v);
  return 0;
}

uint32_t Format(BlockDev& dev, const FormatOptions& options) {
  if (options.kind != FsKind::Ntfs) return OMVL::OMVL_E_NOT_SUPPORTED;
  return NtfsFormat(dev, options);
}

uint32_t SetPosition(BlockDev& dev, uint64_t firstSector) {
  return NtfsSetHiddenSectors(dev, firstSector);
}

bool FormatParams(FsKind kind, uint64_t bytes, uint32_t sectorSize, uint32_t* minCluster,
                  uint32_t* maxCluster, uint32_t* cluster) {
  if (kind != FsKind::Ntfs || !sectorSize) return false;
  return NtfsFormatParameters(bytes / sectorSize, sectorSize, minCluster, maxCluster, cluster);
}

uint32_t MinFormatSize(FsKind kind, uint32_t sectorSize, uint32_t clusterSize,
                       uint64_t dataClusters, uint64_t* bytes) {
  if (kind != FsKind::Ntfs) return OMVL::OMVL_E_NOT_SUPPORTED;
  const uint64_t sectors = NtfsMinFormatSectors(sectorSize, clusterSize, dataClusters);
  if (!sectors) return OMVL::OMVL_E_BAD_PARAMETER;
  *bytes = sectors * sectorSize;
  return 0;
}

const FsDriver kNtfsDriver = {"ntfs",
                              Probe,
                              Mount,
                              Format,
                              SetPosition,
                              FormatParams,
                              MinFormatSize,
                              Examine,
                              NtfsPrepareTailCut,
                              NtfsFinishTailCut,
                              NtfsClearJournal};
const DriverRegistrar kRegistrar(&kNtfsDriver, 25);

}  // namespace
}  // namespace omvl
