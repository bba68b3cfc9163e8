// SPDX-License-Identifier: GPL-2.0-or-later
// The library's adapters over the caller's file service: every failure is
// reported to the configuration's log and answered with the library's own
// file code; the caller holds the wrapper, never the service's file.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/VM/src/base/vmbase.h"

namespace VM {

class StubFileManager : public OMVL::IFileIo {
 public:
  StubFileManager(OMVL::CLog* log, OMVL::CMemoryManager* mem) : m_log(log), m_mem(mem) {}
  virtual ~StubFileManager() = default;
  StubFileManager(const StubFileManager&) = delete;
  StubFileManager& operator=(const StubFileManager&) = delete;

  void SetFileManager(OMVL::IFileIo* target) { m_target = target; }

  uint32_t OpenCreate(const char* path, uint32_t access, uint32_t disposition,
                      OMVL::IFile** file) override;
  uint32_t OpenCreateFor(const char* path, uint32_t access, uint32_t disposition,
                         OMVL::FileAudience audience, OMVL::IFile** file) override;
  uint32_t Delete(const char* path) override;
  uint32_t Exists(const char* path, int* exists) override;
  uint32_t MkDir(const char* path) override;
  uint32_t Rename(const char* from, const char* to) override;

 private:
  OMVL::CLog* m_log;
  OMVL::CMemoryManager* m_mem;
  OMVL::IFileIo* m_target = nullptr;
};

// One open file of the service, wrapped; Close ends the wrapper too.
class StubFile final : public LogBased, public OMVL::IFile {
 public:
  StubFile(OMVL::CLog* log, OMVL::CMemoryManager* mem) : LogBased(log, mem) {}
  ~StubFile() override;

  void SetTarget(OMVL::IFile* target) { m_target = target; }

  uint32_t Close() override;
  uint32_t Flush() override;
  uint32_t GetSize(uint64_t* size) override;
  uint32_t SetSize(uint64_t size) override;
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override;
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override;
  uint32_t GetTimes(uint64_t* first, uint64_t* second, uint64_t* third) override;

 private:
  // The library's code for a failed service call, with the service's own
  // code reported.
  uint32_t Failed(uint32_t serviceCode, uint32_t libraryCode);

  OMVL::IFile* m_target = nullptr;
};

}  // namespace VM
