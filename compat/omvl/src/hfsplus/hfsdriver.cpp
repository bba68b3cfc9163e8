// SPDX-License-Identifier: GPL-2.0-or-later
// The HFS+ and HFSX driver of the library.
#include <string>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"

namespace omvl::hfs {
namespace {

FsKind Probe(const BlockDev& dev) {
  VolumeHeader vh;
  if (ReadVolumeHeader(dev, &vh)) return FsKind::Unknown;
  return vh.signature == kSigHfsx ? FsKind::Hfsx : FsKind::HfsPlus;
}

// The volume header gives the volume's size. Where it is damaged or gone,
// the alternate header at the device's end still names the volume: the
// volume is damaged, not absent.
FsKind Examine(const BlockDev& dev, FsFinding* finding) {
  if (dev.size() < kVolumeHeaderOffset + sizeof(VolumeHeader)) return FsKind::Unknown;
  VolumeHeader vh;
  if (dev.read(kVolumeHeaderOffset, &vh, sizeof vh)) return FsKind::Unknown;
  std::string why;
  const bool primarySigned = vh.signature == kSigHfsPlus || vh.signature == kSigHfsx;
  if (ValidVolumeHeader(vh, &why)) {
    finding->kind = vh.signature == kSigHfsx ? FsKind::Hfsx : FsKind::HfsPlus;
    finding->declaredBytes = static_cast<uint64_t>(vh.totalBlocks) * vh.blockSize;
    return finding->kind;
  }
  VolumeHeader alt;
  const bool altValid = dev.size() >= 2 * kVolumeHeaderOffset + sizeof alt &&
                        dev.read(dev.size() - kVolumeHeaderOffset, &alt, sizeof alt) == 0 &&
                        ValidVolumeHeader(alt, nullptr);
  if (altValid) {
    finding->kind = alt.signature == kSigHfsx ? FsKind::Hfsx : FsKind::HfsPlus;
    finding->declaredBytes = static_cast<uint64_t>(alt.totalBlocks) * alt.blockSize;
    finding->damage = primarySigned
                          ? "the volume header is damaged (" + why +
                                "); the alternate volume header at the end is intact"
                          : "the volume header is missing; the alternate volume header at the "
                            "end is intact";
    return finding->kind;
  }
  if (!primarySigned) return FsKind::Unknown;
  finding->kind = vh.signature == kSigHfsx ? FsKind::Hfsx : FsKind::HfsPlus;
  finding->damage = "the volume header is damaged (" + why + ") and no alternate header was found";
  return finding->kind;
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

bool FormatParams(FsKind kind, uint64_t bytes, uint32_t sectorSize, uint32_t* minCluster,
                  uint32_t* maxCluster, uint32_t* cluster) {
  return FormatParameters(kind, bytes, sectorSize, minCluster, maxCluster, cluster);
}

const FsDriver kHfsDriver = {"HFS+",  Probe,        MountVolume, FormatVolume,
                             nullptr, FormatParams, nullptr,     Examine};
const DriverRegistrar kRegistrar(&kHfsDriver, 30);

}  // namespace
}  // namespace omvl::hfs
