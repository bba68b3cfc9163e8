// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/exfat/exfat_driver.h"

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/position.h"
#include "compat/omvl/src/exfat/exfat_format.h"
#include "compat/omvl/src/exfat/exfat_volume.h"

namespace omvl::exfat {

using namespace OMVL;

namespace {

FsKind Probe(const BlockDev& dev) {
  Geometry g;
  return ReadGeometry(dev, &g) == 0 ? FsKind::ExFat : FsKind::Unknown;
}

// The driver reads and checks; it writes nothing, so a mount for writing
// is refused and the front mounts the volume for reading.
uint32_t Mount(BlockDev& dev, bool forWrite, std::unique_ptr<FsVolume>* volume) {
  if (forWrite) return OMVL_E_NOT_SUPPORTED;
  return ExfatVolume::Mount(dev, volume);
}

uint32_t Format(BlockDev& dev, const FormatOptions& options) {
  if (options.kind != FsKind::ExFat) return OMVL_E_NOT_SUPPORTED;
  return FormatVolume(dev, options);
}

bool FormatParams(FsKind kind, uint64_t bytes, uint32_t sectorSize, uint32_t* minCluster,
                  uint32_t* maxCluster, uint32_t* cluster) {
  if (kind != FsKind::ExFat) return false;
  return FormatClusterLimits(bytes, sectorSize, minCluster, maxCluster, cluster);
}

}  // namespace

// A move gives the volume its new place in both boot regions, as the
// signature recogniser writes it.
const FsDriver kExfatDriver = {"exfat", Probe, Mount, Format, WriteRecordedPosition, FormatParams};

static const DriverRegistrar kRegistrar(&kExfatDriver, 40);

}  // namespace omvl::exfat
