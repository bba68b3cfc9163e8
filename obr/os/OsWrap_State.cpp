// SPDX-License-Identifier: GPL-2.0-or-later
// The OS layer's module state, its debug output and memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "obr/os/OsWrap.h"

extern "C" {

int g__INT__IsInitialized = 0;
OBR_LOG_MESSAGE_CALL g__PLogMessageCall = nullptr;

int OsWrap_Init(OBR_LOG_MESSAGE_CALL callback) {
  g__PLogMessageCall = callback;
  g__INT__IsInitialized = 1;
  return 0;
}

int OsWrap_Done(void) {
  g__PLogMessageCall = nullptr;
  g__INT__IsInitialized = 0;
  return 0;
}

int OsWrap_GetIsInitialized(void) { return g__INT__IsInitialized; }

int OsWrap_OutputDebugString(const char* text) {
  if (!text) return 0;
  // Pieces of several threads reach standard output and the callback in
  // the same order, each piece whole.
  static std::mutex outputLock;
  std::lock_guard<std::mutex> hold(outputLock);
  std::fputs(text, stdout);
  std::fflush(stdout);
  const OBR_LOG_MESSAGE_CALL callback = g__PLogMessageCall;
  return callback ? callback(text) : 0;
}

void* OsWrap_AllocateMemory(int32_t size) {
  if (size < 0) return nullptr;
  return std::malloc(size ? static_cast<size_t>(size) : 1);
}

void OsWrap_FreeMemory(void* block) { std::free(block); }

void OsWrap_ZeroMemory(void* buffer, uint32_t length) { std::memset(buffer, 0, length); }

void OsWrap_FillMemory(void* buffer, uint32_t length, int fill) {
  std::memset(buffer, fill & 0xFF, length);
}

void OsWrap_MoveMemory(void* destination, const void* source, uint32_t length) {
  std::memmove(destination, source, length);
}

int OsWrap_CompareMemory(const void* a, const void* b, uint32_t length) {
  return std::memcmp(a, b, length);
}

}  // extern "C"
