// SPDX-License-Identifier: GPL-2.0-or-later
// Which whole disks the engine may see.
//
// The list comes from VANTRYX_DISKS when it is set (paths separated by ':',
// kept in that order; a path with nothing at it is left out), else from the kernel's list of block
// devices, where loop, RAM and optical devices are left out: the engine only moves the boundary of
// real hard disks, and a test must never reach the machine's own disks by accident, so tests always
// set the variable.
#pragma once
#include <string>
#include <vector>

namespace compat::disks {

// The environment variable that names the disks explicitly.
inline constexpr const char* kDisksEnv = "VANTRYX_DISKS";
// A folder that stands for /sys/block when the kernel's list is taken, so
// that a test sees that path without the machine's own disks.
inline constexpr const char* kSysBlockEnv = "VANTRYX_SYS_BLOCK";

// Paths of the whole disks, in table order. False when the kernel's list
// cannot be read (the variable, when set, never fails).
bool ListWholeDisks(std::vector<std::string>* paths);

// Splits the variable's text; empty items are skipped.
std::vector<std::string> SplitDiskList(const std::string& text);

// The whole disks named by a sysfs "block" folder (normally /sys/block), as
// "/dev/<name>", sorted so that sdb comes before sdaa and nvme0n2 before
// nvme0n10. False when the folder cannot be read.
bool ListSysBlockDisks(const std::string& sysBlockDir, std::vector<std::string>* paths);

}  // namespace compat::disks
