// SPDX-License-Identifier: GPL-2.0-or-later
// Control codes of a whole-disk block device. A block answers the codes it
// does not know with OMVL_E_NOT_SUPPORTED.
#pragma once
#include <cstdint>

namespace FDISK {

enum DISKRW_IOCONTROL : uint32_t {
  DISKRW_IOCTL_NEW_DISK_ID = 512,        // out: 16 random bytes, a version-4 identifier
  DISKRW_IOCTL_DISK_INFORMATION = 513,   // out: DISK_INFORMATION
  DISKRW_IOCTL_GET_LAYOUT = 514,         // out: the system's MBR view
  DISKRW_IOCTL_SET_LAYOUT = 515,         // in: an MBR view for the system to write
  DISKRW_IOCTL_GET_LAYOUT_EX = 516,      // out: the system's style-independent view
  DISKRW_IOCTL_SET_LAYOUT_EX = 517,      // in: a layout for the system to write
  DISKRW_IOCTL_GROW_PARTITION = 518,     // in: partition number and bytes to add
  DISKRW_IOCTL_REREAD_PARTITIONS = 519,  // ask the system to re-read the table
  DISKRW_IOCTL_DISK_PARAMETERS = 520,    // out: the disk parameter record
};

}  // namespace FDISK
