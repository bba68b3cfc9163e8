// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/bootloadercopy.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/api/fdisk/mbrsector.h"

namespace FDISK {

namespace {

// Copies the leading copy.bytes of the source disk to the target, which keeps its own partition
// table, boot signature and, unless copy.diskSignature is set, disk signature. Both areas are read
// first, the target's fields are put into the source image, and the result goes back in one write,
// so a failed read leaves the target untouched. The disks may differ in sector size, as each
// buffer is rounded up to its own.
uint32_t SectorsHolding(uint64_t bytes, uint32_t sectorSize) {
  return static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
}

std::unique_ptr<uint8_t[]> BootLoaderSectors(uint32_t count, uint32_t sectorSize) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t{count} * sectorSize]);
}

}  // namespace

uint32_t CopyBootLoader(CSectorDevice& source, CSectorDevice& target, const BootLoaderCopy& copy) {
  // A shorter copy is no error: nothing is read or written.
  if (copy.bytes < kMbrBootSignatureOffset) return FDISK_OK;
  const uint32_t sourceSectors = SectorsHolding(copy.bytes, source.SectorSize());
  const uint32_t targetSectors = SectorsHolding(copy.bytes, target.SectorSize());
  std::unique_ptr<uint8_t[]> from = BootLoaderSectors(sourceSectors, source.SectorSize());
  std::unique_ptr<uint8_t[]> to = BootLoaderSectors(targetSectors, target.SectorSize());
  if (!from || !to) return FDISK_E_NO_MEMORY;
  uint32_t status = source.ReadSectors(0, sourceSectors, from.get());
  if (status == FDISK_OK) status = target.ReadSectors(0, targetSectors, to.get());
  if (status != FDISK_OK) return status;
  std::memcpy(from.get() + kMbrTableOffset, to.get() + kMbrTableOffset,
              kMbrBootSignatureOffset - kMbrTableOffset);
  if (!copy.diskSignature)
    std::memcpy(from.get() + kMbrSignatureOffset, to.get() + kMbrSignatureOffset, 4);
  std::memcpy(from.get() + kMbrBootSignatureOffset, to.get() + kMbrBootSignatureOffset, 2);
  // The target's bytes behind copy.bytes stay: 1000 bytes on 512-byte sectors rewrite 1024, the
  // last 24 unchanged.
  std::memcpy(to.get(), from.get(), copy.bytes);
  return target.WriteSectors(0, targetSectors, to.get());
}

}  // namespace FDISK
