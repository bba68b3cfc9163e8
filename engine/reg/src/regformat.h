// SPDX-License-Identifier: GPL-2.0-or-later
// The records of a Windows registry hive file, as the hive engine reads
// and writes them. A hive is a 4,096-byte base block followed by bins;
// every offset stored in the hive counts from the first bin, so hive
// offset X lies at file offset 4,096 + X. The engine reads and writes only
// the first 512 bytes of the base block.
//
// A cell is a signed 32-bit size (the size field included; negative while
// the cell is in use) followed by its data. The records below describe
// the data of a cell, from its first byte after the size field.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace REGNT {

inline constexpr uint32_t kBaseBlockSize = 4096;
inline constexpr uint32_t kHeaderBytes = 512;  // the part of the base block the engine keeps
inline constexpr uint32_t kBinHeaderSize = 32;
inline constexpr uint32_t kBinGranule = 4096;  // bins the engine makes are multiples of it
inline constexpr uint32_t kNoCell = 0xFFFFFFFF;

inline constexpr uint32_t kMajorVersion = 1;
inline constexpr uint32_t kOldestMinor = 3;   // below: refused
inline constexpr uint32_t kNewestMinor = 5;   // above: read-only
inline constexpr uint32_t kBigDataMinor = 5;  // from here on: "lh" leaves and big data
inline constexpr uint32_t kFileTypePrimary = 0;
inline constexpr uint32_t kFileFormatDirect = 1;

// Values of more than this many bytes are big data in hives of minor
// version 5 and above; it is also the size of each big-data segment.
inline constexpr uint32_t kBigDataThreshold = 16344;

// Registry value types.
enum t_RegType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_DWORD_BIG_ENDIAN = 5,
  REG_LINK = 6,
  REG_MULTI_SZ = 7,
  REG_RESOURCE_LIST = 8,
  REG_FULL_RESOURCE_DESCRIPTOR = 9,
  REG_RESOURCE_REQUIREMENTS_LIST = 10,
  REG_QWORD = 11,
};

#pragma pack(push, 1)

// The first 512 bytes of the base block: 128 dwords.
struct regf_header {
  uint8_t signature[4];  // "regf"
  le::U32 sequence1;     // primary sequence number
  le::U32 sequence2;     // secondary sequence number
  uint8_t timestamp[8];  // carried unchanged
  le::U32 major;
  le::U32 minor;
  le::U32 fileType;
  le::U32 fileFormat;
  le::U32 rootCell;      // hive offset of the root key's "nk" cell
  le::U32 hiveBinsSize;  // bytes of all bins
  uint8_t carried[464];  // dwords 11 to 126, not interpreted
  le::U32 checksum;      // XOR of dwords 0 to 126
};
static_assert(sizeof(regf_header) == kHeaderBytes);
static_assert(offsetof(regf_header, minor) == 0x18 && offsetof(regf_header, rootCell) == 0x24);
static_assert(offsetof(regf_header, hiveBinsSize) == 0x28 &&
              offsetof(regf_header, checksum) == 0x1FC);

struct hbin_page {
  uint8_t signature[4];  // "hbin"
  le::U32 offset;        // of this bin from the first bin
  le::U32 size;          // of the bin, header included
  uint8_t carried[16];
  le::U32 sizeAgain;  // in bins the engine makes
};
static_assert(sizeof(hbin_page) == kBinHeaderSize);

// Key node.
struct nk_key {
  uint8_t signature[2];  // "nk"
  le::U16 flags;
  uint8_t unused04[8];
  le::U32 unused0C;
  le::U32 parent;
  le::U32 subkeyCount;
  le::U32 unused18;
  le::U32 subkeyIndex;
  le::U32 volatileIndex;
  le::U32 valueCount;
  le::U32 valueList;
  le::U32 security;
  le::U32 className;
  le::U32 maxSubkeyName;   // largest stored subkey name length, bytes
  le::U32 maxSubkeyClass;  // largest subkey class name length, bytes
  le::U32 maxValueName;    // largest stored value name length, bytes
  le::U32 maxValueData;    // largest value data size, bytes
  le::U32 unused44;
  le::U16 nameLength;   // as stored, bytes
  le::U16 classLength;  // bytes
  // the name follows
};
static_assert(sizeof(nk_key) == 0x4C);
static_assert(offsetof(nk_key, parent) == 0x10 && offsetof(nk_key, subkeyIndex) == 0x1C);
static_assert(offsetof(nk_key, valueCount) == 0x24 && offsetof(nk_key, security) == 0x2C);
static_assert(offsetof(nk_key, maxSubkeyName) == 0x34 && offsetof(nk_key, nameLength) == 0x48);

inline constexpr uint16_t NK_ROOT = 0x0004;  // the root key, without parent
inline constexpr uint16_t NK_NO_DELETE = 0x0008;
inline constexpr uint16_t NK_ASCII_NAME = 0x0020;  // name stored in single bytes
// A key that stands for another hive: its fields are not its own to free.
inline constexpr uint16_t NK_HIVE_EXIT = 0x0002;
// A key whose value count holds a predefined handle, not a count.
inline constexpr uint16_t NK_PREDEF_HANDLE = 0x0040;

// Value.
struct vk_key {
  uint8_t signature[2];  // "vk"
  le::U16 nameLength;    // as stored, bytes; 0 for the default value
  le::U32 dataSize;      // bit 31: the data are held in dataOffset itself
  le::U32 dataOffset;
  le::U32 type;
  le::U16 flags;
  le::U16 unused12;
  // the name follows
};
static_assert(sizeof(vk_key) == 0x14);
static_assert(offsetof(vk_key, dataOffset) == 8 && offsetof(vk_key, flags) == 0x10);

inline constexpr uint32_t VK_DATA_INLINE = 0x80000000;
inline constexpr uint32_t kInlineMax = 4;
inline constexpr uint16_t VK_ASCII_NAME = 0x0001;

// Big data.
struct db_key {
  uint8_t signature[2];  // "db"
  le::U16 segments;
  le::U32 segmentList;  // hive offset of the list of segment cells
};
static_assert(sizeof(db_key) == 8);
// The smallest cell, size field included, that holds a big-data record.
inline constexpr uint32_t kBigDataCell = 12;

// Security.
struct sk_key {
  uint8_t signature[2];  // "sk"
  le::U16 unused02;
  le::U32 next;
  le::U32 previous;
  le::U32 references;
  le::U32 descriptorSize;
  // the descriptor follows
};
static_assert(sizeof(sk_key) == 0x14);

// Subkey index: a leaf ("li", "lf", "lh") or a root index over leaves
// ("ri"). The count follows the signature, then the entries.
struct list_header {
  uint8_t signature[2];
  le::U16 count;
};
static_assert(sizeof(list_header) == 4);

struct ri_index {
  list_header head;  // "ri"
  // 4-byte hive offsets of leaves follow
};

inline constexpr uint32_t kLeafEntriesMax = 65535;

#pragma pack(pop)

// Two-letter signatures of records.
inline bool HasSignature(const void* data, const char (&sig)[3]) {
  const auto* b = static_cast<const uint8_t*>(data);
  return b[0] == static_cast<uint8_t>(sig[0]) && b[1] == static_cast<uint8_t>(sig[1]);
}
inline void SetSignature(void* data, const char (&sig)[3]) {
  auto* b = static_cast<uint8_t*>(data);
  b[0] = static_cast<uint8_t>(sig[0]);
  b[1] = static_cast<uint8_t>(sig[1]);
}

// XOR of dwords 0 to 126 of the base block; 0 is stored as 1 and all ones
// as all ones less one.
uint32_t RegHeaderCheckSum(const regf_header& header);

}  // namespace REGNT
