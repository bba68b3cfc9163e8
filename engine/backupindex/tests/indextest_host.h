// SPDX-License-Identifier: GPL-2.0-or-later
// What the index-block tests lend it: index files on host files (or held
// in memory) through the file-system library's own index file, and a
// record of the archives the block asked to drop from the open list.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/testing/memoryblock.h"
#include "engine/api/stubfileinfo.h"
#include "engine/backupindex/backupindexhost.h"

namespace indextest {

class HeapMemory final : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override { return std::malloc(len ? len : 1); }
  void Free(void* mem) override { std::free(mem); }
};
inline OMVL::CMemoryManager* Memory() {
  static HeapMemory memory;
  return &memory;
}

using VectorBlock = omvltest::GrowingMemoryBlock;

inline std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::vector<uint8_t> out;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  uint8_t chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    out.insert(out.end(), chunk, chunk + n);
  ::close(fd);
  return out;
}

inline bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

// A host file read whole when opened and written back at every flush.
struct HostFileBytes {
  std::vector<uint8_t> bytes;
};
class HostFileBlock final : private HostFileBytes, public VectorBlock {
 public:
  explicit HostFileBlock(std::string path)
      : HostFileBytes{ReadHostFile(path)}, VectorBlock(bytes), m_path(std::move(path)) {}
  uint32_t Flush() override {
    if (readOnly) return 0;
    return WriteHostFile(m_path, bytes) ? 0 : OMVL::OMVL_E_WRITE;
  }

 private:
  std::string m_path;
};

// Opens the host file a record names; a missing file opens only for
// writing. Counts opens and keeps what the block asked to drop.
class FileIndexHost final : public StubBackupInfoIndex::IndexFileHost {
 public:
  int opens = 0, closes = 0;
  std::vector<std::pair<uint64_t, std::string>> dropped;  // (high << 32 | low, index location)

  JRV_STATUS OpenIndexFile(_STUB_FILE_INFO& file, StubBackupInfoIndex::OPENMODE mode,
                           StubBackupInfoIndex::OpenedIndexFile& out) override {
    out = {};
    const std::string path(file.path, strnlen(file.path, sizeof file.path));
    if (mode == StubBackupInfoIndex::OPEN_READ && ::access(path.c_str(), F_OK) != 0)
      return JRV_E_FILE_IO;
    auto* block = new HostFileBlock(path);
    block->readOnly = mode == StubBackupInfoIndex::OPEN_READ;
    OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(Memory(), block, mode);
    if (!index) {
      delete block;
      return JRV_E_FILE_IO;
    }
    ++opens;
    out.index = index;
    out.block = block;
    return JRV_OK;
  }
  void CloseIndexFile(StubBackupInfoIndex::OpenedIndexFile& opened) override {
    if (opened.index) opened.index->Release();
    delete static_cast<HostFileBlock*>(opened.block);
    opened = {};
    ++closes;
  }
  void DropOpenArchive(uint32_t low, uint32_t high, const char* location) override {
    dropped.emplace_back((uint64_t{high} << 32) | low, location ? location : "");
  }
};

inline _STUB_FILE_INFO HostFile(const std::string& path) {
  _STUB_FILE_INFO file{};
  std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
  return file;
}

}  // namespace indextest
