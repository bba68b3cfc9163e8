// SPDX-License-Identifier: GPL-2.0-or-later
// The recording core's write cache: fixed buffers on two first-in
// first-out lists. The producer takes clean objects, fills them and
// appends them to the dirty list; the writer thread takes dirty objects
// in order, writes them and returns them, zeroed, to the clean list.
//
// Each list has its own lock, held only for one list operation. Whoever
// needs both takes the clean lock first, then the dirty lock.
#pragma once
#include "obr/core/Cobr_CacheObject.h"
#include "obr/obr.h"
#include "obr/os/Cobr_Base.h"

class OBR_EXPORT Cobr_CacheManager : public Cobr_Base {
 public:
  explicit Cobr_CacheManager(int count);
  ~Cobr_CacheManager() override;

  // Creates the objects once; later sessions reuse them.
  int AllocateCacheMemory();
  // Deletes every object; the allocated mark stays as it is.
  void FreeCacheObjects();
  // Puts every object, in index order, on the clean list.
  void InvalidateCache();
  // The head of the clean list. When it is empty, sets `event` (which
  // starts the writer) and polls every `waitMs` until an object is freed.
  Cobr_CacheObject* GetCleanCacheObject(int waitMs, _OBR_EVENT_HANDLE* event, int* status);
  Cobr_CacheObject* GetDirtyCacheObject();
  void MarkCleanCacheObjectAsDirty(Cobr_CacheObject* object);
  void MarkDirtyCacheObjectAsClean(Cobr_CacheObject* object);

 protected:
  Cobr_CacheObject* m_Objects[OBR_MAX_CACHE_OBJECTS] = {};
  int m_ObjectCount = 0;
  int m_Allocated = 0;
  ObrCacheLink m_CleanList{};
  ObrCacheLink m_DirtyList{};
  _OBR_CRITICAL_SECTION m_CleanLock{};
  _OBR_CRITICAL_SECTION m_DirtyLock{};

 private:
  // False, with the operation's trace, when the lists cannot be used.
  bool Usable(const char* operation);
};
