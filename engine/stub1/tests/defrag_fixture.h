// SPDX-License-Identifier: GPL-2.0-or-later
// The disk of the defragmentation tests: an MBR disk with one FAT16
// partition that mtools fragmented as years of use do (files written,
// every other one deleted, larger ones written into the holes, folders
// grown after the files around them); and mshowfat's reading of where
// each file and folder lies.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace vxdefrag {

using vxscan::Sh;

inline constexpr uint64_t kStart = 2048, kSize = 32768;

// The runs of a file or folder as mshowfat lists them ("::/A.BIN <8-13>
// <20>"), with its first and last cluster.
struct Runs {
  int count = 0;
  uint64_t first = UINT64_MAX, last = 0;
};

inline std::map<std::string, Runs> ShowFat(const std::string& image,
                                           const std::vector<std::string>& paths) {
  std::string args;
  for (const std::string& p : paths) args += " '::" + p + "'";
  const std::string out =
      Sh(vxmerge::Mtools() + "mshowfat -i " + vxmerge::At(image, kStart) + args);
  std::map<std::string, Runs> all;
  for (size_t i = 0, j; i < out.size(); i = j + 1) {
    j = out.find('\n', i);
    if (j == std::string::npos) j = out.size();
    const std::string line = out.substr(i, j - i);
    const size_t groups = line.find(" <");
    if (line.rfind("::", 0) != 0 || groups == std::string::npos) continue;
    Runs& r = all[line.substr(2, groups - 2)];
    for (size_t at = line.find('<', groups); at != std::string::npos; at = line.find('<', at + 1)) {
      ++r.count;
      const size_t end = line.find('>', at);
      const std::string group = line.substr(at + 1, end - at - 1);
      const size_t dash = group.find('-');
      r.first = std::min<uint64_t>(r.first, std::stoull(group.substr(0, dash)));
      r.last = std::max<uint64_t>(
          r.last, std::stoull(dash == std::string::npos ? group : group.substr(dash + 1)));
    }
  }
  return all;
}

struct Fragmented {
  std::map<std::string, std::string> files;  // path to bytes
  std::vector<std::string> folders;
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths = folders;
    for (const auto& [path, data] : files) paths.push_back(path);
    return paths;
  }
};

// A 32 MiB disk with a FAT16 partition of 16 MiB at kStart, clusters of
// one sector; "" or what went wrong.
inline std::string MakeFragmented(const std::string& image, Fragmented* made) {
  int st = 0;
  std::string out = Sh("rm -f '" + image + "' && truncate -s 32M '" + image +
                           "' && printf 'label: dos\\nstart=" + std::to_string(kStart) +
                           ", size=" + std::to_string(kSize) +
                           ", type=6\\n' | sfdisk -q --no-reread --no-tell-kernel '" + image +
                           "' && mkfs.fat -F 16 -s 1 -n VXFRAG --offset " + std::to_string(kStart) +
                           " '" + image + "' " + std::to_string(kSize / 2) + " >/dev/null",
                       &st);
  if (st != 0) return out;
  vxtest::TempDir host;
  const std::string at = vxmerge::At(image, kStart);
  auto put = [&](const std::string& path, size_t size, uint32_t seed) {
    const std::string data = vxmerge::Pattern(size, seed);
    const std::string file = host.file("f" + std::to_string(seed));
    if (!vxtest::WriteFileBytes(file, data)) return false;
    out = Sh(vxmerge::Mtools() + "mcopy -i " + at + " '" + file + "' '::" + path + "'", &st);
    made->files[path] = data;
    return st == 0;
  };
  out = Sh(vxmerge::Mtools() + "mmd -i " + at + " ::/WORK ::/WORK/LOGS", &st);
  if (st != 0) return out;
  made->folders = {"/WORK", "/WORK/LOGS"};
  for (uint32_t i = 0; i < 20; ++i)
    if (!put("/S" + std::to_string(i) + ".BIN", 3000 + 200 * i, i + 1)) return out;
  for (uint32_t i = 0; i < 20; i += 2) {
    out = Sh(vxmerge::Mtools() + "mdel -i " + at + " '::/S" + std::to_string(i) + ".BIN'", &st);
    if (st != 0) return out;
    made->files.erase("/S" + std::to_string(i) + ".BIN");
  }
  if (!put("/WORK/REPORT.DOC", 30000, 100)) return out;
  if (!put("/WORK/LOGS/a long name.log", 15000, 101)) return out;
  for (uint32_t i = 0; i < 30; ++i)
    if (!put("/WORK/LOGS/L" + std::to_string(i) + ".TXT", 90, 200 + i)) return out;
  return "";
}

}  // namespace vxdefrag
