// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's memory, string and time services for the file-system driver
// library and for the engine parts that follow its interfaces. One static
// object of each lives for the life of the engine.
#pragma once
#include <cstddef>
#include <cstdint>
#include "compat/omvl/services/omvl_services.h"

class OMVL_MemoryManager : public OMVL::CMemoryManager {
 public:
  void* Memset(void* dst, int byte, size_t len) override;
  void* Memcpy(void* dst, const void* src, size_t len) override;
  int32_t Memcmp(const void* a, const void* b, size_t len) override;
  void* Memmove(void* dst, const void* src, size_t len) override;
  void* Malloc(size_t len) override;
  void Free(void* mem) override;
  virtual void* Realloc(void* mem, size_t len);
};

class OMVL_Strings : public OMVL::CStrings {
 public:
  uint32_t Convert(uint32_t type, const void* src, int32_t srcLen, void* dst, uint32_t dstLen,
                   uint32_t* count) override;
  uint32_t strlen(uint32_t type, const void* s) override;
  uint32_t MatchnMask(uint32_t type, const void* name, const void* mask, uint32_t len,
                      bool exact) override;
  void* strcpy(uint32_t type, void* dst, const void* src) override;
  void* strncpy(uint32_t type, void* dst, const void* src, uint32_t n) override;
  uint16_t toupper(uint16_t c) override;
  int32_t strcmp(uint32_t type, const void* a, const void* b) override;
  int32_t strcasecmp(uint32_t type, const void* a, const void* b) override;
  int32_t strncasecmp(uint32_t type, const void* a, const void* b, uint32_t n) override;
  int32_t strncmp(uint32_t type, const void* a, const void* b, uint32_t n) override;
  void* strcat(uint32_t type, void* dst, const void* src) override;
  void* strstr(uint32_t type, const void* text, const void* pattern) override;
  void* strchr(uint32_t type, const void* s, uint32_t c) override;
  void* strrchr(uint32_t type, const void* s, uint32_t c) override;
  uint32_t ConvertToOEM(uint32_t type, const void* src, int32_t srcLen, char* dst, uint32_t dstLen,
                        uint32_t* count, bool upper) override;
  uint32_t MatchMask(uint32_t type, const void* name, const void* mask, bool exact) override;
};

class OMVL_Time : public OMVL::CTime {
 public:
  uint64_t Time() override;
  // Minutes west of UTC, read once per process.
  int32_t GetBias() override;

  // Seconds since 1970 in the library's time unit.
  static uint64_t FromUnixSeconds(int64_t seconds);
};

OMVL::CMemoryManager* OMVL_GetMemoryManager();
OMVL::CStrings* OMVL_GetStringsService();
OMVL::CTime* OMVL_GetTimeService();

// Wildcard match of the strings service: '*' any run, '?' one character,
// '/' and '\' as interchangeable separators that wildcards do not cross;
// case is ignored. 0 for a match, 1 for none.
int OmvlMatch8(const char* pattern, const char* string);
int OmvlMatch16(const char16_t* pattern, const char16_t* string);
