// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/qfmname.h"

#include <cstring>

#include "polder/cnafile.h"
#include "prim/byteorder.h"

namespace polder {

// Reads and writes the length-prefixed name at the file's current position. The reader empties
// `name` first and fills it only after all checks have passed.
bool ReadQfmNameField(CNAFile* file, std::string* name) {
  name->clear();
  uint8_t length[4] = {};
  if (!file || file->ReadFile(length, sizeof length) != 0) return false;
  const uint32_t n = le::u32(length);
  const uint64_t size = file->GetFileSize();
  const uint64_t at = file->GetFilePointer();
  // Testing at > size first keeps size - at from wrapping.
  if (n == 0 || n > kQfmNameFieldMax || at > size || n > size - at) return false;
  std::string stored(n, '\0');
  if (file->ReadFile(stored.data(), n) != 0) return false;
  // For "a.b" N is 4: byte 3 must be zero and strlen must give 3. An inner zero makes strlen
  // smaller.
  if (stored[n - 1] != '\0' || std::strlen(stored.c_str()) != n - 1) return false;
  stored.pop_back();
  *name = std::move(stored);
  return true;
}

uint32_t WriteQfmNameField(CNAFile* file, const char* name) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(name) + 1);
  uint8_t length[4];
  le::put<uint32_t>(length, n);
  if (uint32_t st = file->WriteFile(length, sizeof length); st != 0) return st;
  return file->WriteFile(name, n);
}

}  // namespace polder
