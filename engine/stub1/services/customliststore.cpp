// SPDX-License-Identifier: GPL-2.0-or-later
// The custom lists that hosts and actions register until the next apply.
// They are named by identifiers the engine hands out, never by addresses,
// and a block is trusted only as far as its real size reaches.
#include "engine/stub1/services/customliststore.h"

#include <cstring>
#include <new>

#include "engine/base/comment.h"
#include "prim/ptrslist.h"

namespace {

constexpr uint32_t kListHeader = 16;  // u32 total length, u32 kind, u64 identifier
constexpr uint32_t kListKind = 2;

// The custom lists and the identifiers they were given.
PtrsList<CComment>& RegisteredLists() {
  static PtrsList<CComment> lists;
  return lists;
}
uint64_t g_nextListId = 1;

uint64_t ListIdOf(CComment* c) {
  const _OBJECT_COMMENT* rec = c->GetObjComment();
  return rec ? (static_cast<uint64_t>(rec->IdHigh) << 32) | rec->IdLow : 0;
}

CComment* FindListById(uint64_t id) {
  for (auto it = RegisteredLists().begin(); it.isValid(); it++)
    if (ListIdOf(it.get()) == id) return it.get();
  return nullptr;
}

}  // namespace

namespace CustomListStore {

JRV_STATUS AddCustomList(void* block, uint32_t blockLength) {
  if (!block || blockLength < kListHeader) return JRV_E_BAD_PARAMETER;
  auto* b = static_cast<uint8_t*>(block);
  uint32_t total = 0;
  uint64_t id = 0;
  std::memcpy(&total, b, 4);
  std::memcpy(&id, b + 8, 8);
  // The total the block claims must be inside the block and hold data.
  if (total <= kListHeader || total > blockLength) return JRV_E_BAD_PARAMETER;
  // A list given again under its identifier (a replay of the action that
  // made it) takes the new data in place of the old.
  if (id != 0) {
    if (CComment* old = FindListById(id)) RegisteredLists().remove(old);
  } else {
    do id = g_nextListId++;
    while (id == 0 || FindListById(id));
  }
  auto* list = new (std::nothrow) CComment;
  if (!list) return JRV_E_NO_MEMORY;
  _OBJECT_COMMENT rec{static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), b + kListHeader,
                      kListKind, total - kListHeader};
  JRV_STATUS rc = list->Set(&rec);
  if (rc == JRV_OK && !list->GetObjComment()) rc = JRV_E_NO_MEMORY;
  if (rc == JRV_OK && !RegisteredLists().addToTail(list).isValid()) rc = JRV_E_NO_MEMORY;
  if (rc != JRV_OK) {
    delete list;
    return rc;
  }
  std::memcpy(b + 8, &id, 8);
  return JRV_OK;
}

uint64_t AddCustomList(const void* data, uint32_t length, uint32_t* error) {
  if (!data || length == 0 || length > UINT32_MAX - kListHeader) {
    if (error) *error = JRV_E_BAD_PARAMETER;
    return 0;
  }
  auto* block = new (std::nothrow) uint8_t[length + kListHeader]();
  if (!block) {
    if (error) *error = JRV_E_NO_MEMORY;
    return 0;
  }
  const uint32_t total = length + kListHeader;
  std::memcpy(block, &total, 4);
  std::memcpy(block + 4, &kListKind, 4);
  std::memcpy(block + kListHeader, data, length);
  const JRV_STATUS rc = AddCustomList(block, total);
  uint64_t id = 0;
  if (rc == JRV_OK) std::memcpy(&id, block + 8, 8);
  if (error) *error = rc;
  delete[] block;
  return id;
}

void* GetCustomList(uint64_t id) {
  CComment* list = id ? FindListById(id) : nullptr;
  return list ? list->GetObjComment()->Data : nullptr;
}

JRV_STATUS DestroyCustomList(const uint64_t* id) {
  if (!id) return JRV_E_BAD_PARAMETER;
  CComment* list = FindListById(*id);
  if (!list) return JRV_E_BAD_PARAMETER;
  RegisteredLists().remove(list);
  return JRV_OK;
}

void ClearCustomLists() { RegisteredLists().clear(); }

uint32_t GetCustomListCount() { return RegisteredLists().getCount(); }

const void* GetCustomListAt(uint32_t index, uint64_t* id, uint32_t* length) {
  CComment* list = RegisteredLists().getAt(index).get();
  if (!list) return nullptr;
  const _OBJECT_COMMENT* rec = list->GetObjComment();
  if (id) *id = ListIdOf(list);
  if (length) *length = rec->Length;
  return rec->Data;
}

}  // namespace CustomListStore
