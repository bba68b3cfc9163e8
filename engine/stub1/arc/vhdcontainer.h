// SPDX-License-Identifier: GPL-2.0-or-later
// What both kinds of virtual-container archive do first when they open:
// bring the reference up to date from the backup index, open the container
// read-only as a disk, read its disk signature and build the partition
// tree over it, which must be one MBR disk. Also their log "arc.log".
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CArchive;
class CLogFile;
class LocalVIMRWBlock;
namespace polder {
struct imgref_;
}
namespace FDISK {
class IFDiskItem;
class IFDiskManager;
}  // namespace FDISK

namespace vhdarc {

// "arc.log", open for one call.
class ArcLog {
 public:
  ArcLog();
  ~ArcLog();
  ArcLog(const ArcLog&) = delete;
  ArcLog& operator=(const ArcLog&) = delete;
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  CLogFile* m_log;
};

struct Container {
  LocalVIMRWBlock* block = nullptr;         // owned
  FDISK::IFDiskManager* manager = nullptr;  // one reference held
  FDISK::IFDiskItem* disk = nullptr;        // the MBR disk item; no reference
  uint32_t signature = 0;                   // u32 at byte 440 of sector 0
};

// Opens the archive's container and its tree (the log line names the
// archive `kind`: "archive" or "complexarchive"). On failure everything
// made is released and `out` is empty. JRV_E_INVALID_ARCHIVE when the tree
// is not one computer holding an MBR disk.
JRV_STATUS OpenContainer(CArchive& archive, uint32_t typeMask, const char* kind, ArcLog& log,
                         Container* out);
// Releases the tree and the container (the container's files go when it
// was marked for deletion).
void CloseContainer(Container* container);

// Deletes the archive's index file where the archive lies (nothing
// without a reference or an index name); the container is the caller's.
JRV_STATUS DeleteIndexFile(CArchive& archive);

// A new reference (freed with std::free) to the archive this one was
// taken against, found through the backup index's parent path next to
// this archive's index file; null when there is none.
polder::imgref_* MakeBaseRef(CArchive& archive);

// The reference's file name, "" when there is none.
const char* ArchiveFileName(CArchive& archive);

}  // namespace vhdarc
