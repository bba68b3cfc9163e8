// SPDX-License-Identifier: GPL-2.0-or-later
// One 32-bit value kept across restarts in a reserved sector of the first
// disk that can hold it, and the engine's version record.
//
// The reserved sector (55) lies in the gap behind sector 0 that partition
// tools leave free, but boot loaders and other tools use that gap too. The
// value therefore goes only into a sector that is all zero or holds the
// value already (its tag first): a sector with anything else in it is
// someone else's and is never written.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/dprms.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "prim/byteorder.h"

namespace {

constexpr uint64_t kPersistentSector = 55;
// "SREP" as it stands on the disk, read as a little-endian word.
constexpr uint32_t kPersistentTag = 0x50455253;
constexpr uint32_t kFirstDrive = 0x80, kLastDrive = 255;
// A disk the table marks as not to be used for the engine's own data.
constexpr uint32_t kNotForEngineData = 0x40;

enum class SectorUse { free, ours, other };

SectorUse UseOf(const std::vector<uint8_t>& sector) {
  if (le::get<uint32_t>(sector.data()) == kPersistentTag) return SectorUse::ours;
  const bool empty = std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; });
  return empty ? SectorUse::free : SectorUse::other;
}

// The 52-byte component version list, filled once per process.
uint32_t g_componentVersions[13];
const bool g_versionsFilled = GetDLLVer(g_componentVersions) == 0;

constexpr uint32_t kEngineVersion = 0xA1004244;
constexpr uint32_t kVersionRecordSize = 923;
constexpr uint32_t kVersionListAt = 871, kVersionWordAt = 887;
constexpr uint32_t kCapsAt = 8, kCaps = 0x100000;
constexpr uint32_t kCaps2At = 12;
constexpr uint16_t kCaps2 = 0x3000;

}  // namespace

uint32_t GetDLLVer(uint32_t* list) {
  if (list) std::memset(list, 0, sizeof g_componentVersions);
  return 0;
}

JRV_STATUS CStubMan::GetVersion(void* record) {
  if (!record) return JRV_E_BAD_PARAMETER;
  auto* r = static_cast<uint8_t*>(record);
  std::memset(r, 0, kVersionRecordSize);
  le::put<uint32_t>(r, kEngineVersion);
  le::put<uint32_t>(r + kCapsAt, kCaps);
  le::put<uint16_t>(r + kCaps2At, kCaps2);
  (void)g_versionsFilled;
  std::memcpy(r + kVersionListAt, g_componentVersions, sizeof g_componentVersions);
  le::put<uint32_t>(r + kVersionWordAt, kEngineVersion);
  return JRV_OK;
}

JRV_STATUS CStubMan::SaveLoadPersistentData(uint32_t* value, int save) {
  if (!value) return JRV_E_BAD_PARAMETER;
  for (uint32_t drive = kFirstDrive; drive <= kLastDrive; ++drive) {
    dprms_ params{};
    if (GetDPrm_(drive, &params, 0) != 0) continue;
    if (uint32_t{params.flags} & kNotForEngineData) continue;
    const uint32_t sectorSize = params.blockSize != 0 ? uint32_t{params.blockSize} : 512;
    if (sectorSize < 8 || uint64_t{params.sectors} <= kPersistentSector) continue;
    std::vector<uint8_t> sector;
    try {
      sector.assign(sectorSize, 0);
    } catch (const std::bad_alloc&) {
      return JRV_E_NO_MEMORY;
    }
    if (AbsRw(0, &params, kPersistentSector, 1, sector.data()) != 0) continue;
    if (UseOf(sector) == SectorUse::other) continue;
    if (save) {
      le::put<uint32_t>(sector.data(), kPersistentTag);
      le::put<uint32_t>(sector.data() + 4, *value);
    } else {
      *value = le::get<uint32_t>(sector.data() + 4);
      le::put<uint32_t>(sector.data(), 0);
      le::put<uint32_t>(sector.data() + 4, 0);
    }
    // Not reported: the value is a hint for the next start, and a failed
    // write leaves the sector as it was.
    AbsRw(ABSRW_WRITE, &params, kPersistentSector, 1, sector.data());
    BIO_FlushDisk(&params);
    return JRV_OK;
  }
  return JRV_OK;
}
