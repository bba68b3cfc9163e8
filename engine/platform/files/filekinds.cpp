// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/files/filekinds.h"

#include <new>

#include "engine/platform/files/hiddenfile.h"
#include "engine/platform/files/nullfile.h"

extern "C" {

CNAFile* CreateNullFile() { return new (std::nothrow) CNullFile(); }

CNAFile* CreateHiddenFile(void* volumeBlock, uint64_t volumeStart) {
  // Without memory the answer is null, as no exception may be thrown across the C interface.
  auto* file = new (std::nothrow) CHiddenFile();
  if (!file) return nullptr;
  // A file that could not bind to its area is deleted here: the caller gets a bound file or null.
  if (file->Create(static_cast<OMVL::CRWBlock*>(volumeBlock), volumeStart) != 0) {
    delete file;
    return nullptr;
  }
  return file;
}

CNAFile* CreateFtpFile(const void*) { return nullptr; }
CNAFile* CreateSFtpFile(const void*) { return nullptr; }
CNAFile* CreatePipeFile(const void*) { return nullptr; }

}  // extern "C"
