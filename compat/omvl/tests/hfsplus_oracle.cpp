// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/tests/hfsplus_oracle.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "compat/omvl/tests/hfsplus_testutil.h"

namespace hfstest {

// Runs command-line forensic readers on an image and turns their text into values a test can
// compare with what the driver reports. Sleuth gathers block counts, the volume name and a
// path-to-inode map, and IcatText takes an inode from that map to fetch the contents. The calls
// share no state, and a view's ok stays false when a needed command or label fails. The tools read
// at offset 0, so a partition has to be copied into a file of its own first.
bool HaveOracles() {
  return omvltest::HaveTool("fsstat") && omvltest::HaveTool("grub-fstest") &&
         omvltest::HaveTool("7zz");
}

static uint64_t NumberAfter(const std::string& text, const std::string& label) {
  // Callers test for UINT64_MAX as the sign of a missing label. The number must follow the label
  // directly; stoull stops at the first character after it.
  const size_t at = text.find(label);
  if (at == std::string::npos) return UINT64_MAX;
  return std::stoull(text.substr(at + label.size()));
}

SleuthView SleuthCounts(const std::string& image) {
  SleuthView v;
  const std::string q = omvltest::Quote(image);
  int st = 0;
  const std::string fs = Out("fsstat -o 0 " + q, &st);
  if (st != 0) return v;
  const uint64_t last = NumberAfter(fs, "Block Range: 0 - ");
  v.free = NumberAfter(fs, "Number of Free Blocks: ");
  if (last == UINT64_MAX || v.free == UINT64_MAX) return v;
  // The range is inclusive: "Block Range: 0 - 4095" means 4096 blocks.
  v.total = last + 1;
  // The pipe's status is grep's, which is 1 for a count of zero, so st tells nothing about blkls
  // here.
  const std::string bl = Out("blkls -l -a -o 0 " + q + " | grep -c '|a$'", &st);
  v.allocated = std::stoull(bl.empty() ? "0" : bl);
  v.ok = true;
  return v;
}

bool SleuthRecover(const std::string& image, const std::string& folder,
                   std::map<std::string, std::string>* files) {
  std::error_code ec;
  // Files left by an earlier run would otherwise be read back as recovered ones.
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  int st = 0;
  Out("tsk_recover -a -o 0 " + omvltest::Quote(image) + " " + omvltest::Quote(folder), &st);
  if (st != 0) return false;
  files->clear();
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (!e.is_regular_file()) continue;
    // Keys get a leading slash, as in "/docs/x"; the keys Sleuth makes have none.
    std::ifstream in(e.path(), std::ios::binary);
    (*files)["/" + std::filesystem::relative(e.path(), folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return !ec;
}

SleuthView Sleuth(const std::string& image) {
  SleuthView v;
  const std::string q = omvltest::Quote(image);
  int st = 0;
  const std::string fs = Out("fsstat -o 0 " + q, &st);
  if (st != 0) return v;
  const uint64_t last = NumberAfter(fs, "Block Range: 0 - ");
  v.free = NumberAfter(fs, "Number of Free Blocks: ");
  if (last == UINT64_MAX || v.free == UINT64_MAX) return v;
  v.total = last + 1;
  const size_t vn = fs.find("Volume Name: ");
  if (vn != std::string::npos) v.volumeName = fs.substr(vn + 13, fs.find('\n', vn) - vn - 13);
  const std::string bl = Out("blkls -l -a -o 0 " + q + " | grep -c '|a$'", &st);
  v.allocated = std::stoull(bl.empty() ? "0" : bl);
  const std::string fl = Out("fls -r -p -o 0 " + q, &st);
  if (st != 0) return v;
  std::istringstream in(fl);
  for (std::string line; std::getline(in, line);) {
    // "r/r 21:\tpath" or "d/d 19:\tpath"
    const size_t sp = line.find(' '), colon = line.find(":\t");
    if (sp == std::string::npos || colon == std::string::npos) continue;
    const bool dir = line[0] == 'd';
    std::string path = line.substr(colon + 2);
    if (dir) path += "/";
    // stoull stops at the colon: "r/r 21:\tdocs/large" stores 21 under "docs/large".
    v.files[path] = std::stoull(line.substr(sp + 1));
  }
  v.ok = true;
  return v;
}

std::string IcatText(const std::string& image, uint64_t inode) {
  return Out("icat -o 0 " + omvltest::Quote(image) + " " + std::to_string(inode));
}

}  // namespace hfstest
