// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/fsmountable.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace compat::volumes {
namespace {

// Pairs one kernel name with one hint; a name with several hints takes several rows.
struct KernelFs {
  const char* name;  // as the kernel lists it
  const char* hint;
};

// Both sides repeat: "vfat" has three rows, and "ext2", "ext3" and "ext4" all give "Linux".
const KernelFs kKnown[] = {
    {"vfat", "DOS_FAT_12"},
    {"vfat", "DOS_FAT_16"},
    {"vfat", "DOS_FAT_32"},
    {"msdos", "msdos"},
    {"umsdos", "umsdos"},
    {"hpfs", "HPFS"},
    {"ntfs", "Windows_NTFS"},
    {"ntfs3", "Windows_NTFS"},
    {"ext2", "Linux"},
    {"ext3", "Linux"},
    {"ext4", "Linux"},
    {"reiserfs", "reiserfs"},
    {"bfs", "bfs"},
    {"cramfs", "cramfs"},
    {"minix", "minix"},
    {"freevxfs", "vxfs"},
    {"romfs", "romfs"},
    {"qnx4", "qnx4"},
    {"iso9660", "CD_ROM_Mode_1"},
    {"jfs", "jfs"},
    {"hfsplus", "Apple_HFS"},
};

}  // namespace

std::vector<std::string> MountableContentHints(const std::string& procFilesystems) {
  std::vector<std::string> hints;
  std::istringstream in(procFilesystems);
  for (std::string line; std::getline(in, line);) {
    // "nodev\tproc" for file systems without a device, "\text4" otherwise.
    std::istringstream words(line);
    // Splitting on blanks drops the leading tab, so "\text4" gives first "ext4" and an empty
    // second, while "nodev\tproc" fills both.
    std::string first, second;
    words >> first >> second;
    if (first == "nodev" || first.empty() || !second.empty()) continue;
    // The scan goes on after a match so that "vfat" yields its three FAT hints. A name not in the
    // table adds nothing.
    for (const KernelFs& k : kKnown)
      if (first == k.name) hints.push_back(k.hint);
  }
  return hints;
}

std::vector<std::string> SystemMountableContentHints() {
  std::ifstream in("/proc/filesystems");
  if (!in) return {};
  // Read whole, because the parser works on text and can so be given any list.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return MountableContentHints(text);
}

}  // namespace compat::volumes
