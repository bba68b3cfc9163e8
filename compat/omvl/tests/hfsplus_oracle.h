// SPDX-License-Identifier: GPL-2.0-or-later
// What the outside HFS+ readers say about an image: sleuthkit's counts,
// file list and contents, GRUB's reader and 7-Zip's listing.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace hfstest {

struct SleuthView {
  bool ok = false;
  uint64_t total = 0, free = 0, allocated = 0;  // blocks; allocated from blkls
  std::string volumeName;
  std::map<std::string, uint64_t> files;  // path -> inode (folders end in '/')
};

bool HaveOracles();
// fsstat, blkls and fls -r of the volume at byte offset 0 of the image.
SleuthView Sleuth(const std::string& image);
std::string IcatText(const std::string& image, uint64_t inode);
// Only fsstat and blkls: the block counts (files stays empty).
SleuthView SleuthCounts(const std::string& image);
// Every allocated file as sleuthkit's tsk_recover extracts it into
// `folder` (one run for the whole volume): path -> contents.
bool SleuthRecover(const std::string& image, const std::string& folder,
                   std::map<std::string, std::string>* files);

}  // namespace hfstest
