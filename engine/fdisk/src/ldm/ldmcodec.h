// SPDX-License-Identifier: GPL-2.0-or-later
// The table-driven codec of the dynamic-disk database. Every variable
// record (private header, VMDB header, the five object records) is a list
// of items described by a table; the reader checks every count against the
// bytes left and the room in the host structure before it copies, the
// writer checks against the end of its output.
//
// Numbers on disk are big-endian; host structures hold native values.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/guid.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

enum LdmItemKind : uint32_t {
  LDM_U8 = 0,          // 1 byte
  LDM_U16 = 1,         // 2 bytes
  LDM_U32 = 2,         // 4 bytes
  LDM_VAR_U32 = 3,     // count byte n, n bytes
  LDM_U64 = 4,         // 8 bytes
  LDM_VAR_I64 = 5,     // count byte (bit 7: negative), n bytes of magnitude
  LDM_BYTES = 6,       // exactly disk size bytes into capacity bytes
  LDM_TEXT = 7,        // count byte n, n characters into capacity bytes
  LDM_WIDE_TEXT = 8,   // 8-bit or 0xFF-marked UTF-16 text, allocated
  LDM_STAMP = 9,       // 8 bytes
  LDM_U64_B = 10,      // 8 bytes
  LDM_VAR_U64 = 11,    // count byte n, n bytes
  LDM_GUID = 12,       // 16 bytes, first three fields big-endian
  LDM_GUID_TEXT = 13,  // disk size bytes holding the 36-character text
  LDM_GUID_VAR = 14,   // count byte n (at most 64), n characters of text
  LDM_KIND_LAST = 14,
};

struct PackStruct {
  uint32_t Kind;
  uint32_t Capacity;  // bytes in the host structure (counted kinds)
  uint32_t DiskSize;  // bytes on disk; 0 for variable kinds
  int32_t HostOffset;
};
static_assert(sizeof(PackStruct) == 16);

// Bytes an item takes in the host structure.
constexpr uint32_t HostWidth(const PackStruct& p) {
  switch (p.Kind) {
    case LDM_U8:
      return 1;
    case LDM_U16:
      return 2;
    case LDM_U32:
    case LDM_VAR_U32:
      return 4;
    case LDM_U64:
    case LDM_VAR_I64:
    case LDM_STAMP:
    case LDM_U64_B:
    case LDM_VAR_U64:
      return 8;
    case LDM_BYTES:
    case LDM_TEXT:
      return p.Capacity;
    case LDM_WIDE_TEXT:
      return sizeof(char16_t*);
    case LDM_GUID:
    case LDM_GUID_TEXT:
    case LDM_GUID_VAR:
      return 16;
    default:
      return 0;
  }
}

// True when every item of the table lies inside a host structure of
// hostSize bytes and counted kinds fit their capacity (checked at build
// time for every table).
template <size_t N>
constexpr bool TableFits(const PackStruct (&table)[N], size_t hostSize) {
  for (size_t i = 0; i < N; ++i) {
    const PackStruct& p = table[i];
    if (p.Kind > LDM_KIND_LAST) continue;
    if (p.HostOffset < 0) return false;
    if (static_cast<size_t>(p.HostOffset) + HostWidth(p) > hostSize) return false;
    if (p.Kind == LDM_BYTES && p.DiskSize > p.Capacity) return false;
    if ((p.Kind == LDM_VAR_U32 && p.Capacity > 4) || (p.Kind == LDM_VAR_U64 && p.Capacity > 8) ||
        (p.Kind == LDM_VAR_I64 && p.Capacity > 8))
      return false;
  }
  return true;
}

// Decodes count items from [begin, end) into host. Answers the position
// after the last item, or null when an item does not fit its input or its
// host field, a GUID text does not parse, or memory runs out (strings of
// kind 8 already decoded stay in host for its owner to free).
const uint8_t* UnPackValuesEx(const PackStruct* table, uint32_t count, void* host,
                              const uint8_t* begin, const uint8_t* end, OMVL::CMemoryManager* mm);
// Encodes count items into [out, outEnd) in their shortest form; answers
// the position after the last byte written, or null when the output is too
// short (nothing past outEnd is touched).
uint8_t* PackValuesEx(const PackStruct* table, uint32_t count, const void* host, uint8_t* out,
                      const uint8_t* outEnd, OMVL::CMemoryManager* mm);

// The private-header checksum: the byte sum of sector[0..7] and
// sector[12..length-1].
uint32_t GetLdmCheckSum(const uint8_t* sector, uint32_t length);

inline bool IsPowerOf2(uint64_t v) { return v && !(v & (v - 1)); }

// n big-endian bytes (n at most 8).
uint64_t ReadBe(const uint8_t* p, uint32_t n);
void WriteBe(uint8_t* p, uint64_t value, uint32_t n);

// A zero-terminated UTF-16 string of kind 8 from mm; null is allowed.
void FreeWideText(OMVL::CMemoryManager* mm, char16_t* text);
uint32_t WideLength(const char16_t* text);

// GUIDs between the host form and the record forms.
void GuidFromRecord(const uint8_t* p, GUID* guid);
void GuidToRecord(const GUID& guid, uint8_t* p);
// 36 lower-case characters and a terminating zero into text[37].
void GuidToText(const GUID& guid, char* text);
// Exactly 36 characters of GUID text.
bool GuidFromText(const char* text, uint32_t length, GUID* guid);

}  // namespace FDISK
