// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/freespace.h"

#include <sys/statfs.h>

#include <cstring>
#include <string>

#include "engine/platform/disks/biotrace.h"

namespace {
constexpr size_t kMaxPath = 1023;
}

extern "C" uint64_t GetFreeSpc(const char* path) {
  _BIOTrace("GetFreeSpc(%d)\n", 2737);
  if (!path) return 0;
  // A longer path would be cut into another folder's name and measure the
  // wrong volume; it has no answer.
  if (std::strlen(path) > kMaxPath) return 0;
  std::string folder = path;
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos) folder.resize(slash + 1);
  struct statfs st{};
  if (statfs(folder.c_str(), &st) != 0) return 0;
  // Counting the blocks kept for the superuser: the engine runs as root.
  const uint64_t unit = st.f_frsize ? static_cast<uint64_t>(st.f_frsize) : static_cast<uint64_t>(st.f_bsize);
  return static_cast<uint64_t>(st.f_bfree) * unit;
}
