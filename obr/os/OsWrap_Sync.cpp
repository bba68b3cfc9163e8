// SPDX-License-Identifier: GPL-2.0-or-later
// Locks, events, semaphores, threads and sleep of the OS layer.
//
// Every event and semaphore is a private, unnamed semaphore on the heap:
// nothing outside the process can open it, so no other program can post or
// take the library's events, and no name needs removing.
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "obr/os/OsWrapPort.h"

namespace {

int SyncLastError() { return errno ? errno : OBR_STATUS_INVALID; }

int CreatePrivateSemaphore(_OBR_EVENT_HANDLE* handle) {
  handle->semaphore = nullptr;
  auto* s = static_cast<sem_t*>(std::malloc(sizeof(sem_t)));
  if (!s) return OBR_STATUS_NO_MEMORY;
  if (::sem_init(s, 0, 0) != 0) {
    const int status = SyncLastError();
    std::free(s);
    return status;
  }
  handle->semaphore = s;
  return 0;
}

int DestroyPrivateSemaphore(_OBR_EVENT_HANDLE* handle) {
  sem_t* s = handle->semaphore;
  if (!s) return OBR_STATUS_INVALID;
  handle->semaphore = nullptr;
  const int status = ::sem_destroy(s) == 0 ? 0 : SyncLastError();
  std::free(s);
  return status;
}

// Waits until one unit is taken. A failed wait leaves a line in the
// library's log; an interrupted one is waited again.
int WaitWithLog(_OBR_EVENT_HANDLE* handle, const char* format) {
  if (!handle->semaphore) return OBR_STATUS_INVALID;
  for (;;) {
    if (::sem_wait(handle->semaphore) == 0) return 0;
    const int error = SyncLastError();
    char line[64];
    std::snprintf(line, sizeof line, format, error);
    OsWrap_AppendLogLine(line);
    if (error != EINTR) return error;
  }
}

struct ThreadStart {
  OBR_THREAD_START start;
  void* argument;
};

void* RunThread(void* p) {
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  start.start(start.argument);
  return nullptr;
}

}  // namespace

extern "C" {

int OsWrap_CreateCriticalSection(_OBR_CRITICAL_SECTION* section) {
  return ::pthread_mutex_init(&section->mutex, nullptr);
}

int OsWrap_DestroyCriticalSection(_OBR_CRITICAL_SECTION* section) {
  return ::pthread_mutex_destroy(&section->mutex);
}

int OsWrap_EnterCriticalSection(_OBR_CRITICAL_SECTION* section) {
  return ::pthread_mutex_lock(&section->mutex);
}

int OsWrap_LeaveCriticalSection(_OBR_CRITICAL_SECTION* section) {
  return ::pthread_mutex_unlock(&section->mutex);
}

int OsWrap_CreateEvent(_OBR_EVENT_HANDLE* event) { return CreatePrivateSemaphore(event); }

int OsWrap_SetEvent(_OBR_EVENT_HANDLE* event) {
  if (!event->semaphore) return OBR_STATUS_INVALID;
  int count = 0;
  if (::sem_getvalue(event->semaphore, &count) != 0) return SyncLastError();
  // A set event stays set once: the count never exceeds 1.
  if (count == 0 && ::sem_post(event->semaphore) != 0) return SyncLastError();
  return 0;
}

int OsWrap_ResetEvent(_OBR_EVENT_HANDLE* event) {
  if (!event->semaphore) return OBR_STATUS_INVALID;
  for (;;) {
    int count = 0;
    if (::sem_getvalue(event->semaphore, &count) != 0) return SyncLastError();
    if (count <= 0) return 0;
    if (::sem_trywait(event->semaphore) != 0) {
      // Another thread took the unit between the two calls: look again.
      if (errno == EAGAIN) continue;
      return SyncLastError();
    }
  }
}

int OsWrap_WaitEvent(_OBR_EVENT_HANDLE* event) {
  return WaitWithLog(event, "WaitEvent sem_wait errno=%d\n");
}

int OsWrap_DestroyEvent(_OBR_EVENT_HANDLE* event) { return DestroyPrivateSemaphore(event); }

int OsWrap_CreateSemaphore(_OBR_EVENT_HANDLE* semaphore) {
  return CreatePrivateSemaphore(semaphore);
}

int OsWrap_SignalSemaphore(_OBR_EVENT_HANDLE* semaphore) {
  if (!semaphore->semaphore) return OBR_STATUS_INVALID;
  return ::sem_post(semaphore->semaphore) == 0 ? 0 : SyncLastError();
}

int OsWrap_WaitSemaphore(_OBR_EVENT_HANDLE* semaphore) {
  return WaitWithLog(semaphore, "WaitSemaphore sem_wait errno=%d\n");
}

int OsWrap_DestroySemaphore(_OBR_EVENT_HANDLE* semaphore) {
  return DestroyPrivateSemaphore(semaphore);
}

int OsWrap_CreateThread(OBR_THREAD_START start, void* argument) {
  auto* record = new (std::nothrow) ThreadStart{start, argument};
  if (!record) return OBR_STATUS_NO_MEMORY;
  // Nobody joins the library's threads (their starters wait on an event),
  // so they are detached and leave nothing behind when they end.
  pthread_attr_t attr;
  int status = ::pthread_attr_init(&attr);
  if (status == 0) status = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (status == 0) status = ::pthread_create(&thread, &attr, RunThread, record);
  ::pthread_attr_destroy(&attr);
  if (status) delete record;
  return status;
}

uint32_t OsWrap_CurrentThreadId(void) { return static_cast<uint32_t>(::gettid()); }

int OsWrap_Sleep(uint32_t milliseconds) {
  OsWrap_GetPort()->Sleep(milliseconds);
  return 0;
}

}  // extern "C"
