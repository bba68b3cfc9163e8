// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/p2vdb/virtualdisklocation.h"

#include <cstring>
#include <string>

namespace VM {

// Slashes are unified before the end is tested, so a trailing backslash is not doubled. "C:\VMs"
// with kind 16 gives 26 characters; the caller must provide room for the whole length.
uint32_t GetVirtualDiskLocation(uint32_t writerKind, const char* folder, char* buffer) {
  if (folder == nullptr) return 0;
  std::string part(folder);
  for (char& c : part)
    if (c == '\\') c = '/';
  if (!part.empty() && part.back() != '/') part += '/';
  if (writerKind == kWriterHyperV2012 || writerKind == kWriterHyperVExport)
    part += "Virtual Hard Disks/";
  if (buffer) std::memcpy(buffer, part.data(), part.size());
  return static_cast<uint32_t>(part.size());
}

}  // namespace VM
