// SPDX-License-Identifier: GPL-2.0-or-later
// The system interface the CAB decompressor reads and writes through, in
// the decompressor's slot order. A handle is an engine file object; the
// context given to `open` names the volume the file lies on (its RW
// block), or none for a file of the host.
#pragma once
#include <cstddef>
#include <cstdint>

class CNAFile;

namespace CAB_API {

// The modes of `open`.
inline constexpr int kCabOpenRead = 0;
inline constexpr int kCabOpenWrite = 1;
// The one mode `seek` takes: from the start of the file.
inline constexpr int kCabSeekStart = 0;

class cabpack_system {
 public:
  cabpack_system() = default;
  cabpack_system(const cabpack_system&) = delete;
  cabpack_system& operator=(const cabpack_system&) = delete;
  virtual ~cabpack_system() = default;

  // Null when the file cannot be made or opened, or for another mode.
  virtual CNAFile* open(const char* name, void* context, int mode) = 0;
  virtual void close(CNAFile* handle) = 0;
  // count, or -1: exactly count bytes or failure.
  virtual int32_t read(CNAFile* handle, void* buffer, int32_t count) = 0;
  virtual int32_t write(CNAFile* handle, const void* buffer, int32_t count) = 0;
  // 0 on success.
  virtual int32_t seek(CNAFile* handle, int32_t offset, int mode) = 0;
  virtual uint32_t tell(CNAFile* handle) = 0;
  virtual void trace(CNAFile* handle, const char* format, ...) = 0;
  virtual void* alloc(size_t bytes) = 0;
  virtual void free(void* memory) = 0;
  virtual void copy(const void* source, void* destination, size_t bytes) = 0;
  virtual uint32_t getsize(CNAFile* handle) = 0;
};

}  // namespace CAB_API
