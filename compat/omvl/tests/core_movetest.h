// SPDX-License-Identifier: GPL-2.0-or-later
// Disks for the move tests: a host file with a volume made by the file
// system's own tools at some offset, a pattern everywhere else, and the
// checks that a moved volume is whole at its new place.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/tests/testutil.h"

namespace movetest {

struct MoveDisk {
  omvltest::TempDir dir;
  std::string fs;      // "fat12", "fat16", "fat32", "ntfs", "exfat"
  std::string disk;    // the disk file
  std::string volume;  // the volume as made, for comparisons
  uint64_t start = 0, bytes = 0, diskBytes = 0;
  std::vector<std::pair<std::string, std::string>> files;  // name in the volume, local copy
  std::set<uint64_t> judged;  // hashes of the images the tools found sound

  // Makes the volume (with its files) and the disk around it. Empty on
  // success, else what failed.
  std::string Build(const std::string& kind, uint64_t volumeBytes, uint64_t startByte,
                    uint64_t total);
  // The volume's bytes `shift` bytes away from where it was built, into a
  // file of its own.
  std::string Extract(int64_t shift);
  // Checks the volume in `image` (moved by `shift`): the tool's check is
  // clean, every file reads back, and the recorded position followed.
  // Empty when all is well. The outside tools judge each distinct content
  // once: a restart test ends with the same bytes after most of its cuts,
  // and the tools would only say the same again.
  std::string Verify(const std::string& image, int64_t shift);
  // Whether the image equals the volume as built, apart from the
  // position fields that a move corrects.
  bool SameAsBuilt(const std::string& image);
  // Hash of everything of the disk outside [lo, hi).
  uint64_t HashOutside(uint64_t lo, uint64_t hi);

 private:
  // Kept between calls: a restart test compares the volume after each of
  // its cuts, and fresh buffers of tens of MiB cost a fill and a page
  // fault per page every time.
  std::vector<uint8_t> built_;    // the volume as made, read once
  std::vector<uint8_t> scratch_;  // the volume as it is now
};

}  // namespace movetest
