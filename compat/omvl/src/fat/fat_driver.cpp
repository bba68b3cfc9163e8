// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_driver.h"

#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fat/fat_format.h"
#include "compat/omvl/src/fat/fat_geometry.h"
#include "compat/omvl/src/fat/fat_volume.h"
#include "prim/byteorder.h"

namespace omvl::fat {

using namespace OMVL;

namespace {

uint32_t ReadBoot(const BlockDev& dev, std::vector<uint8_t>* sector, Geometry* g) {
  uint8_t head[512];
  if (dev.size() < 512) return OMVL_E_UNKNOWN_FS;
  uint32_t rc = dev.read(0, head, sizeof head);
  if (rc) return rc;
  uint32_t bps = le::u16(head + 11);
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || bps > dev.size()) return OMVL_E_UNKNOWN_FS;
  sector->assign(bps, 0);
  if ((rc = dev.read(0, sector->data(), bps))) return rc;
  return ParseBootSector(sector->data(), sector->size(), g);
}

FsKind KindOf(const Geometry& g) {
  switch (g.type) {
    case FatType::Fat12:
      return FsKind::Fat12;
    case FatType::Fat16:
      return FsKind::Fat16;
    case FatType::Fat32:
      return FsKind::Fat32;
  }
  return FsKind::Unknown;
}

FsKind Probe(const BlockDev& dev) {
  std::vector<uint8_t> sector;
  Geometry g;
  if (ReadBoot(dev, &sector, &g)) return FsKind::Unknown;
  return KindOf(g);
}

// The type text of a boot sector with extended parameters: "FAT12   ",
// "FAT16   " or "FAT     " after the FAT12/16 parameters, "FAT32   "
// after the FAT32 ones.
FsKind TypeText(const uint8_t* s) {
  if (s[66] == 0x29 && std::memcmp(s + 82, "FAT32   ", 8) == 0) return FsKind::Fat32;
  if (s[38] != 0x29) return FsKind::Unknown;
  if (std::memcmp(s + 54, "FAT12   ", 8) == 0) return FsKind::Fat12;
  if (std::memcmp(s + 54, "FAT16   ", 8) == 0 || std::memcmp(s + 54, "FAT     ", 8) == 0)
    return FsKind::Fat16;
  return FsKind::Unknown;
}

// A boot sector that Probe takes gives the volume's size; one that ends
// with the boot signature and calls itself FAT, but whose parameters are
// not valid, is a damaged FAT volume.
FsKind Examine(const BlockDev& dev, FsFinding* finding) {
  uint8_t head[512];
  if (dev.size() < sizeof head || dev.read(0, head, sizeof head)) return FsKind::Unknown;
  std::vector<uint8_t> sector(head, head + sizeof head);
  const uint32_t bps = le::u16(head + 11);
  if (bps > sizeof head && bps <= 4096 && !(bps & (bps - 1)) && bps <= dev.size()) {
    sector.assign(bps, 0);
    if (dev.read(0, sector.data(), bps)) return FsKind::Unknown;
  }
  Geometry g;
  std::string why;
  if (ParseBootSector(sector.data(), sector.size(), &g, &why) == 0) {
    finding->kind = KindOf(g);
    finding->declaredBytes = g.volumeBytes();
    return finding->kind;
  }
  const FsKind kind = TypeText(head);
  if (kind == FsKind::Unknown || head[510] != 0x55 || head[511] != 0xAA) return FsKind::Unknown;
  finding->kind = kind;
  finding->damage = "the boot sector is damaged (" + why + ")";
  return kind;
}

uint32_t Mount(BlockDev& dev, bool forWrite, std::unique_ptr<FsVolume>* volume) {
  return FatVolume::Mount(dev, forWrite, volume);
}

uint32_t Format(BlockDev& dev, const FormatOptions& options) {
  // Other kinds belong to other drivers: "not supported" lets the front ask
  // them. FsKind::Unknown leaves the FAT type to the size.
  if (options.kind != FsKind::Unknown && options.kind != FsKind::Fat12 &&
      options.kind != FsKind::Fat16 && options.kind != FsKind::Fat32)
    return OMVL_E_NOT_SUPPORTED;
  return FormatVolume(dev, options);
}

// The BPB records the volume's first sector on its disk ("hidden
// sectors"); FAT32 keeps a second copy in the backup boot sector.
uint32_t SetPosition(BlockDev& dev, uint64_t firstSector) {
  if (firstSector > 0xFFFFFFFFull) return OMVL_E_BAD_PARAMETER;
  std::vector<uint8_t> sector;
  Geometry g;
  uint32_t rc = ReadBoot(dev, &sector, &g);
  if (rc) return rc;
  le::put<uint32_t>(&sector[28], uint32_t(firstSector));
  if (g.fat32() && g.backupBootSector) {
    std::vector<uint8_t> backup(sector.size());
    uint64_t where = uint64_t(g.backupBootSector) * g.bytesPerSector;
    if ((rc = dev.read(where, backup.data(), backup.size()))) return rc;
    le::put<uint32_t>(&backup[28], uint32_t(firstSector));
    if ((rc = dev.write(where, backup.data(), backup.size()))) return rc;
  }
  if ((rc = dev.write(0, sector.data(), sector.size()))) return rc;
  return dev.flush();
}

bool FormatParams(FsKind kind, uint64_t bytes, uint32_t sectorSize, uint32_t* minCluster,
                  uint32_t* maxCluster, uint32_t* cluster) {
  if (kind != FsKind::Fat12 && kind != FsKind::Fat16 && kind != FsKind::Fat32) return false;
  if (!sectorSize) return false;
  return FormatClusterLimits(kind, bytes / sectorSize, sectorSize, minCluster, maxCluster, cluster);
}

}  // namespace

const FsDriver kFatDriver = {"fat",       Probe,        Mount,          Format,
                             SetPosition, FormatParams, MinFormatBytes, Examine};

static const DriverRegistrar kRegistrar(&kFatDriver, 20);

}  // namespace omvl::fat
