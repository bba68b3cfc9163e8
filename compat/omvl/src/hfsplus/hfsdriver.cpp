// SPDX-License-Identifier: GPL-2.0-or-later
// The HFS+ and HFSX driver of the library.
#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"

namespace omvl::hfs {
namespace {

FsKind Probe(const BlockDev& dev) {
  VolumeHeader vh;
  if (ReadVolumeHeader(dev, &vh)) return FS_UNKNOWN;
  return vh.signature == kSigHfsx ? FS_HFSX : FS_HFSPLUS;
}

uint32_t MountVolume(BlockDev& dev, bool forWrite, std::unique_ptr<FsVolume>* volume) {
  auto vol = std::make_unique<Volume>(dev, forWrite);
  uint32_t rc = vol->Mount();
  if (rc) {
    // A volume that failed to mount must not write anything on its way out.
    vol->ForgetChanges();
    return rc;
  }
  *volume = std::move(vol);
  return 0;
}

const FsDriver kHfsDriver = {"HFS+", Probe, MountVolume, FormatVolume, nullptr};
const DriverRegistrar kRegistrar(&kHfsDriver, 30);

}  // namespace
}  // namespace omvl::hfs
