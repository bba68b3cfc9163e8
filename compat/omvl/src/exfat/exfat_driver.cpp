// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/exfat/exfat_driver.h"

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/exfat/exfat_format.h"

namespace omvl::exfat {

using namespace OMVL;

namespace {

// Mounting is left to the recogniser, which probes last.
FsKind Probe(const BlockDev& /*dev*/) { return FsKind::Unknown; }

uint32_t Mount(BlockDev& /*dev*/, bool /*forWrite*/, std::unique_ptr<FsVolume>* /*volume*/) {
  return OMVL_E_NOT_SUPPORTED;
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

const FsDriver kExfatDriver = {"exfat", Probe, Mount, Format, nullptr, FormatParams};

static const DriverRegistrar kRegistrar(&kExfatDriver, 40);

}  // namespace omvl::exfat
