// SPDX-License-Identifier: GPL-2.0-or-later
// The conversion of a volume in place to another file system or cluster
// size (ITE_ConvertFS): the volume's own driver does it, for the kinds it
// can turn into each other without moving the files' data (the FAT
// driver: a wider FAT, smaller clusters, or NTFS around the FAT's data).
// Every other pair is "not supported" and leaves the volume as it was:
// NTFS into FAT would be every file copied into a new structure, which no
// driver offers.
//
// The exclusion masks are not read: a conversion in place keeps every
// file, and leaving one out would mean deleting it.
#include <memory>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/fsdriver.h"

namespace OMVL {

uint32_t ITE_ConvertFS(CRWBlock* block, CMemoryManager*, CStrings*, CTime*, uint32_t newFsType,
                       uint32_t clusterSize, uint32_t, const void*, const OptFormat*, uint32_t,
                       CRWBlock*, IMessage* msg, IRestartSaver*, IUThread*, char, const void*) {
  if (!block) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    omvl::BlockDev dev(block);
    if (dev.size() == 0) return OMVL_E_NO_DEVICE;
    const omvl::FsKind target = omvl::KindOfTypeBits(newFsType);
    if (target == omvl::FsKind::Unknown) return OMVL_E_NOT_SUPPORTED;
    const omvl::Recognition found = omvl::Recognise(dev);
    if (!found.driver || !found.driver->Mount)
      return found.status ? found.status : OMVL_E_UNKNOWN_FS;
    std::unique_ptr<omvl::FsVolume> volume;
    if (uint32_t rc = found.driver->Mount(dev, true, &volume)) return rc;
    omvl::Trace("omvl: convert: %s into %s, clusters of %u bytes\n", omvl::KindName(found.kind),
                omvl::KindName(target), clusterSize);
    omvl::Progress progress{msg};
    uint32_t rc = volume->Convert(target, clusterSize, &progress);
    if (!rc) rc = volume->Flush();
    return rc;
  });
}

}  // namespace OMVL
