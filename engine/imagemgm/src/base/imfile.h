// SPDX-License-Identifier: GPL-2.0-or-later
// ImFile: an image file that may be split into numbered part files which
// together form one byte range. Every format reads and writes its files
// through it. The library's own kind keeps its parts in order, routes each
// transfer to the parts it touches, grows by filling the last part to its
// maximum size and then starting new parts, and finds the parts of an
// existing split file through a naming callback that the format supplies.
//
// Sizes are accounted, not asked: a write past the accounted end is written
// but fails, so a format always sets the size before it writes there.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/imagemgm/src/base/vimdisk.h"

namespace VIM {

// Names part `index` (1, 2, ...) of the file whose first part is basePath:
// the length of the name, which is written (without a terminator) when out
// is not null.
using ImPartNamer = uint32_t (*)(const char* basePath, uint32_t index, char* out);

class ImFile : public OMVL::IFile {
 public:
  // Discovers and opens the parts that follow the open ones; *added gets
  // how many (when given).
  virtual uint32_t OpenParts(ImPartNamer namer, uint32_t* added) = 0;
  // Closes up to n parts, starting with the first.
  virtual void DestroyParts(uint32_t n) = 0;
  virtual uint32_t GetNumberOfParts() = 0;
  virtual const char* GetPartPath(uint32_t index) = 0;
  virtual uint32_t GetPartInfo(uint32_t index, VimFileInfo* info) = 0;
  virtual uint64_t GetMaxPartSize(uint32_t index) = 0;
  // Maximum size and naming callback of the last part.
  virtual void SetMaxPartSize(uint64_t size) = 0;
  virtual void SetHelper(ImPartNamer namer) = 0;
  // Access flags: 0x1 read, 0x2 write.
  virtual uint32_t GetMode() = 0;
  virtual uint32_t CalcNumberOfParts(uint64_t size, uint64_t* largest) = 0;
  virtual void SetDeleteOnExit(bool on) = 0;
  virtual void TraceInfo() = 0;

 protected:
  ~ImFile() = default;
};

// An existing file as a one-part image file, opened with `access`.
uint32_t OpenVimFileEx(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io,
                       const char* path, uint32_t access, ImFile** out);
// A new file (an existing one is replaced), read and write. `reserved`: 0.
uint32_t CreateVimFileEx(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io,
                         const char* path, uint32_t reserved, ImFile** out);

}  // namespace VIM
