// SPDX-License-Identifier: GPL-2.0-or-later
// The disk of the hidden backup partition's tests: an MBR disk of 96 MiB
// with a FAT32 partition holding one file of random bytes, and behind it
// (to the disk's last sector) the hidden backup partition, type bc.
#pragma once
#include <string>

#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/command.h"

namespace vxbk {

constexpr uint64_t kDataStart = 2048, kDataSectors = 81920;
constexpr uint64_t kBkStart = 83968, kBkSectors = 112640;
// The data partition grown over the hidden one's place.
constexpr uint64_t kGrownSectors = kBkStart + kBkSectors - kDataStart;

inline std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

// Makes the disk at `image` with the file of random bytes at `file`
// (made once, so that every fresh disk holds the same); "" or what failed.
inline std::string MakeDisk(const std::string& image, const std::string& file, bool withBk) {
  std::string table = "start=" + std::to_string(kDataStart) +
                      ", size=" + std::to_string(kDataSectors) + ", type=c\\n";
  if (withBk)
    table += "start=" + std::to_string(kBkStart) + ", size=" + std::to_string(kBkSectors) +
             ", type=bc\\n";
  int st = 0;
  const std::string out = vxscan::Sh(
      "truncate -s 96M " + Q(image) + " && printf 'label: dos\\n" + table +
          "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image) +
          " && mkfs.fat -F32 -s 1 -n DATA --offset " + std::to_string(kDataStart) + " " + Q(image) +
          " " + std::to_string(kDataSectors / 2) + " >/dev/null && { [ -f " + Q(file) +
          " ] || head -c 300000 /dev/urandom > " + Q(file) + "; } && mcopy -i " + Q(image) + "@@" +
          std::to_string(kDataStart * 512) + " " + Q(file) + " ::/f.bin",
      &st);
  return st == 0 ? "" : out;
}

// The file's digest as mtools reads it from the data volume.
inline std::string FileDigest(const std::string& image) {
  return vxscan::Sh("mtype -i " + Q(image) + "@@" + std::to_string(kDataStart * 512) +
                    " ::/f.bin | sha256sum");
}

// fsck.fat -n over the data partition as long as the table says; its exit
// status, the text in *text.
inline int FsckData(const std::string& image, const std::string& scratch, uint64_t sectors,
                    std::string* text) {
  vxscan::Sh("dd if=" + Q(image) + " of=" + Q(scratch) +
             " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(kDataStart * 512) +
             " count=" + std::to_string(sectors * 512) + " status=none");
  int st = 0;
  *text = vxscan::Sh("fsck.fat -n " + Q(scratch) + " 2>&1", &st);
  return st;
}

}  // namespace vxbk
