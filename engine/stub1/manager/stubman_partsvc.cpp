// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the small services the partition and disk objects ask of the
// operation manager: the settings' lists of partition types, the mapping
// between the file-system library's kinds and the engine's file-system
// codes, the partition that could not be locked, and text helpers.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "compat/omvl/omvl_volume.h"
#include "engine/api/objid.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"

namespace {

// Engine file-system codes and the library's type bits, in table order.
const struct {
  uint32_t library;
  uint32_t engine;
} kFsPairs[] = {
    {0x2, FS_NTFS},   {0x200, FS_FAT12}, {0x4, FS_FAT16},    {0x8, FS_FAT32},  {0x40, FS_EXT2},
    {0x40, FS_EXT3},  {0x40, FS_EXT4},   {0x20, FS_HFSPLUS}, {0x10, FS_EXFAT}, {0x1000, FS_REFS},
    {0x80, FS_LSWAP}, {0x80, FS_LSWAP2}, {0x2000, FS_XFS},
};

// "0xDE,0x12,..." into a zero-ended byte list; entries that are no type
// byte (0, or above 0xFF, or no number) are left out.
void ParseTypeList(const char* text, uint8_t* out, size_t capacity) {
  size_t n = 0;
  const char* p = text;
  while (p && *p && n + 1 < capacity) {
    while (*p == ',' || std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 0);
    if (end == p) {
      while (*p && *p != ',') ++p;
      continue;
    }
    if (v > 0 && v <= 0xFF) out[n++] = static_cast<uint8_t>(v);
    p = end;
    while (*p && *p != ',') ++p;
  }
  out[n] = 0;
}

}  // namespace

const uint8_t* CStubMan::GetGenericIDs() {
  static uint8_t ids[LAYOUT_TEXT_SIZE + 1];
  const t_Layout* layout = GetLayout();
  ParseTypeList(layout ? layout->genericPartitionTypes : nullptr, ids, sizeof ids);
  return ids;
}

const uint8_t* CStubMan::GetOEMIDs() {
  static uint8_t ids[LAYOUT_TEXT_SIZE + 1];
  const t_Layout* layout = GetLayout();
  ParseTypeList(layout ? layout->oemPartitionTypes : nullptr, ids, sizeof ids);
  return ids;
}

int32_t CStubMan::ConvertOmvlFsType(uint32_t type, int direction) {
  const size_t count = sizeof kFsPairs / sizeof kFsPairs[0];
  if (direction == 0) {
    for (size_t i = 0; i < count; ++i)
      if (kFsPairs[i].engine == type) return static_cast<int32_t>(kFsPairs[i].library);
    return -1;
  }
  for (size_t i = count; i-- > 0;)
    if (kFsPairs[i].library == type) return static_cast<int32_t>(kFsPairs[i].engine);
  return -1;
}

int32_t CStubMan::GetOmvlFsType(OMVL::COMVL* volume, uint32_t kind) {
  const int32_t code = ConvertOmvlFsType(kind, 1);
  if (!volume || !volume->GetFileSystem() || (kind != 0x40 && kind != 0x80)) return code;
  const char* name = volume->GetFileSystem()->GetName();
  if (!name) return code;
  if (kind == 0x40) {
    if (std::strstr(name, "ext2")) return FS_EXT2;
    if (std::strstr(name, "ext3")) return FS_EXT3;
    if (std::strstr(name, "ext4")) return FS_EXT4;
  } else {
    if (std::strstr(name, "lswap2")) return FS_LSWAP2;
    if (std::strstr(name, "lswap")) return FS_LSWAP;
  }
  return code;
}

uint8_t CStubMan::GetOmvlFsVersion(uint8_t version) {
  if (version <= 2) return 0;
  if (version <= 6) return 1;
  if (version == 7) return 2;
  return 3;
}

JRV_STATUS CStubMan::SetLockedPartition(CPartition* part) {
  ObjID_tag id{};
  const JRV_STATUS rc = GetObjID(part, &id);
  std::memcpy(m_lockedPartition, &id, sizeof m_lockedPartition);
  return rc;
}

CPartition* CStubMan::GetLockedPartition() {
  ObjID_tag id;
  std::memcpy(&id, m_lockedPartition, sizeof id);
  if (id.objType == 0) return nullptr;
  CBaseObj* obj = GetObjByID(&id, 0, nullptr);
  return obj && obj->IsPartObj() ? static_cast<CPartition*>(obj) : nullptr;
}
