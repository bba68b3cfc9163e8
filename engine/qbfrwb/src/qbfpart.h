// SPDX-License-Identifier: GPL-2.0-or-later
// One archive of a disk backup opened as a part of a virtual disk: its
// header, its name, the volume files it spans, and its sectors by the
// archive's own absolute numbers. The archive parts (qbfarcpart.cpp)
// implement it; a disk backup's set of archives opens as an array of them.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"

namespace polder {
struct IMGHDR;
}

namespace QBF {

// What the host file service tells of one volume file; the times in the
// order and unit the service's GetTimes gives them.
struct QbfFileInfo {
  uint64_t Size;  // bytes
  uint64_t CreationTime;
  uint64_t LastWriteTime;
  uint64_t LastAccessTime;
};
static_assert(sizeof(QbfFileInfo) == 32);

class QbfArc {
 public:
  // The archive's header (read-only); null when the part is not open.
  virtual const polder::IMGHDR* GetHdr() = 0;
  // The name of the part's archive without its folder, as kept in a layout
  // template.
  virtual const char* GetName() = 0;
  // The volume files the container library has opened so far.
  virtual uint32_t GetNumberOfFiles() = 0;
  // The name of volume file `index` (0 the first) as the library asked for
  // it; null past the last.
  virtual const char* GetFileName(uint32_t index) = 0;
  // Size and times of volume file `index`, refreshed while it is open; a
  // cleared record past the last.
  virtual uint32_t GetFileInfo(uint32_t index, QbfFileInfo* info) = 0;

 protected:
  virtual ~QbfArc() = default;
};

class QbfPart : public QbfArc {
 public:
  // Deletes the part; the only way to end one.
  virtual void Destroy() = 0;
  // `count` sectors from the archive's own sector `first` (its sector size).
  virtual uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) = 0;
  virtual uint32_t WriteSectors(uint64_t first, const void* buffer, uint32_t count) = 0;

 protected:
  ~QbfPart() override = default;
};

// Asked for the password of an archive that needs one, into the 14-byte
// buffer; nonzero when one was given.
using PasswordCallback = int (*)(unsigned char* password, unsigned char tries, void* context);

// Bits of the open flags of a part.
enum QbfOpenFlag : uint32_t {
  kQbfOpenReadOnly = 1u << 0,
};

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
