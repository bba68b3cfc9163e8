// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cabpack/cabpack_api.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/platform/omvl/partfiles.h"
#include "polder/cnafile.h"

CNAFile* cabpack_api::open(const char* name, void* context, int mode) {
  uint32_t disposition = 0, access = 0;
  if (mode == CAB_API::kCabOpenRead) {
    disposition = NAFILE_OPEN_EXISTING;
    access = NAFILE_READ;
  } else if (mode == CAB_API::kCabOpenWrite) {
    disposition = NAFILE_CREATE_ALWAYS;
    access = NAFILE_WRITE;
  } else {
    return nullptr;
  }
  if (!name) return nullptr;
  CNAFile* file = context ? CreateOMVLFile(static_cast<OMVL::CRWBlock*>(context)) : CreateArcFile();
  if (!file) return nullptr;
  if (file->OpenCreateFile(name, disposition, access, 0) != 0) {
    delete file;
    return nullptr;
  }
  // Sizes and places are 32-bit and seeks signed: a file beyond what they
  // reach would be read at the wrong places, so it is not opened.
  if (mode == CAB_API::kCabOpenRead &&
      file->GetFileSize() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    file->CloseFile();
    delete file;
    return nullptr;
  }
  return file;
}

void cabpack_api::close(CNAFile* handle) {
  if (!handle) return;
  handle->CloseFile();
  delete handle;
}

int32_t cabpack_api::read(CNAFile* handle, void* buffer, int32_t count) {
  if (!handle || count < 0) return -1;
  // The file object answers 0 only when every byte came: a short read is a
  // failure, so the decompressor never works on bytes that are not there.
  return handle->ReadFile(buffer, static_cast<uint32_t>(count)) == 0 ? count : -1;
}

int32_t cabpack_api::write(CNAFile* handle, const void* buffer, int32_t count) {
  if (!handle || count < 0) return -1;
  return handle->WriteFile(buffer, static_cast<uint32_t>(count)) == 0 ? count : -1;
}

int32_t cabpack_api::seek(CNAFile* handle, int32_t offset, int mode) {
  if (!handle || mode != CAB_API::kCabSeekStart) return -1;
  // Widened with its sign: a negative offset names no place in the file,
  // and the file object refuses it rather than reading at 2^64 - n.
  const auto to = static_cast<int64_t>(offset);
  if (to < 0) return -1;
  return handle->SetFilePointer(static_cast<uint64_t>(to)) == 0 ? 0 : -1;
}

uint32_t cabpack_api::tell(CNAFile* handle) {
  return handle ? static_cast<uint32_t>(handle->GetFilePointer()) : 0;
}

// The decompressor's messages are not the user's: they are dropped.
void cabpack_api::trace(CNAFile*, const char*, ...) {}

void* cabpack_api::alloc(size_t bytes) { return std::malloc(bytes); }

void cabpack_api::free(void* memory) { std::free(memory); }

void cabpack_api::copy(const void* source, void* destination, size_t bytes) {
  std::memmove(destination, source, bytes);
}

uint32_t cabpack_api::getsize(CNAFile* handle) {
  return handle ? static_cast<uint32_t>(handle->GetFileSize()) : 0;
}
