// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the translation file reader: the input is a .qm file. It
// is loaded with a key, and every message it holds is translated by its
// hash (each translation through the UTF-16 to UTF-8 conversion), then
// the file is unloaded.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mirel/mirel.h"
#include "mirel/qmfile.h"

namespace {

// The input as a file that has a name.
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size) {
    m_fd = memfd_create("qm_fuzz", 0);
    if (m_fd < 0) return;
    for (size_t at = 0; at < size;) {
      const ssize_t n = write(m_fd, data + at, size - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  ~MemFile() {
    if (m_fd >= 0) close(m_fd);
  }
  const std::string& path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemFile file(data, size);
  if (file.path().empty()) return 0;
  char16_t* keyText = nullptr;
  const uint32_t handle = loadQM(file.path().c_str(), "Disk copy", &keyText);
  std::free(keyText);
  if (handle == QM_NO_HANDLE) return 0;

  std::vector<uint32_t> hashes;
  if (const CMessageList* list = GetMessageListByHandle(handle))
    for (const CMessage* m = list->m_first; m && hashes.size() < 4096; m = m->m_next)
      hashes.push_back(m->m_hash);
  for (uint32_t hash : hashes) {
    char* text = nullptr;
    translateByHash(handle, hash, &text);
    std::free(text);
  }
  char* text = nullptr;
  translate(handle, "Disk copy", &text);
  std::free(text);
  if (unloadQM(handle) != 0) {
    std::fprintf(stderr, "qm_fuzz: a loaded file does not unload\n");
    std::abort();
  }
  return 0;
}
