// SPDX-License-Identifier: GPL-2.0-or-later
// One archive part of a disk backup, as the layout names it: its archive's
// name, the files it spans, and its sectors. The archive parts themselves
// implement it.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"

namespace polder {
struct IMGHDR;
}

namespace QBF {

class QbfPart {
 public:
  // The archive's header, as long as its `header_size` says (read only);
  // null when the part is not open.
  virtual const polder::IMGHDR* GetHdr() = 0;
  // The name of the part's archive, as kept in a layout template.
  virtual const char* GetName() = 0;
  // The path of the part's file `index` (0 the first).
  virtual const char* GetFileName(uint32_t index) = 0;
  // Deletes the part; the only way to end one.
  virtual void Destroy() = 0;
  // `count` sectors from the archive's own sector `first` (its sector size).
  virtual uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) = 0;

 protected:
  virtual ~QbfPart() = default;
};

// Asked for the password of an archive that needs one.
using PasswordCallback = int (*)(unsigned char* password, unsigned char tries, void* context);

// Opens one archive part; `passwordOut` (14 bytes, may be null) receives
// the password that opened it.
uint32_t OpenQbfArc(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files,
                    const char* path, uint32_t flags, const uint8_t* password,
                    PasswordCallback callback, void* context, QbfPart** part, uint8_t* passwordOut);
// Opens a disk archive and the partition archives it references. The
// array (allocated from `mm`) and its parts belong to the caller.
uint32_t OpenQbfArcArray(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files,
                         const char* path, uint32_t flags, const uint8_t* password,
                         PasswordCallback callback, void* context, uint32_t* count,
                         QbfPart*** parts);

}  // namespace QBF
