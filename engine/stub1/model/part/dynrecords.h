// SPDX-License-Identifier: GPL-2.0-or-later
// The records that the partition-table library hands out for dynamic-disk
// (LDM) and LVM2 volume groups, as the model reads them: byte offsets into
// the records the items report, so that the model needs nothing of the
// library's group code but the layouts it publishes.
#pragma once
#include <cstdint>
#include <cstring>

#include "prim/byteorder.h"

namespace FDISK {
struct LDM_GROUP_INFO;
struct LDM_VOLUME_INFO;
struct LDM_PLEX_INFO;
struct LDM_PART_INFO;
struct LVM_GROUP_INFORMATION;
struct LVM_VOLUME_INFORMATION;
struct LVM_PE_SEGMENT_INFORMATION;
struct LVM_LV_SEGMENT_INFORMATION;
}  // namespace FDISK

namespace dynrec {

// Record sizes.
inline constexpr uint32_t kLdmGroupSize = 76, kLdmVolumeSize = 168, kLdmPlexSize = 40,
                          kLdmPartSize = 60;
inline constexpr uint32_t kLvmGroupSize = 76, kLvmVolumeSize = 84, kLvmPeSegmentSize = 100,
                          kLvmLvSegmentSize = 16;

// Fields of the dynamic-disk item's information (offsets from the start of
// its FDISK_ITEM).
inline constexpr uint32_t kDynDiskDataStart = 152;  // u64 first sector of the LDM data area
inline constexpr uint32_t kDynDiskNumber = 168;     // i32 engine disk number, -1 none
inline constexpr uint32_t kDynDiskSlotFlag = 280;   // u32, non-zero: slot bytes count

template <class T>
const uint8_t* Bytes(const T& record) {
  return reinterpret_cast<const uint8_t*>(&record);
}

// A text field of n bytes, cut at its first zero.
inline void Text(const uint8_t* field, uint32_t n, char* out, uint32_t outSize) {
  std::memset(out, 0, outSize);
  uint32_t len = 0;
  while (len < n && field[len]) ++len;
  if (len >= outSize) len = outSize - 1;
  std::memcpy(out, field, len);
}

// LDM.
inline uint32_t LdmGroupState(const FDISK::LDM_GROUP_INFO& g) { return le::u32(Bytes(g) + 0); }
inline const uint8_t* LdmGroupName(const FDISK::LDM_GROUP_INFO& g) { return Bytes(g) + 4; }
inline const uint8_t* LdmGroupGuid(const FDISK::LDM_GROUP_INFO& g) { return Bytes(g) + 36; }
inline uint32_t LdmVolumeFlags(const FDISK::LDM_VOLUME_INFO& v) { return le::u32(Bytes(v) + 12); }
inline uint32_t LdmVolumePlexes(const FDISK::LDM_VOLUME_INFO& v) { return le::u32(Bytes(v) + 16); }
inline const uint8_t* LdmVolumeGuid(const FDISK::LDM_VOLUME_INFO& v) { return Bytes(v) + 53; }
inline const uint8_t* LdmVolumeName(const FDISK::LDM_VOLUME_INFO& v) { return Bytes(v) + 101; }
inline uint32_t LdmPlexMembers(const FDISK::LDM_PLEX_INFO& p) { return le::u32(Bytes(p) + 4); }
inline uint64_t LdmPartVolumeOffset(const FDISK::LDM_PART_INFO& p) { return le::u64(Bytes(p) + 0); }
inline uint64_t LdmPartStart(const FDISK::LDM_PART_INFO& p) { return le::u64(Bytes(p) + 8); }
inline uint64_t LdmPartLength(const FDISK::LDM_PART_INFO& p) { return le::u64(Bytes(p) + 16); }
inline uint8_t LdmPartNoType(const FDISK::LDM_PART_INFO& p) { return Bytes(p)[56]; }
inline uint8_t LdmPartSlot(const FDISK::LDM_PART_INFO& p) { return Bytes(p)[57]; }

// LVM2.
inline uint32_t LvmGroupState(const FDISK::LVM_GROUP_INFORMATION& g) { return le::u32(Bytes(g)); }
inline const uint8_t* LvmGroupName(const FDISK::LVM_GROUP_INFORMATION& g) { return Bytes(g) + 4; }
inline const uint8_t* LvmGroupUuid(const FDISK::LVM_GROUP_INFORMATION& g) { return Bytes(g) + 36; }
inline const uint8_t* LvmVolumeUuid(const FDISK::LVM_VOLUME_INFORMATION& v) {
  return Bytes(v) + 12;
}
inline const uint8_t* LvmVolumeName(const FDISK::LVM_VOLUME_INFORMATION& v) {
  return Bytes(v) + 52;
}
inline uint32_t LvmLvSegmentType(const FDISK::LVM_LV_SEGMENT_INFORMATION& s) {
  return le::u32(Bytes(s) + 0);
}
inline uint32_t LvmLvSegmentOffset(const FDISK::LVM_LV_SEGMENT_INFORMATION& s) {
  return le::u32(Bytes(s) + 4);
}
inline uint64_t LvmPeFirst(const FDISK::LVM_PE_SEGMENT_INFORMATION& s) { return le::u64(Bytes(s)); }
inline uint64_t LvmPeCount(const FDISK::LVM_PE_SEGMENT_INFORMATION& s) {
  return le::u64(Bytes(s) + 8);
}
inline int32_t LvmPeDisk(const FDISK::LVM_PE_SEGMENT_INFORMATION& s) {
  return static_cast<int32_t>(le::u32(Bytes(s) + 16));
}
inline const uint8_t* LvmPeUuid(const FDISK::LVM_PE_SEGMENT_INFORMATION& s) {
  return Bytes(s) + 32;
}
inline const uint8_t* LvmPeName(const FDISK::LVM_PE_SEGMENT_INFORMATION& s) {
  return Bytes(s) + 72;
}

}  // namespace dynrec
