// SPDX-License-Identifier: GPL-2.0-or-later
// The arc{...} flag record of an archive row: written in the current form,
// read in every form the database has held.
#include <cstdio>
#include <cstring>

#include "engine/archtable/srcdesc.h"
#include "unitext/unitext.h"

namespace ArchiveDirectory {

int DescribeFlags(char* buffer, size_t size, uint16_t files, uint8_t level, uint32_t flags) {
  return utf8snprintf(buffer, static_cast<uint32_t>(size), "arc{%04u,%02u,%08x}",
                      static_cast<unsigned>(files), static_cast<unsigned>(level), flags);
}

int CArcInfoHelper::Read(int version, const char* text, ARC_INFO* out) {
  if (!text || !out) return 0;
  const char* record = std::strstr(text, "arc{");
  if (!record) return 0;
  unsigned int files = 0, level = 0, word = 0;
  // The old forms list the flags as separate items; a flag a form lacks is
  // clear, except "can be incremented", which is set.
  unsigned int f[7] = {0, 0, 0, 0, 0, 0, 1};
  int count;
  bool current = false;
  if (version <= 0 || version > 7) {
    count = std::sscanf(record, "arc{%4u,%2u,%8x}", &files, &level, &word);
    current = true;
  } else if (version <= 2) {
    count = std::sscanf(record, "arc{%8x,%8x,%2u,%2u,%2u,%2u}", &files, &level, &f[0], &f[1], &f[2],
                        &f[3]);
  } else if (version <= 4) {
    count = std::sscanf(record, "arc{%8x,%8x,%2u,%2u,%2u,%2u,%2u}", &files, &level, &f[0], &f[1],
                        &f[2], &f[3], &f[4]);
  } else {
    count = std::sscanf(record, "arc{%8x,%8x,%2u,%2u,%2u,%2u,%2u,%2u,%2u}", &files, &level, &f[0],
                        &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
  }
  std::memset(out, 0, sizeof *out);
  out->files = static_cast<uint16_t>(files);
  out->compressLevel = static_cast<uint8_t>(level);
  uint8_t* flags[9] = {&out->increment,    &out->encrypted,    &out->compressed,
                       &out->system,       &out->excludeFiles, &out->virtualImage,
                       &out->canIncrement, &out->flag7,        &out->flag8};
  for (int i = 0; i < 9; ++i) {
    if (current)
      *flags[i] = (word >> i) & 1;
    else if (i < 7)
      *flags[i] = f[i] ? 1 : 0;
  }
  return count;
}

}  // namespace ArchiveDirectory
