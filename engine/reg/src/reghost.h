// SPDX-License-Identifier: GPL-2.0-or-later
// RegApi: everything the hive engine needs of the world. The engine never
// touches a file or the heap itself: every byte it reads or writes and
// every block of memory it takes goes through its host, which the caller
// owns and which must outlive the engine.
#pragma once
#include <cstdint>

namespace REGNT {

class RegApi {
 public:
  // A block of `size` bytes, or null.
  virtual void* Malloc(uint32_t size) = 0;
  virtual void Free(void* block) = 0;
  // 0 or the host's code; the engine returns a failure unchanged. Offsets
  // are 32-bit: a hive file is at most 4 GiB.
  virtual uint32_t Read(uint32_t offset, void* buffer, uint32_t size) = 0;
  virtual uint32_t Write(uint32_t offset, const void* buffer, uint32_t size) = 0;
  virtual uint32_t SetSize(uint32_t size) = 0;
  // A diagnostic line; the level is always 0 here.
  virtual void Trace(uint32_t level, const char* format, ...)
      __attribute__((format(printf, 3, 4))) = 0;
  // A flush writes the whole hive between these two calls: BeginWrite
  // tells the size the file will have (base block and bins), then come the
  // Write and SetSize calls of the new hive, then EndWrite with 0, or with
  // the failure that stopped the flush. A host that stages the writes (so
  // that a crash leaves the old hive or the new one, never a mixture) makes
  // them the file's own at EndWrite(0) and drops them at a failure; a host
  // that writes in place has nothing to do. Writes outside a flush (a new
  // bin, written as soon as it is added) lie past the end of the hive.
  virtual uint32_t BeginWrite(uint32_t fileSize) {
    (void)fileSize;
    return 0;
  }
  virtual uint32_t EndWrite(uint32_t failure) { return failure; }

 protected:
  RegApi() = default;
  RegApi(const RegApi&) = default;
  RegApi& operator=(const RegApi&) = default;
  // Never deleted through this interface.
  ~RegApi() = default;
};

}  // namespace REGNT
