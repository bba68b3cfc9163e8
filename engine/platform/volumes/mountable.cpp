// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/volumes/mountable.h"

#include <iterator>
#include <new>

#include "compat/volumes/fsmountable.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"

// Answers by number whether the system can mount a file system. InitFSMountable collects the
// system's content hints in a set, IsFSMountable looks up the hint of its index there, and
// CloseFSMountable frees the set, after which the answer is 0.
std::set<std::string>* fsMountable = nullptr;

// The position is the file-system number, so entries must keep their order; numbers 4 and 22 share
// "Windows_NTFS" and so get the same answer.
const char* const kFsContentHints[24] = {
    "DOS_FAT_16", "DOS_FAT_12",    "DOS_FAT_32", "HPFS",          "Windows_NTFS", "Linux",
    "swap",       "swap",          "Linux",      "reiserfs",      "bfs",          "cramfs",
    "minix",      "umsdos",        "msdos",      "CD_ROM_Mode_1", "vxfs",         "romfs",
    "qnx4",       "CD_ROM_Mode_1", "jfs",        "omvl",          "Windows_NTFS", "Apple_HFS",
};

void InitFSMountable() {
  _BIOTrace("InitFSMountable\n");
  if (!fsMountable) fsMountable = new (std::nothrow) std::set<std::string>;
  if (!fsMountable) return;
  for (const std::string& hint : compat::volumes::SystemMountableContentHints())
    fsMountable->insert(hint);
}

int IsFSMountable(uint32_t index) {
  if (index >= std::size(kFsContentHints)) {
    _BIOTrace(" \"---\"\n");
    return 0;
  }
  // The look-up makes a string: without memory the answer is "no".
  return Guarded(0, 0,
                 [&] { return fsMountable && fsMountable->count(kFsContentHints[index]) ? 1 : 0; });
}

void CloseFSMountable() {
  _BIOTrace("CloseFSMountable(%ld)\n", 1457L);
  delete fsMountable;
  // Null again, so that a later InitFSMountable builds a new set.
  fsMountable = nullptr;
}
