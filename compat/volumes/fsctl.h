// SPDX-License-Identifier: GPL-2.0-or-later
// The file-system control call on a mounted volume's path: online resize
// of HFS+ and its progress, freeze and thaw.
#pragma once
#include <string>

namespace compat::volumes {

inline constexpr unsigned long kFsctlResize = 0x80086802;          // in: new size in bytes (u64)
inline constexpr unsigned long kFsctlResizeProgress = 0x40046801;  // out: percent done (u32)
inline constexpr unsigned long kFsctlFreeze = 53;
inline constexpr unsigned long kFsctlThaw = 54;

// Answers 0, or -1 with errno set. No Linux file system resizes a mounted
// HFS+ volume, so the resize and its progress answer ENOTSUP and change
// nothing; the engine then resizes the volume offline. Freeze and thaw act
// on the file system that holds path, except that the machine's root file
// system is never frozen (EPERM): it holds the system the engine runs on.
// Unknown requests answer EINVAL.
int fsctl(const char* path, unsigned long request, void* data, unsigned int options);

// True when path lies on the root file system of this process or of the
// machine's first process.
bool IsOnMachineRootFileSystem(const std::string& path);

}  // namespace compat::volumes
