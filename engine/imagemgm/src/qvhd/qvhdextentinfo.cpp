// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/qvhd/qvhdextentinfo.h"

#include <cstdio>
#include <cstring>

namespace VIM {

uint32_t CreateExtentName(const char* mainPath, uint32_t index, char* out) {
  if (!mainPath || index >= kQvhdMaxExtents) return 0;
  const size_t length = std::strlen(mainPath);
  // Only the last component's extension goes: "dir.v1/disk" keeps its name.
  const char* slash = std::strrchr(mainPath, '/');
  const char* name = slash ? slash + 1 : mainPath;
  const char* dot = std::strrchr(name, '.');
  const size_t stem = dot ? static_cast<size_t>(dot - mainPath) : length;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, index < 100 ? "_e%02u.qbe" : "_e%03u.qbe", index);
  const size_t suffixLength = std::strlen(suffix);
  if (out) {
    std::memcpy(out, mainPath, stem);
    std::memcpy(out + stem, suffix, suffixLength + 1);
  }
  return static_cast<uint32_t>(stem + suffixLength);
}

}  // namespace VIM
