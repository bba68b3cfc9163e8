// SPDX-License-Identifier: GPL-2.0-or-later
// The OS layer of libobr: every contact of the library with the operating
// system (memory, files, drives, locks, events, semaphores, threads, sleep,
// strings, code-set conversion and debug output) goes through these flat C
// functions. They answer errno-like statuses: 0, the errno of a failed
// system call, or the library's own codes (ObrStatus.h).
#pragma once
#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

#include "obr/ObrStatus.h"

#define OBR_EXPORT __attribute__((visibility("default")))

extern "C" {

// Receives the text of one piece of trace output.
typedef int (*OBR_LOG_MESSAGE_CALL)(const void* text);

// Longest narrow path a file handle keeps, terminator included.
#define OBR_MAX_PATH 1024

struct _OBR_FILE_HANDLE {
  char path[OBR_MAX_PATH];  // the path the file was opened under, zero-padded
  int32_t fd;               // -1 after a failed open
};

struct _OBR_DEVICE_HANDLE {
  int32_t fd;  // -1 when there is no device
  uint32_t reserved[5];
};
static_assert(sizeof(_OBR_DEVICE_HANDLE) == 24);

struct _OBR_CRITICAL_SECTION {
  pthread_mutex_t mutex;  // default attributes: not recursive
};

// An event (binary, auto-reset) or a counting semaphore.
struct _OBR_EVENT_HANDLE {
  sem_t* semaphore;
};

OBR_EXPORT extern int g__INT__IsInitialized;
OBR_EXPORT extern OBR_LOG_MESSAGE_CALL g__PLogMessageCall;

// Library state and debug output.
OBR_EXPORT int OsWrap_Init(OBR_LOG_MESSAGE_CALL callback);
OBR_EXPORT int OsWrap_Done(void);
OBR_EXPORT int OsWrap_GetIsInitialized(void);
OBR_EXPORT int OsWrap_OutputDebugString(const char* text);

// Memory. Allocation never throws: null when there is none.
OBR_EXPORT void* OsWrap_AllocateMemory(int32_t size);
OBR_EXPORT void OsWrap_FreeMemory(void* block);
OBR_EXPORT void OsWrap_ZeroMemory(void* buffer, uint32_t length);
OBR_EXPORT void OsWrap_FillMemory(void* buffer, uint32_t length, int fill);
OBR_EXPORT void OsWrap_MoveMemory(void* destination, const void* source, uint32_t length);
OBR_EXPORT int OsWrap_CompareMemory(const void* a, const void* b, uint32_t length);

// Files. Disposition 1: the file must exist; anything else creates it.
OBR_EXPORT int OsWrap_CreateFileEx(_OBR_FILE_HANDLE* file, const char* path, int disposition,
                                   int read, int write);
OBR_EXPORT int OsWrap_CreateFile(_OBR_FILE_HANDLE* file, const char* path, int disposition);
OBR_EXPORT int OsWrap_CreateFileExW(_OBR_FILE_HANDLE* file, const char16_t* path, int disposition,
                                    int read, int write);
OBR_EXPORT int OsWrap_CreateFileW(_OBR_FILE_HANDLE* file, const char16_t* path, int disposition);
OBR_EXPORT int OsWrap_ReadFile(_OBR_FILE_HANDLE* file, void* buffer, uint32_t size);
OBR_EXPORT int OsWrap_WriteFile(_OBR_FILE_HANDLE* file, const void* data, uint32_t size);
OBR_EXPORT int OsWrap_SetFilePointer(_OBR_FILE_HANDLE* file, int32_t low, int32_t* high);
OBR_EXPORT int OsWrap_GetFileSize(const char* path, uint32_t unitSize, uint32_t* high,
                                  uint32_t* low, uint32_t* units);
OBR_EXPORT int OsWrap_DeleteFile(const char* path);
// Cuts or extends an open file to `size` bytes.
OBR_EXPORT int OsWrap_SetFileSize(_OBR_FILE_HANDLE* file, uint64_t size);
OBR_EXPORT int OsWrap_DestroyFile(_OBR_FILE_HANDLE* file);

// Drives. Number n is the n-th optical drive of the machine (from 0).
OBR_EXPORT int OsWrap_CreateDevice(_OBR_DEVICE_HANDLE* device, int number);
OBR_EXPORT int OsWrap_ReleaseDevice(_OBR_DEVICE_HANDLE* device);
OBR_EXPORT int OsWrap_DestroyDevice(_OBR_DEVICE_HANDLE* device);
// Direction 1: data goes to the drive; 0: data comes from it (or none).
OBR_EXPORT int OsWrap_ExecuteCDB(_OBR_DEVICE_HANDLE* device, uint8_t* cdb, uint32_t cdbLength,
                                 uint8_t* sense, uint32_t senseLength, void* data,
                                 uint32_t dataLength, uint8_t* initiatorStatus,
                                 uint8_t* targetStatus, int direction);
OBR_EXPORT int OsWrap_GetAddress(_OBR_DEVICE_HANDLE* device, uint32_t* first, uint32_t* second);

// Critical sections: the thread library's result, 0 on success.
OBR_EXPORT int OsWrap_CreateCriticalSection(_OBR_CRITICAL_SECTION* section);
OBR_EXPORT int OsWrap_DestroyCriticalSection(_OBR_CRITICAL_SECTION* section);
OBR_EXPORT int OsWrap_EnterCriticalSection(_OBR_CRITICAL_SECTION* section);
OBR_EXPORT int OsWrap_LeaveCriticalSection(_OBR_CRITICAL_SECTION* section);

// Events: binary, auto-reset, created unsignalled.
OBR_EXPORT int OsWrap_CreateEvent(_OBR_EVENT_HANDLE* event);
OBR_EXPORT int OsWrap_SetEvent(_OBR_EVENT_HANDLE* event);
OBR_EXPORT int OsWrap_ResetEvent(_OBR_EVENT_HANDLE* event);
OBR_EXPORT int OsWrap_WaitEvent(_OBR_EVENT_HANDLE* event);
OBR_EXPORT int OsWrap_DestroyEvent(_OBR_EVENT_HANDLE* event);

// Counting semaphores, created with count 0.
OBR_EXPORT int OsWrap_CreateSemaphore(_OBR_EVENT_HANDLE* semaphore);
OBR_EXPORT int OsWrap_SignalSemaphore(_OBR_EVENT_HANDLE* semaphore);
OBR_EXPORT int OsWrap_WaitSemaphore(_OBR_EVENT_HANDLE* semaphore);
OBR_EXPORT int OsWrap_DestroySemaphore(_OBR_EVENT_HANDLE* semaphore);

// Threads and time.
typedef int (*OBR_THREAD_START)(void* argument);
OBR_EXPORT int OsWrap_CreateThread(OBR_THREAD_START start, void* argument);
OBR_EXPORT uint32_t OsWrap_CurrentThreadId(void);
OBR_EXPORT int OsWrap_Sleep(uint32_t milliseconds);

// Narrow strings.
OBR_EXPORT char* OsWrap_StringCopy(char* destination, const char* source);
OBR_EXPORT char* OsWrap_StringSizedCopy(char* destination, const char* source, uint32_t n);
OBR_EXPORT int OsWrap_StringCompare(const char* a, const char* b);
OBR_EXPORT char* OsWrap_StringString(const char* text, const char* pattern);
OBR_EXPORT uint32_t OsWrap_StringLength(const char* text);
OBR_EXPORT char* OsWrap_StringUpRegister(char* text);

// Wide strings: 16-bit units in host order ended by a zero unit; the
// reversed forms are byte-swapped (big-endian), as Joliet keeps them.
OBR_EXPORT char16_t* OsWrap_WideStringCopy(char16_t* destination, const char16_t* source);
OBR_EXPORT char16_t* OsWrap_WideStringSizedCopy(char16_t* destination, const char16_t* source,
                                                uint32_t n);
OBR_EXPORT uint32_t OsWrap_WideStringLength(const char16_t* text);
OBR_EXPORT int OsWrap_WideStringCompare(const char16_t* a, const char16_t* b);
OBR_EXPORT uint32_t OsWrap_WideStringReversedCopy(char16_t* destination, const char16_t* source);
OBR_EXPORT uint32_t OsWrap_WideStringSizedReversedCopy(char16_t* destination,
                                                       const char16_t* source, uint32_t n);
OBR_EXPORT char16_t* OsWrap_FillWideString(char16_t* destination, char16_t unit, uint32_t n);
OBR_EXPORT uint32_t OsWrap_StringToSizedWideString(char16_t* destination, const char* source,
                                                   uint32_t n);
OBR_EXPORT char* OsWrap_WideStringToDString(char* destination, const char16_t* source);
OBR_EXPORT char16_t* OsWrap_DStringToWideString(char16_t* destination, const char* source);

// Code-set conversion between wide strings and the locale's code set.
// The narrow side holds at most 255 bytes and a terminator, the wide side
// at most 127 units and a terminator.
OBR_EXPORT int OsWrap_WideStringToString(char* destination, const char16_t* source);
OBR_EXPORT int OsWrap_StringToWideString(char16_t* destination, const char* source);

// Other.
OBR_EXPORT char* OsWrap_FormatGUID(char* destination, uint32_t size, const char* prefix,
                                   uint32_t value);
OBR_EXPORT int OsWrap_GetDiskFreeSpace(const char* path, uint32_t* sectorsPerCluster,
                                       uint32_t* bytesPerSector, uint32_t* freeClusters,
                                       uint32_t* totalClusters);
OBR_EXPORT int OsWrap_GetVolumeInformation(const char* path, char* name, uint32_t nameSize);

}  // extern "C"

// The code set of the current locale: the name after the last '.' of the
// locale's character classification category, or of LC_ALL, LC_CTYPE or
// LANG when the category is unset or "C". Null when none is set.
const char* GetLocaleName();
