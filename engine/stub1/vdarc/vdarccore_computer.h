// SPDX-License-Identifier: GPL-2.0-or-later
// A private computer model over a chosen set of disks: the copy between
// real and container disks works on the disks of its pair alone, apart
// from the manager's own model.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CComputer;
class CDisk;
class CStubMan;
namespace FDISK {
class IFDiskManager;
}  // namespace FDISK

namespace VD_ArcCore {

// A new partition-table manager and computer over exactly these disks'
// blocks (null entries are skipped). The caller owns both whatever the
// result: it deletes the computer first and then releases the manager;
// either may be null.
JRV_STATUS VD_ArcCore_MapDisksToComp(CStubMan* man, CDisk** disks, uint32_t count,
                                     FDISK::IFDiskManager** manager, CComputer** computer);

}  // namespace VD_ArcCore
