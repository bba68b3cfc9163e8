// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/core/Cobr_CacheManager.h"

#include "obr/os/Cobr_SpinLock.h"
#include "obr/os/obri_Trace.h"

namespace {

// Circulates a fixed set of cache objects between a clean and a dirty list. A producer takes an
// object with GetCleanCacheObject and passes it on with MarkCleanCacheObjectAsDirty; the consumer
// takes it with GetDirtyCacheObject and returns it with MarkDirtyCacheObjectAsClean. In between,
// the object is on neither list and belongs to whoever took it. Both lists are circular around a
// link of the manager itself, and each has its own lock. AllocateCacheMemory has to succeed before
// objects can be taken.
void MakeEmpty(ObrCacheLink* list) {
  list->next = list->previous = list;
  list->owner = nullptr;
}

// Leaves the link pointing at itself and keeps its owner, which TakeHead reads afterwards.
void Unlink(ObrCacheLink* link) {
  link->previous->next = link->next;
  link->next->previous = link->previous;
  link->next = link->previous = link;
}

// With TakeHead this makes each list first in, first out, so dirty objects come out in the order
// they were marked. The link must not be on a list already, as its old neighbours are not
// reconnected.
void AppendTail(ObrCacheLink* list, ObrCacheLink* link) {
  link->previous = list->previous;
  link->next = list;
  list->previous->next = link;
  list->previous = link;
}

// Unlinks and returns the head's object; null for an empty list.
Cobr_CacheObject* TakeHead(ObrCacheLink* list) {
  ObrCacheLink* head = list->next;
  if (head == list) return nullptr;
  Unlink(head);
  return head->owner;
}

}  // namespace

Cobr_CacheManager::Cobr_CacheManager(int count) {
  MakeEmpty(&m_CleanList);
  MakeEmpty(&m_DirtyList);
  if (count > OBR_MAX_CACHE_OBJECTS) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_CacheManager::Cobr_CacheManager(): EXITing with failure, cache objects out of range "
        "( %ld > %ld ), status %ld ( 0x%X )\n",
        static_cast<long>(count), static_cast<long>(OBR_MAX_CACHE_OBJECTS),
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  m_ObjectCount = count;
  OsWrap_CreateCriticalSection(&m_CleanLock);
  OsWrap_CreateCriticalSection(&m_DirtyLock);
  m_Allocated = 0;
}

Cobr_CacheManager::~Cobr_CacheManager() {
  // A refused constructor returned before creating the locks, so there is nothing to destroy.
  if (m_InitStatus) return;
  FreeCacheObjects();
  OsWrap_DestroyCriticalSection(&m_DirtyLock);
  OsWrap_DestroyCriticalSection(&m_CleanLock);
}

bool Cobr_CacheManager::Usable(const char* operation) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_CacheManager::%s(): EXITing with failure, was not initialized properly, status %ld "
        "( 0x%X )\n",
        operation, OBR_STATUS_ARGS(m_InitStatus));
    return false;
  }
  return true;
}

int Cobr_CacheManager::AllocateCacheMemory() {
  if (m_Allocated == 1) return 0;
  for (int i = 0; i < m_ObjectCount; ++i) {
    m_Objects[i] = new Cobr_CacheObject(i);
    if (!m_Objects[i]) {
      const int status = OBR_STATUS_NO_MEMORY;
      obri_TraceLine(
          "Cobr_CacheManager::AllocateCacheMemory(): EXITing with failure, new Cobr_CacheObject( "
          "%ld ) failed, status %ld ( 0x%X )\n",
          static_cast<long>(i), OBR_STATUS_ARGS(status));
      FreeCacheObjects();
      return status;
    }
  }
  // Set before the call because InvalidateCache turns back unless it is 1. That call is what first
  // puts the new objects on the clean list.
  m_Allocated = 1;
  InvalidateCache();
  return 0;
}

void Cobr_CacheManager::FreeCacheObjects() {
  for (Cobr_CacheObject*& object : m_Objects) {
    delete object;
    object = nullptr;
  }
}

void Cobr_CacheManager::InvalidateCache() {
  if (!Usable("InvalidateCache")) return;
  if (m_Allocated != 1) {
    obri_TraceLine(
        "Cobr_CacheManager::InvalidateCache(): EXITing with failure, cache memory was not "
        "allocated yet\n");
    return;
  }
  // The one place that holds both locks; new code that needs both must also take clean before
  // dirty, or it can deadlock with this.
  Cobr_SpinLock clean(&m_CleanLock);
  Cobr_SpinLock dirty(&m_DirtyLock);
  MakeEmpty(&m_CleanList);
  MakeEmpty(&m_DirtyList);
  for (int i = 0; i < m_ObjectCount; ++i) {
    if (!m_Objects[i]) continue;
    ObrCacheLink* link = &m_Objects[i]->m_Link;
    // Links are overwritten, not unlinked, as both lists were just emptied. Objects someone has
    // taken land on the clean list too, so call this only while nobody holds one.
    link->next = link->previous = link;
    AppendTail(&m_CleanList, link);
  }
}

Cobr_CacheObject* Cobr_CacheManager::GetCleanCacheObject(int waitMs, _OBR_EVENT_HANDLE* event,
                                                         int* status) {
  if (!Usable("GetCleanCacheObject")) {
    if (status) *status = m_InitStatus;
    return nullptr;
  }
  if (m_Allocated != 1) {
    if (status) *status = OBR_STATUS_NOT_READY;
    obri_TraceLine(
        "Cobr_CacheManager::GetCleanCacheObject(): EXITing with failure, cache memory was not "
        "allocated yet, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return nullptr;
  }
  // No time limit: the writer frees objects as long as it runs, and when it
  // ends it puts every object back.
  for (;;) {
    {
      // The lock ends with this inner block; held through the sleep below, it would keep the
      // consumer from returning the very object awaited.
      Cobr_SpinLock clean(&m_CleanLock);
      if (Cobr_CacheObject* object = TakeHead(&m_CleanList)) {
        if (status) *status = 0;
        return object;
      }
    }
    // Signalled on each pass that finds the list empty, not just the first.
    const int setStatus = OsWrap_SetEvent(event);
    if (setStatus) {
      if (status) *status = setStatus;
      obri_TraceLine(
          "Cobr_CacheManager::GetCleanCacheObject(): EXITing with failure, OsWrap_SetEvent( %p ) "
          "failed, status %ld ( 0x%X )\n",
          static_cast<void*>(event), OBR_STATUS_ARGS(setStatus));
      return nullptr;
    }
    OsWrap_Sleep(waitMs > 0 ? static_cast<uint32_t>(waitMs) : 0);
  }
}

// Does not wait: null means that nothing is dirty at present or that the manager is not usable.
Cobr_CacheObject* Cobr_CacheManager::GetDirtyCacheObject() {
  if (!Usable("GetDirtyCacheObject")) return nullptr;
  if (m_Allocated != 1) {
    obri_TraceLine(
        "Cobr_CacheManager::GetDirtyCacheObject(): EXITing with failure, cache memory was not "
        "allocated yet\n");
    return nullptr;
  }
  Cobr_SpinLock dirty(&m_DirtyLock);
  return TakeHead(&m_DirtyList);
}

void Cobr_CacheManager::MarkCleanCacheObjectAsDirty(Cobr_CacheObject* object) {
  if (!Usable("MarkCleanCacheObjectAsDirty")) return;
  if (m_Allocated != 1) {
    obri_TraceLine(
        "Cobr_CacheManager::MarkCleanCacheObjectAsDirty(): EXITing with failure, cache memory was "
        "not allocated yet\n");
    return;
  }
  Cobr_SpinLock dirty(&m_DirtyLock);
  AppendTail(&m_DirtyList, &object->m_Link);
}

void Cobr_CacheManager::MarkDirtyCacheObjectAsClean(Cobr_CacheObject* object) {
  if (!Usable("MarkDirtyCacheObjectAsClean")) return;
  if (m_Allocated != 1) {
    obri_TraceLine(
        "Cobr_CacheManager::MarkDirtyCacheObjectAsClean(): EXITing with failure, cache memory was "
        "not allocated yet\n");
    return;
  }
  // Reset while the caller still owns the object alone; once it is on the clean list, another
  // thread may take it.
  object->ZeroInit();
  Cobr_SpinLock clean(&m_CleanLock);
  AppendTail(&m_CleanList, &object->m_Link);
}
