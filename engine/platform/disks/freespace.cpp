// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/freespace.h"

#include <sys/statfs.h>

#include <cstring>

#include "engine/platform/disks/biotrace.h"

namespace {
constexpr size_t kMaxPath = 1023;
}

extern "C" uint64_t GetFreeSpc(const char* path) {
  _BIOTrace("GetFreeSpc(%d)\n", 2737);
  if (!path) return 0;
  // A longer path would be cut into another folder's name and measure the
  // wrong volume; it has no answer.
  const size_t length = std::strlen(path);
  if (length > kMaxPath) return 0;
  // The folder in a buffer of its own: libpolder calls this, and no
  // exception may reach it.
  char folder[kMaxPath + 1];
  std::memcpy(folder, path, length + 1);
  if (char* slash = std::strrchr(folder, '/')) slash[1] = '\0';
  struct statfs st {};
  if (statfs(folder, &st) != 0) return 0;
  // Counting the blocks kept for the superuser: the engine runs as root.
  const uint64_t unit =
      st.f_frsize ? static_cast<uint64_t>(st.f_frsize) : static_cast<uint64_t>(st.f_bsize);
  return static_cast<uint64_t>(st.f_bfree) * unit;
}
