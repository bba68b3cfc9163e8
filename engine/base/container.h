// SPDX-License-Identifier: GPL-2.0-or-later
// A model object with an ordered list of child objects.
//
// The container links its children but does not own them: RemoveEntry
// only unlinks, DeleteEntry unlinks and destroys. Derived classes delete
// their children themselves; whatever is still linked when the container
// dies is unlinked and left alive.
#pragma once

#include <cstdint>

#include "engine/base/baseobj.h"

struct _LIST_ITEM {
  _LIST_ITEM* prev;
  _LIST_ITEM* next;
  CBaseObj* obj;
};

class CContainer : public CBaseObj {
 public:
  explicit CContainer(uint32_t type);
  ~CContainer() override;

  // -1 for null or an object that is not a child.
  virtual int32_t GetObjNumber(CBaseObj* obj);
  // Null when the position is not below the count.
  virtual CBaseObj* GetObjectByNumber(uint32_t number);

  uint32_t GetEntries() const { return m_count; }
  _LIST_ITEM* GetItem(CBaseObj* obj);
  CBaseObj* GetObjectByItem(_LIST_ITEM* item) { return item ? item->obj : nullptr; }
  CBaseObj* GetHead();
  CBaseObj* GetTail();
  CBaseObj* GetNextObj(CBaseObj* obj);
  CBaseObj* GetPrevObj(CBaseObj* obj);
  _LIST_ITEM* GetNextItem(_LIST_ITEM* item);
  _LIST_ITEM* GetPrevItem(_LIST_ITEM* item);

  JRV_STATUS AddAfter(CBaseObj* obj, CBaseObj* anchor);
  JRV_STATUS AddHead(CBaseObj* obj);
  JRV_STATUS AddTail(CBaseObj* obj);
  JRV_STATUS AddBefore(CBaseObj* obj, CBaseObj* anchor);
  JRV_STATUS RemoveEntry(CBaseObj* obj);
  JRV_STATUS DeleteEntry(CBaseObj* obj);
  uint32_t RemoveAllEntries();
  uint32_t DeleteAllEntries();

  // Hooks for a later lock; the model is used from one thread today.
  void lockContainer() {}
  void unlockContainer() {}

 private:
  _LIST_ITEM* FindItem(CBaseObj* obj) const;

  _LIST_ITEM* m_first;
  _LIST_ITEM* m_last;
  uint32_t m_count;
};
