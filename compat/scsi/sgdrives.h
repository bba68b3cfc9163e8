// SPDX-License-Identifier: GPL-2.0-or-later
// Which optical drives the machine has: the SCSI generic nodes (/dev/sgN)
// whose peripheral device type, as the kernel reports it in sysfs, is a
// CD/DVD device. Drive k is the k-th such node in node-number order, so the
// numbering is stable while no drive comes or goes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace compat::scsi {

// Peripheral device type of a CD/DVD (multi-media) device.
inline constexpr uint8_t kTypeOptical = 5;

// Node numbers N of <sysRoot>/class/scsi_generic/sgN whose device/type file
// holds `type`, ascending. At most `capacity` numbers are stored; the
// result is how many there are. 0 when the folder cannot be read.
size_t ListGenericNodes(const std::string& sysRoot, uint8_t type, uint32_t* numbers,
                        size_t capacity);

// The node of the index-th optical drive under the given roots
// ("<devRoot>/sgN"), or an empty text when there are not that many.
std::string OpticalDrivePath(const std::string& sysRoot, const std::string& devRoot,
                             uint32_t index);

// Opens the index-th optical drive of the machine for commands. Returns 0
// and the descriptor (close-on-exec), 2 (ENOENT) when there is no such
// drive, or the errno of the failed open. Only character devices are
// accepted. While VANTRYX_DISKS names the disks explicitly, the machine
// has no optical drive.
int OpenOpticalDrive(uint32_t index, int* fd);

}  // namespace compat::scsi
