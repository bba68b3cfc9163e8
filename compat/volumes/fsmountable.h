// SPDX-License-Identifier: GPL-2.0-or-later
// Which kinds of volume this system can mount: the block file systems
// that the kernel knows (/proc/filesystems), named by the content hints
// that partition types carry.
#pragma once
#include <string>
#include <vector>

namespace compat::volumes {

// The content hints of the file systems listed in a /proc/filesystems
// text (file systems without a device are left out), unsorted, possibly
// repeated.
std::vector<std::string> MountableContentHints(const std::string& procFilesystems);

// The same for this system; empty when the list cannot be read.
std::vector<std::string> SystemMountableContentHints();

}  // namespace compat::volumes
