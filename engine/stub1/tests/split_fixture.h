// SPDX-License-Identifier: GPL-2.0-or-later
// The disk of the split tests: one FAT16 volume holding files that stay
// and a folder that moves, with the outside tools' reading of it from the
// merge tests (mtools, fsck.fat, sfdisk, sgdisk).
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace vxsplit {

using vxscan::Sh;

// The partition, the part it keeps and the new one; the part kept ends
// where the disk's grid ends a cylinder (2 MiB on this disk), so the split
// keeps the length asked.
inline constexpr uint64_t kStart = 2048, kWhole = 65536, kKeeps = 34816;
inline constexpr uint64_t kNewStart = kStart + kKeeps, kNewSize = kWhole - kKeeps;
// The moving list of the requests: the folder "/Docs".
inline constexpr char kMoving[] = "/Docs\0";
inline const std::string kMovingList(kMoving, sizeof kMoving);

inline std::map<std::string, std::string> Files() {
  return {{"/KEEP.TXT", "stays in the first part\n"},
          {"/C.BIN", vxmerge::Pattern(90000, 5)},
          {"/Docs/a.txt", "moves to the new volume\n"},
          {"/Docs/sub/b.bin", vxmerge::Pattern(250000, 7)}};
}

inline bool Moves(const std::string& path) { return path.rfind("/Docs/", 0) == 0; }

// A 64 MiB disk (MBR, or GPT with gpt) with the volume at kStart; with
// raw, a partition without a file system behind it. "" or what went wrong.
inline std::string MakeSplitDisk(const std::string& image, bool gpt, bool raw = false) {
  int st = 0;
  std::string out;
  const std::string a = std::to_string(kStart), n = std::to_string(kWhole);
  const uint64_t rawAt = kStart + kWhole;
  if (gpt) {
    out = Sh("rm -f '" + image + "' && truncate -s 64M '" + image + "' && sgdisk -n 1:" + a + ":" +
                 std::to_string(kStart + kWhole - 1) + " -t 1:0700 " +
                 (raw ? "-n 2:" + std::to_string(rawAt) + ":+16M -t 2:8300 " : std::string()) +
                 "'" + image + "'",
             &st);
  } else {
    out = Sh(
        "rm -f '" + image + "' && truncate -s 64M '" + image + "' && printf 'label: dos\\n" +
            "start=" + a + ", size=" + n + ", type=6\\n" +
            (raw ? "start=" + std::to_string(rawAt) + ", size=32768, type=83\\n" : std::string()) +
            "' | sfdisk -q --no-reread --no-tell-kernel '" + image + "'",
        &st);
  }
  if (st != 0) return out;
  out =
      Sh("mkfs.fat -F 16 -n WHOLE --offset " + a + " '" + image + "' " + std::to_string(kWhole / 2),
         &st);
  if (st != 0) return out;
  vxtest::TempDir files;
  std::filesystem::create_directories(files.path() + "/Docs/sub");
  for (const auto& [path, data] : Files())
    if (!vxtest::WriteFileBytes(files.path() + path, data)) return "cannot write " + path;
  out = Sh(vxmerge::Mtools() + "mcopy -s -i " + vxmerge::At(image, kStart) + " '" + files.path() +
               "/KEEP.TXT' '" + files.path() + "/C.BIN' '" + files.path() + "/Docs' ::/",
           &st);
  return st == 0 ? "" : out;
}

}  // namespace vxsplit
