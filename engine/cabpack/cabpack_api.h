// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's answer to the CAB decompressor's system interface: every
// file is an engine file object, made over the volume of the context
// (CreateOMVLFile) or on the host (CreateArcFile), owned from `open` to
// `close`. It keeps no data of its own. A file to read that is larger
// than a signed 32-bit offset reaches is not opened.
#pragma once
#include "engine/cabpack/cabpack_system.h"

class cabpack_api final : public CAB_API::cabpack_system {
 public:
  CNAFile* open(const char* name, void* context, int mode) override;
  void close(CNAFile* handle) override;
  int32_t read(CNAFile* handle, void* buffer, int32_t count) override;
  int32_t write(CNAFile* handle, const void* buffer, int32_t count) override;
  int32_t seek(CNAFile* handle, int32_t offset, int mode) override;
  uint32_t tell(CNAFile* handle) override;
  void trace(CNAFile* handle, const char* format, ...) override;
  void* alloc(size_t bytes) override;
  void free(void* memory) override;
  void copy(const void* source, void* destination, size_t bytes) override;
  uint32_t getsize(CNAFile* handle) override;
};
