// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_boot.h"

#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/backupname.h"

namespace omvl {

// Validates, reads and rewrites the NTFS boot sector and its copy, which lies in the sector just
// past the volume's counted sectors. Both go through NtfsParseBoot, which fills `info` only after
// the last check has passed, so a false return leaves it untouched. Changes start from a parsed
// sector and go out through NtfsWriteBoot, which replaces the first 512 bytes of each sector and
// ends with one flush.
bool NtfsParseBoot(const NTFS_BOOT_SECTOR& raw, uint64_t devSize, NtfsBootInfo* info,
                   std::string* why) {
  auto fail = [why](const char* text) {
    if (why) *why = text;
    return false;
  };
  if (std::memcmp(&raw.oem_id, "NTFS    ", 8) != 0 &&
      !IsBackupNamed(reinterpret_cast<const uint8_t*>(&raw)))
    return fail("no NTFS signature");
  if (le16_to_cpu(raw.end_of_sector_marker) != 0xAA55)
    return fail("the boot sector's end marker is missing");
  const uint32_t ss = le16_to_cpu(raw.bpb.bytes_per_sector);
  if (ss < 256 || ss > 4096 || (ss & (ss - 1))) return fail("the bytes per sector are not valid");
  const uint8_t spcByte = raw.bpb.sectors_per_cluster;
  uint32_t spc;
  if (spcByte == 0) return fail("the sectors per cluster are 0");
  if (spcByte <= 0x80) {
    spc = spcByte;
  } else {
    // Above 0x80 the byte is a negative power of two: 0xF4 gives shift 12, so 4096 sectors, which
    // at 512 bytes each is exactly the 2 MiB allowed below. The bound of 20 keeps the shift
    // defined for bytes such as 0x81.
    const uint32_t shift = 256u - spcByte;
    if (shift > 20) return fail("the sectors per cluster are not valid");
    spc = 1u << shift;
  }
  // Only a directly stored count can fail here, such as 3.
  if (spc & (spc - 1)) return fail("the sectors per cluster are not valid");
  const uint64_t cs = static_cast<uint64_t>(spc) * ss;
  if (cs > (2u << 20)) return fail("clusters larger than 2 MiB");
  const s64 sectors = sle64_to_cpu(raw.number_of_sectors);
  if (sectors <= 0) return fail("the volume has no sectors");
  // Dividing the device size avoids the overflow that multiplying an unchecked sector count could
  // cause.
  if (static_cast<uint64_t>(sectors) > devSize / ss)
    return fail("the volume is larger than its device");
  const s64 mft = sle64_to_cpu(raw.mft_lcn), mirr = sle64_to_cpu(raw.mftmirr_lcn);
  // Rounds down, so sectors that don't fill a last cluster hold no valid LCN: 1003 sectors at 8
  // per cluster give 125 clusters, the highest being 124.
  const uint64_t clusters = static_cast<uint64_t>(sectors) / spc;
  if (mft < 0 || static_cast<uint64_t>(mft) >= clusters)
    return fail("the $MFT lies outside the volume");
  if (mirr < 0 || static_cast<uint64_t>(mirr) >= clusters)
    return fail("the $MFTMirr lies outside the volume");
  info->raw = raw;
  info->sectorSize = ss;
  info->clusterSize = static_cast<uint32_t>(cs);
  info->sectors = static_cast<uint64_t>(sectors);
  info->clusters = clusters;
  info->mftLcn = static_cast<uint64_t>(mft);
  info->mftMirrLcn = static_cast<uint64_t>(mirr);
  return true;
}

// A device error is returned as it came; a device that is too small or a sector that fails the
// parse gives OMVL_E_UNKNOWN_FS.
uint32_t NtfsReadBoot(const BlockDev& dev, NtfsBootInfo* info) {
  NTFS_BOOT_SECTOR raw;
  if (dev.size() < sizeof raw) return OMVL::OMVL_E_UNKNOWN_FS;
  if (uint32_t rc = dev.read(0, &raw, sizeof raw)) return rc;
  return NtfsParseBoot(raw, dev.size(), info) ? 0 : OMVL::OMVL_E_UNKNOWN_FS;
}

bool NtfsIsBootCopy(const NTFS_BOOT_SECTOR& boot, const NTFS_BOOT_SECTOR& copy) {
  NTFS_BOOT_SECTOR primary = boot;
  // The name lies within the bytes the checksum sums, so once it is swapped the two checksums
  // can't be compared and the copy's is taken over.
  if (ShowBackupNamedAsNtfs(reinterpret_cast<uint8_t*>(&primary))) primary.checksum = copy.checksum;
  return std::memcmp(&copy, &primary, sizeof copy) == 0;
}

// A missing copy is no error: with no room for it, or with a sector that doesn't parse, this
// returns 0 with `found` false. In the latter case `copy` still holds what was read.
uint32_t NtfsReadBootCopy(const BlockDev& dev, const NtfsBootInfo& info, NTFS_BOOT_SECTOR* copy,
                          bool* found) {
  *found = false;
  if ((info.sectors + 1) * info.sectorSize > dev.size()) return 0;
  if (uint32_t rc = dev.read(info.sectors * info.sectorSize, copy, sizeof *copy)) return rc;
  NtfsBootInfo check;
  *found = NtfsParseBoot(*copy, dev.size(), &check);
  return 0;
}

// Sums the first 80 bytes as little-endian words, wrapping at 32 bits. The checksum field comes
// right after them and so isn't part of its own sum.
uint32_t NtfsBootChecksum(const NTFS_BOOT_SECTOR& raw) {
  const auto* p = reinterpret_cast<const uint8_t*>(&raw);
  uint32_t sum = 0;
  for (int i = 0; i < 20; ++i) {
    uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    sum += le32_to_cpu(w);
  }
  return sum;
}

namespace {

// Puts boot into the sector at `at`, keeping whatever follows the first
// 512 bytes of a larger sector.
uint32_t PutBoot(BlockDev& dev, uint64_t at, const NTFS_BOOT_SECTOR& boot, uint32_t ss) {
  std::vector<uint8_t> sector(ss);
  if (uint32_t rc = dev.read(at, sector.data(), ss)) return rc;
  // Must be tested before the copy below overwrites the name. Only sector 0 keeps a backup name;
  // the copy gets `boot` as passed.
  const bool backupNamed = at == 0 && IsBackupNamed(sector.data());
  std::memcpy(sector.data(), &boot, sizeof boot);
  if (backupNamed) KeepBackupName(sector.data());
  return dev.write(at, sector.data(), ss);
}

}  // namespace

uint32_t NtfsWriteBoot(BlockDev& dev, NTFS_BOOT_SECTOR boot, uint64_t copySector,
                       NtfsBootOrder order) {
  const uint32_t ss = le16_to_cpu(boot.bpb.bytes_per_sector);
  // PutBoot copies 512 bytes into a buffer of one sector, and the parse accepts sectors of 256.
  if (ss < sizeof boot) return OMVL::OMVL_E_BAD_PARAMETER;
  NTFS_BOOT_SECTOR old;
  if (uint32_t rc = dev.read(0, &old, sizeof old)) return rc;
  // The checksum is renewed only if the sector on disk carries a matching, nonzero one; otherwise
  // the caller's field is written unchanged.
  if (le32_to_cpu(old.checksum) != 0 && le32_to_cpu(old.checksum) == NtfsBootChecksum(old))
    boot.checksum = cpu_to_le32(NtfsBootChecksum(boot));
  // Sector 0 stands for "no copy", and a copy that would end beyond the device is skipped without
  // an error.
  const bool withCopy = copySector && (copySector + 1) * ss <= dev.size();
  if (withCopy && order == NtfsBootOrder::CopyFirst)
    if (uint32_t rc = PutBoot(dev, copySector * ss, boot, ss)) return rc;
  if (uint32_t rc = PutBoot(dev, 0, boot, ss)) return rc;
  if (withCopy && order == NtfsBootOrder::BootFirst)
    if (uint32_t rc = PutBoot(dev, copySector * ss, boot, ss)) return rc;
  return dev.flush();
}

uint32_t NtfsSetHiddenSectors(BlockDev& dev, uint64_t firstSector) {
  NtfsBootInfo info;
  if (uint32_t rc = NtfsReadBoot(dev, &info)) return rc;
  NTFS_BOOT_SECTOR boot = info.raw;
  boot.bpb.hidden_sectors = cpu_to_le32(static_cast<uint32_t>(firstSector));
  // The copy is rewritten only where it is an NTFS boot sector.
  NTFS_BOOT_SECTOR backup;
  bool found = false;
  if (uint32_t rc = NtfsReadBootCopy(dev, info, &backup, &found)) return rc;
  // Passing 0 leaves the sector after the volume alone when it holds no valid boot sector.
  return NtfsWriteBoot(dev, boot, found ? info.sectors : 0);
}

}  // namespace omvl
