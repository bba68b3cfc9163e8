// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/container.h"

#include <new>

// Keeps child objects in a doubly linked list, where a child is identified by its pointer and
// found by a walk from the head. Every insertion ends in AddAfter and every removal in
// RemoveEntry, which keep the links, the count and the child's m_container in step. A null object
// or anchor stands for the place outside an end: forward calls then start at the head, backward
// ones at the tail.
CContainer::CContainer(uint32_t type)
    : CBaseObj(type), m_first(nullptr), m_last(nullptr), m_count(0) {}

// Linked children must still be alive here, because RemoveEntry clears m_container in each of
// them.
CContainer::~CContainer() { RemoveAllEntries(); }

_LIST_ITEM* CContainer::FindItem(CBaseObj* obj) const {
  for (_LIST_ITEM* it = m_first; it; it = it->next)
    if (it->obj == obj) return it;
  return nullptr;
}

_LIST_ITEM* CContainer::GetItem(CBaseObj* obj) {
  lockContainer();
  _LIST_ITEM* it = FindItem(obj);
  unlockContainer();
  return it;
}

CBaseObj* CContainer::GetHead() { return m_first ? m_first->obj : nullptr; }
CBaseObj* CContainer::GetTail() { return m_last ? m_last->obj : nullptr; }

CBaseObj* CContainer::GetNextObj(CBaseObj* obj) {
  if (!obj) return GetHead();
  lockContainer();
  _LIST_ITEM* it = FindItem(obj);
  unlockContainer();
  // Null also comes back after the last child; only an object that is not linked here sets
  // m_lastError.
  if (!it) {
    m_lastError = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  return it->next ? it->next->obj : nullptr;
}

CBaseObj* CContainer::GetPrevObj(CBaseObj* obj) {
  if (!obj) return GetTail();
  lockContainer();
  _LIST_ITEM* it = FindItem(obj);
  unlockContainer();
  if (!it) {
    m_lastError = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  return it->prev ? it->prev->obj : nullptr;
}

_LIST_ITEM* CContainer::GetNextItem(_LIST_ITEM* item) { return item ? item->next : m_first; }
_LIST_ITEM* CContainer::GetPrevItem(_LIST_ITEM* item) { return item ? item->prev : m_last; }

int32_t CContainer::GetObjNumber(CBaseObj* obj) {
  // The walk alone would run off the end for a non-child and return the entry count, so membership
  // is settled first.
  if (!obj || !GetItem(obj)) return -1;
  int32_t pos = 0;
  for (CBaseObj* cur = GetHead(); cur && cur != obj; cur = GetNextObj(cur)) ++pos;
  return pos;
}

CBaseObj* CContainer::GetObjectByNumber(uint32_t number) {
  uint32_t pos = 0;
  CBaseObj* cur = GetHead();
  while (cur && pos != number) {
    cur = GetNextObj(cur);
    ++pos;
  }
  return cur;
}

JRV_STATUS CContainer::AddAfter(CBaseObj* obj, CBaseObj* anchor) {
  lockContainer();
  _LIST_ITEM* anchorItem = anchor ? FindItem(anchor) : nullptr;
  if (!obj || (anchor && !anchorItem)) {
    unlockContainer();
    return JRV_E_BAD_PARAMETER;
  }
  auto* item = new (std::nothrow) _LIST_ITEM{};
  if (!item) {
    unlockContainer();
    return JRV_E_NO_MEMORY;
  }
  item->obj = obj;
  if (anchorItem) {
    item->prev = anchorItem;
    item->next = anchorItem->next;
    anchorItem->next = item;
  } else {
    // prev keeps the null from the braces above, which the m_first test below relies on.
    item->next = m_first;
  }
  // With A and B linked, X added after A becomes B's prev and neither end moves; added after B,
  // its next is null and m_last becomes X.
  if (item->next) item->next->prev = item;
  if (!item->prev) m_first = item;
  if (!item->next) m_last = item;
  ++m_count;
  obj->m_container = this;
  unlockContainer();
  return JRV_OK;
}

JRV_STATUS CContainer::AddHead(CBaseObj* obj) { return AddAfter(obj, nullptr); }

JRV_STATUS CContainer::AddTail(CBaseObj* obj) { return AddAfter(obj, GetTail()); }

JRV_STATUS CContainer::AddBefore(CBaseObj* obj, CBaseObj* anchor) {
  if (!anchor) return AddTail(obj);
  // GetPrevObj returns null for a stranger as well as for the first child, and AddAfter would take
  // that null as the head position.
  if (!GetItem(anchor)) return JRV_E_BAD_PARAMETER;
  return AddAfter(obj, GetPrevObj(anchor));
}

JRV_STATUS CContainer::RemoveEntry(CBaseObj* obj) {
  if (!obj) return JRV_E_BAD_PARAMETER;
  lockContainer();
  _LIST_ITEM* it = FindItem(obj);
  if (!it) {
    unlockContainer();
    return JRV_E_BAD_PARAMETER;
  }
  if (it->prev)
    it->prev->next = it->next;
  else
    m_first = it->next;
  if (it->next)
    it->next->prev = it->prev;
  else
    m_last = it->prev;
  --m_count;
  delete it;
  obj->m_container = nullptr;
  unlockContainer();
  return JRV_OK;
}

JRV_STATUS CContainer::DeleteEntry(CBaseObj* obj) {
  JRV_STATUS st = RemoveEntry(obj);
  // Unlinking comes first because RemoveEntry writes to the object; a non-child is not deleted.
  if (st == JRV_OK) delete obj;
  return st;
}

uint32_t CContainer::RemoveAllEntries() {
  while (m_first) RemoveEntry(m_first->obj);
  return m_count;
}

uint32_t CContainer::DeleteAllEntries() {
  while (m_first) DeleteEntry(m_first->obj);
  return m_count;
}
