// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/handles.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Keeps two hash maps, id to object and object to id, behind one mutex. Registering enters an
// object in both, unregistering removes it from both, and each lookup reads the map that fits its
// direction.
struct HandleTable {
  std::mutex lock;
  uint32_t next = 1;
  std::unordered_map<uint32_t, CBaseObj*> byId;
  std::unordered_map<const CBaseObj*, uint32_t> byObj;

  // Caller holds the lock. Skips 0 and ids still held after a wrap.
  uint32_t TakeId() {
    for (;;) {
      // After id 0xFFFFFFFF the counter wraps to 0, which is passed over because 0 means "no
      // handle"; 1 is tried next and taken if no object holds it.
      uint32_t id = next++;
      if (id != 0 && byId.find(id) == byId.end()) return id;
    }
  }
};

// Never destroyed: objects with static storage may outlive any ordering of
// static destructors.
HandleTable& Table() {
  static HandleTable* t = new HandleTable;
  return *t;
}

}  // namespace

uint32_t RegisterObjectHandle(CBaseObj* obj) {
  if (!obj) return 0;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  uint32_t id = t.TakeId();
  try {
    t.byId.emplace(id, obj);
    try {
      t.byObj[obj] = id;
    } catch (const std::bad_alloc&) {
      // Takes back the first half. Unregistering searches by object, so an id left here alone
      // would never be removed and would outlive its object.
      t.byId.erase(id);
      return 0;
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return id;
}

void UnregisterObjectHandle(const CBaseObj* obj) {
  if (!obj) return;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.byObj.find(obj);
  if (it == t.byObj.end()) return;
  // The id is read from the byObj entry, so that entry must be erased last.
  t.byId.erase(it->second);
  t.byObj.erase(it);
}

uint64_t HandleOf(const CBaseObj* obj) {
  if (!obj) return 0;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.byObj.find(obj);
  return it == t.byObj.end() ? 0 : it->second;
}

CBaseObj* ObjectFromHandle(uint64_t handle) {
  // Tested before the value is narrowed: 0x100000005 would otherwise be cut to 5 and find an
  // unrelated object.
  if (handle == 0 || (handle >> 32) != 0) return nullptr;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.byId.find(static_cast<uint32_t>(handle));
  return it == t.byId.end() ? nullptr : it->second;
}

namespace handles_testing {
void SetNextHandleId(uint32_t id) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  t.next = id;
}
}  // namespace handles_testing
