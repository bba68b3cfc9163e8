// SPDX-License-Identifier: GPL-2.0-or-later
// CNAHandleFile: a CNAFile reached through a handle of its own, with its
// own pointer: a host file, or a file inside a volume that only the
// file-system library reads. A read at an offset moves that pointer there
// first and leaves it behind what was read.
#pragma once
#include <cstdint>

#include "polder/cnafile.h"

class CNAHandleFile : public CNAFile {
 public:
  // Reads up to length bytes at offset into *count; a short read is no
  // error, only a failing one is.
  virtual uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset, uint32_t* count) = 0;
  // The same, where a short read fails with ShortReadStatus().
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset) final;

  // The open of the archive layer's no-buffering mode; these kinds buffer
  // nothing themselves.
  uint32_t open_nobuf(const char* path, uint32_t disposition, uint32_t access, uint32_t reserved) {
    return OpenCreateFile(path, disposition, access, reserved);
  }

 protected:
  virtual uint32_t ShortReadStatus() const = 0;
};
