// SPDX-License-Identifier: GPL-2.0-or-later
// A GUID in the Windows layout: 32-bit, two 16-bit and eight 8-bit fields,
// the first three stored little-endian; their comparisons and the one
// generator of new ones.
#pragma once
#include <cstdint>
#include <cstring>

#include "prim/byteorder.h"
#include "prim/random.h"

#pragma pack(push, 1)
struct _GUID {
  le::U32 Data1;
  le::U16 Data2;
  le::U16 Data3;
  uint8_t Data4[8];
};
#pragma pack(pop)
static_assert(sizeof(_GUID) == 16);
using GUID = _GUID;

namespace prim {

// Comparisons byte for byte. A missing GUID (null) is neither empty nor
// equal to anything, so that an absent identifier never passes for a blank
// or a matching one.
inline bool IsEmptyGUID(const _GUID* guid) {
  if (!guid) return false;
  static const uint8_t kZero[sizeof(_GUID)] = {};
  return std::memcmp(guid, kZero, sizeof(_GUID)) == 0;
}

inline bool AreGUIDsEqual(const _GUID* a, const _GUID* b) {
  return a && b && std::memcmp(a, b, sizeof(_GUID)) == 0;
}

// The bits that make 16 random bytes, laid out as a GUID lies on disk
// (Data1 to Data3 little endian), an RFC 4122 version-4 GUID: the version
// in the top four bits of Data3, the variant 10 in the top two of
// Data4[0]. Every maker of new GUIDs sets them here, also one that draws
// its bytes from another generator when the system's source fails.
inline void MarkRandomGuid(uint8_t* bytes) {
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
}

// A new random GUID (RFC 4122 version 4: 122 random bits); false when the
// random source fails.
inline bool NewRandomGuid(_GUID* out) {
  uint8_t bytes[16];
  if (!out || !FillRandom(bytes, sizeof bytes)) return false;
  MarkRandomGuid(bytes);
  std::memcpy(out, bytes, sizeof bytes);
  return true;
}

// The same into 16 bytes as a GUID lies on disk (Data1 to Data3 little
// endian), as disk blocks hand out new disk and partition identifiers;
// false when the random source fails (the bytes are then left as they
// were).
inline bool NewRandomGuidBytes(uint8_t* out) {
  _GUID id{};
  if (!out || !NewRandomGuid(&id)) return false;
  std::memcpy(out, &id, sizeof id);
  return true;
}

}  // namespace prim
