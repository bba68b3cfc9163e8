// SPDX-License-Identifier: GPL-2.0-or-later
// The disk of the file-system conversion tests: a FAT16 volume of 2 KiB
// clusters holding files in folders (mkfs.fat, mtools), read back with
// the merge tests' helpers (mtools, fsck.fat).
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace vxconvert {

using vxscan::Sh;

inline constexpr uint64_t kStart = 2048, kSectors = 98304;  // 48 MiB

inline std::map<std::string, std::string> Files() {
  return {{"/README.TXT", "a file at the volume's front\n"},
          {"/big.bin", vxmerge::Pattern(700000, 1)},
          {"/Docs/a long name for a note.txt", vxmerge::Pattern(5000, 2)},
          {"/Docs/sub/deep.bin", vxmerge::Pattern(123457, 3)},
          {"/Docs/sub/empty.txt", ""}};
}

// A 64 MiB disk (MBR, or GPT with gpt) with a FAT16 volume of 2 KiB
// clusters at kStart holding Files(); "" or what went wrong.
inline std::string MakeFat16Disk(const std::string& image, bool gpt) {
  int st = 0;
  std::string out;
  const std::string a = std::to_string(kStart);
  if (gpt) {
    out = Sh("rm -f '" + image + "' && truncate -s 64M '" + image + "' && sgdisk -n 1:" + a + ":" +
                 std::to_string(kStart + kSectors - 1) + " -t 1:0700 '" + image + "'",
             &st);
  } else {
    out = Sh("rm -f '" + image + "' && truncate -s 64M '" + image + "' && printf 'label: dos\\n" +
                 "start=" + a + ", size=" + std::to_string(kSectors) +
                 ", type=6\\n' | sfdisk -q --no-reread --no-tell-kernel '" + image + "'",
             &st);
  }
  if (st != 0) return out;
  out = Sh("mkfs.fat -F 16 -s 4 -n OLDFAT --offset " + a + " '" + image + "' " +
               std::to_string(kSectors / 2),
           &st);
  if (st != 0) return out;
  vxtest::TempDir files;
  std::filesystem::create_directories(files.path() + "/Docs/sub");
  for (const auto& [path, data] : Files())
    if (!vxtest::WriteFileBytes(files.path() + path, data)) return "cannot write " + path;
  out = Sh(vxmerge::Mtools() + "mcopy -s -i " + vxmerge::At(image, kStart) + " '" + files.path() +
               "/README.TXT' '" + files.path() + "/big.bin' '" + files.path() + "/Docs' ::/",
           &st);
  return st == 0 ? "" : out;
}

// The volume's boot sector: whether it says FAT32 (no 16-bit FAT
// length), and whether it carries the mark of a conversion cut short.
inline std::vector<uint8_t> BootSector(const std::string& image) {
  std::vector<uint8_t> boot(512);
  std::ifstream in(image, std::ios::binary);
  in.seekg(std::streamoff(kStart * 512));
  if (!in.read(reinterpret_cast<char*>(boot.data()), std::streamsize(boot.size()))) return {};
  return boot;
}
inline bool SaysFat32(const std::vector<uint8_t>& boot) {
  return boot.size() == 512 && boot[22] == 0 && boot[23] == 0;
}
inline bool Marked(const std::vector<uint8_t>& boot) {
  return boot.size() == 512 && std::string(boot.begin() + 3, boot.begin() + 11) == "RESIZING";
}

}  // namespace vxconvert
