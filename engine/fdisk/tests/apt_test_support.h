// SPDX-License-Identifier: GPL-2.0-or-later
// Apple partition map images made and judged by parted.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fdisk_test_support.h"

namespace fdisktest {

// One line of `parted -m unit s print free`: a map entry or a free area.
struct PartedEntry {
  uint32_t number = 0;
  uint64_t first = 0;  // sectors
  uint64_t last = 0;   // inclusive
  bool free = false;
  std::string name;
  bool operator==(const PartedEntry& o) const {
    return number == o.number && first == o.first && last == o.last && free == o.free &&
           name == o.name;
  }
};

inline std::ostream& operator<<(std::ostream& os, const PartedEntry& e) {
  return os << e.number << ":" << e.first << "-" << e.last << (e.free ? " free" : " ") << e.name;
}

// The map as parted reads it; *label receives the table kind ("mac").
inline std::vector<PartedEntry> PartedPrint(const std::string& image, std::string* label = nullptr,
                                            int* status = nullptr) {
  const RunResult r = Shell("parted -s -m '" + image + "' unit s print free 2>/dev/null");
  if (status) *status = r.status;
  std::vector<PartedEntry> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == ';') line.pop_back();
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string field;
    while (std::getline(ls, field, ':')) f.push_back(field);
    if (f.size() >= 6 && line.rfind(image, 0) == 0) {
      if (label) *label = f[5];
      continue;
    }
    if (f.size() < 4 || f[0].empty() || !isdigit(static_cast<unsigned char>(f[0][0]))) continue;
    PartedEntry e;
    e.number = static_cast<uint32_t>(std::stoul(f[0]));
    e.first = std::stoull(f[1]);
    e.last = std::stoull(f[2]);
    e.free = f.size() >= 5 && f[4] == "free";
    if (!e.free && f.size() >= 6) e.name = f[5];
    out.push_back(e);
  }
  return out;
}

// The used entries only.
inline std::vector<PartedEntry> PartedUsed(const std::string& image) {
  std::vector<PartedEntry> used;
  for (const auto& e : PartedPrint(image))
    if (!e.free) used.push_back(e);
  return used;
}

// A 64 MiB image labelled by parted with the given mkpart commands.
inline bool MakeMacImage(const std::string& path, const std::string& mkparts,
                         uint64_t bytes = 64ull << 20) {
  if (!MakeImage(path, bytes)) return false;
  return Shell("parted -s '" + path + "' mklabel mac " + mkparts + " 2>/dev/null").status == 0;
}

}  // namespace fdisktest
