// SPDX-License-Identifier: GPL-2.0-or-later
// Services the QBF layer's fuzz target and tests lend it in memory: a log
// that keeps the codes and the formatted lines, a memory manager that
// counts its blocks, and files held in a byte vector.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"

namespace qbftest {

class RecordingLog : public OMVL::CLog {
 public:
  void AddError(_GUID /*source*/, uint32_t code, const char* /*file*/, int32_t /*line*/,
                const char* /*text*/, const void* /*data*/, uint32_t /*dataLen*/) override {
    codes.push_back(code);
  }
  void AddMessage(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    AddVMessage(format, args);
    va_end(args);
  }
  void AddVMessage(const char* format, va_list args) override {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    lines.emplace_back(line);
  }
  virtual ~RecordingLog() = default;

  std::vector<uint32_t> codes;
  std::vector<std::string> lines;
};

class TestMemory : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override {
    ++live;
    return std::malloc(len ? len : 1);
  }
  void Free(void* mem) override {
    if (mem) --live;
    std::free(mem);
  }
  virtual ~TestMemory() = default;
  int64_t live = 0;  // blocks given and not yet returned
};

constexpr uint32_t kServiceFailure = 0xA0000199;

// A file held in a byte vector; Close leaves the bytes to the owner.
class MemFile : public OMVL::IFile {
 public:
  uint32_t Close() override { return 0; }
  uint32_t Flush() override { return 0; }
  uint32_t GetSize(uint64_t* size) override {
    *size = bytes.size();
    return 0;
  }
  uint32_t SetSize(uint64_t size) override {
    bytes.resize(size);
    return 0;
  }
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
    if (offset > bytes.size() || bytes.size() - offset < length) return kServiceFailure;
    if (length) std::memcpy(buffer, bytes.data() + offset, length);
    return 0;
  }
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
    if (offset + length > bytes.size()) bytes.resize(offset + length);
    if (length) std::memcpy(bytes.data() + offset, buffer, length);
    return 0;
  }
  uint32_t GetTimes(uint64_t*, uint64_t*, uint64_t*) override { return 0; }
  virtual ~MemFile() = default;

  std::vector<uint8_t> bytes;
};

}  // namespace qbftest
