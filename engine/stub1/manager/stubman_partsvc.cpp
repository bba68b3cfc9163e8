// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the small services the partition and disk objects ask of the
// operation manager: the settings' lists of partition types, the mapping
// between the file-system library's kinds and the engine's file-system
// codes, the partition that could not be locked, and text helpers.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/api/objid.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"

namespace {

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
