// SPDX-License-Identifier: GPL-2.0-or-later
// The LVM2 metadata text as a configuration tree, and the small codecs the
// volume-group reader needs: identifiers, status flags, allocation
// policies, segment types and the metadata checksum.
//
// The text comes from a disk and is parsed in place: keys and strings point
// into it (it must outlive the tree). Nesting, token lengths and the
// number of nodes are bounded; whatever the grammar cannot take fails the
// parse.
#pragma once
#include <cstdint>

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

// Status codes: every refused structure or value is 87.
inline constexpr uint32_t LVM_E_REFUSED = 0x57;

enum : uint32_t {
  CONFIG_NONE = 0,  // a section (or a value token that is no value)
  CONFIG_STRING = 1,
  CONFIG_INT = 3,
  CONFIG_EMPTY_ARRAY = 4,
};

struct config_value {
  uint32_t kind;
  const char* begin;  // strings: the characters between the quotes
  const char* end;
  int64_t integer;
  config_value* next;  // further elements of an array
};

struct config_key {
  const char* begin;
  const char* end;
};

struct config_node {
  config_node* sibling;
  config_node* child;  // sections only
  config_value value;
  config_key key;
};

// The first top-level node of the text, or null when it does not parse.
config_node* ParseConfig(OMVL::CMemoryManager* mm, const char* text, uint32_t length);
// Frees every node and value of a tree (null allowed), without recursion.
void CloseConfig(OMVL::CMemoryManager* mm, config_node* tree);

// Names separated by "/", the first sought in list and its siblings, the
// others among the children of the node found.
const config_node* FindConfigNode(const config_node* list, const char* path);
bool _tok_match(const config_key& key, const char* begin, const char* end);
bool ReadConfig32(const config_node* list, const char* name, uint32_t* out);
bool ReadConfig64(const config_node* list, const char* name, uint64_t* out);
// A node's string value as text (no terminator), or false.
bool ReadString(const config_node* list, const char* name, const char** begin, const char** end);

// LVM identifiers: 32 characters of a 64-letter alphabet.
struct LvmId {
  char uuid[32];
};
struct lvid {
  LvmId vg;
  LvmId lv;
};
inline constexpr uint32_t kLvmIdTextSize = 39;  // 6-4-4-4-4-4-6 with dashes, and a zero

bool id_valid(const LvmId& id);
bool String2Id(const char* text, uint32_t length, LvmId* id);
bool Id2String(const LvmId& id, char* text, uint32_t size, OMVL::CMemoryManager* mm);
void uuid_from_num(uint32_t number, LvmId* id);
void lvid_from_lvnum(const LvmId& vg, uint32_t number, lvid* out);
bool ReadId(const config_node* list, LvmId* id);

struct lvm_flag {
  uint32_t bit;
  const char* name;
  uint32_t length;
};
extern const lvm_flag _vg_flags[];
extern const lvm_flag _pv_flags[];
extern const lvm_flag _lv_flags[];

enum : uint32_t {
  VG_EXPORTED = 0x2,
  VG_RESIZEABLE = 0x4,
  VG_PARTIAL = 0x1,
  VG_PVMOVE = 0x2000,
  LVM_READ = 0x100,
  LVM_WRITE = 0x200,
  VG_CLUSTERED = 0x400,
  VG_SHARED = 0x800,
  PV_ALLOCATABLE = 0x8,
  PV_EXPORTED = 0x2,
  LV_FIXED_MINOR = 0x80,
  LV_VISIBLE = 0x40,
  LV_PVMOVE = 0x2000,
  LV_LOCKED = 0x4000,
  LV_NOTSYNCED = 0x80000,
  LV_SNAPSHOT = 0x1000,
  LV_MIRRORED = 0x8000,
  LV_STRIPED_OR_SNAPSHOT = 0x10000,
  LV_MIRROR_LOG = 0x20000,
  LV_MIRROR_IMAGE = 0x40000,
  LV_MIRROR_TEMPORARY = 0x400000,
};

bool String2Flags(const config_value* value, const lvm_flag* table, uint32_t* flags,
                  OMVL::CMemoryManager* mm);
bool ReadStatus(const config_node* list, const lvm_flag* table, uint32_t* flags,
                OMVL::CMemoryManager* mm);

enum : uint32_t {
  ALLOC_CONTIGUOUS = 0,
  ALLOC_CLING = 1,
  ALLOC_NORMAL = 2,
  ALLOC_ANYWHERE = 3,
  ALLOC_INHERIT = 4,
  ALLOC_NONE = 5,
};
uint32_t String2Policy(const char* text, uint32_t length, OMVL::CMemoryManager* mm);

enum : uint32_t {
  SEG_ERROR = 0,
  SEG_LINEAR = 1,
  SEG_MIRROR = 2,
  SEG_SNAPSHOT = 3,
  SEG_SNAPSHOT_ORIGIN = 4,
  SEG_STRIPED = 5,
  SEG_ZERO = 6,
};
// -1 when the name is no segment type.
int32_t SegStr2Type(const char* text, uint32_t length, OMVL::CMemoryManager* mm);
const char* SegTypeName(uint32_t type);

// The CRC-32 of the metadata: reflected 0xEDB88320 from 0xF597A6CF, no
// final complement.
uint32_t LvmCrc(const void* data, uint32_t length);

}  // namespace FDISK
