// SPDX-License-Identifier: GPL-2.0-or-later
// Archive records made byte by byte for the tests: every field is put at
// its offset in the file format with the byte-order helpers, not through
// the record structs, so that a struct whose layout drifts from the format
// fails the tests instead of agreeing with itself.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "prim/byteorder.h"

namespace vdarctest {

using Bytes = std::vector<uint8_t>;

// Offsets of the format.
inline constexpr size_t kArcFixed = 6046, kDiskFixed = 6340, kPartFixed = 6420;
inline constexpr size_t kArcLength = 32, kArcVersion = 36, kArcFlags = 1202, kArcL1 = 5522,
                        kArcL2 = 5526, kArcDiskCount = 5530;
inline constexpr size_t kDiskLength = 0, kDiskFlags = 4, kDiskSrcHandle = 72, kDiskArcHandle = 2432,
                        kDiskFileName = 4792, kDiskPartCount = 5816, kDiskGuid = 5820;
inline constexpr size_t kPartLength = 0, kPartFlags = 4, kPartSrcHandle = 72, kPartArcHandle = 2982,
                        kPartP1 = 5892, kPartP2 = 5896, kPartGuid = 5900, kPartP3 = 5908;
inline constexpr size_t kDiskHandleSize = 2360, kPartHandleSize = 2910;

// A mask list of the given texts: each NUL-terminated, one more NUL at the
// end.
inline std::string MaskList(const std::vector<std::string>& masks) {
  std::string out;
  for (const auto& m : masks) out += m + '\0';
  return out + '\0';
}

struct PartSpec {
  uint8_t flags = 0;
  Bytes arcHandle;  // kPartHandleSize bytes, or empty for zeros
  Bytes srcHandle;
  std::string lists[3];
  uint64_t guid = 0;
};

inline Bytes PartRecord(const PartSpec& s) {
  const size_t total = kPartFixed + s.lists[0].size() + s.lists[1].size() + s.lists[2].size();
  Bytes r(total, 0);
  le::put<uint32_t>(&r[kPartLength], static_cast<uint32_t>(total));
  r[kPartFlags] = s.flags;
  if (!s.srcHandle.empty()) std::memcpy(&r[kPartSrcHandle], s.srcHandle.data(), kPartHandleSize);
  if (!s.arcHandle.empty()) std::memcpy(&r[kPartArcHandle], s.arcHandle.data(), kPartHandleSize);
  le::put<uint32_t>(&r[kPartP1], static_cast<uint32_t>(s.lists[0].size()));
  le::put<uint32_t>(&r[kPartP2], static_cast<uint32_t>(s.lists[1].size()));
  le::put<uint32_t>(&r[kPartP3], static_cast<uint32_t>(s.lists[2].size()));
  le::put<uint64_t>(&r[kPartGuid], s.guid);
  size_t at = kPartFixed;
  for (const auto& l : s.lists) {
    std::memcpy(&r[at], l.data(), l.size());
    at += l.size();
  }
  return r;
}

struct DiskSpec {
  uint8_t flags = 0;
  std::string fileName = "hdd-0.vhd";
  Bytes arcHandle;  // kDiskHandleSize bytes, or empty for zeros
  Bytes srcHandle;
  std::vector<Bytes> parts;
  uint64_t guid = 0;
};

inline Bytes DiskRecord(const DiskSpec& s) {
  size_t total = kDiskFixed;
  for (const auto& p : s.parts) total += p.size();
  Bytes r(kDiskFixed, 0);
  le::put<uint32_t>(&r[kDiskLength], static_cast<uint32_t>(total));
  r[kDiskFlags] = s.flags;
  if (!s.srcHandle.empty()) std::memcpy(&r[kDiskSrcHandle], s.srcHandle.data(), kDiskHandleSize);
  if (!s.arcHandle.empty()) std::memcpy(&r[kDiskArcHandle], s.arcHandle.data(), kDiskHandleSize);
  std::memcpy(&r[kDiskFileName], s.fileName.data(), std::min<size_t>(s.fileName.size(), 1023));
  le::put<uint32_t>(&r[kDiskPartCount], static_cast<uint32_t>(s.parts.size()));
  le::put<uint64_t>(&r[kDiskGuid], s.guid);
  for (const auto& p : s.parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

inline Bytes ArcBlock(const std::vector<Bytes>& disks, const std::string& list1 = {},
                      const std::string& list2 = {}) {
  size_t total = kArcFixed + list1.size() + list2.size();
  for (const auto& d : disks) total += d.size();
  Bytes r(kArcFixed, 0);
  le::put<uint32_t>(&r[kArcLength], static_cast<uint32_t>(total));
  le::put<uint32_t>(&r[kArcVersion], 0x56);
  le::put<uint32_t>(&r[kArcL1], static_cast<uint32_t>(list1.size()));
  le::put<uint32_t>(&r[kArcL2], static_cast<uint32_t>(list2.size()));
  le::put<uint32_t>(&r[kArcDiskCount], static_cast<uint32_t>(disks.size()));
  r.insert(r.end(), list1.begin(), list1.end());
  r.insert(r.end(), list2.begin(), list2.end());
  for (const auto& d : disks) r.insert(r.end(), d.begin(), d.end());
  return r;
}

}  // namespace vdarctest
