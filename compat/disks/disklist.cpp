// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/disks/disklist.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace compat::disks {
namespace {

bool HasPrefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// Compares names with their digit runs taken as numbers (nvme0n2 before
// nvme0n10).
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const std::string ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
      const size_t za = std::min(ra.find_first_not_of('0'), ra.size());
      const size_t zb = std::min(rb.find_first_not_of('0'), rb.size());
      if (ra.size() - za != rb.size() - zb) return ra.size() - za < rb.size() - zb;
      if (int c = ra.compare(za, std::string::npos, rb, zb, std::string::npos)) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// SCSI, virtio, IDE and Xen disks are lettered sda..sdz, sdaa..: the
// letters count in base 26, so sdz comes before sdaa.
std::string SortKey(const std::string& name) {
  for (const char* prefix : {"xvd", "sd", "vd", "hd"}) {
    if (!HasPrefix(name, prefix)) continue;
    const std::string letters = name.substr(std::char_traits<char>::length(prefix));
    if (letters.empty() || letters.size() > 6) return name;
    uint64_t n = 0;
    for (char c : letters) {
      if (c < 'a' || c > 'z') return name;
      n = n * 26 + static_cast<uint64_t>(c - 'a' + 1);
    }
    return prefix + std::to_string(n);
  }
  return name;
}

bool IsWantedBlockDevice(const std::string& dir, const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (const char* p : {"loop", "ram", "zram", "sr"})
    if (HasPrefix(name, p)) return false;
  // SCSI peripheral type 5 is a CD/DVD drive whatever its name.
  if (ReadFirstLine(dir + "/" + name + "/device/type") == "5") return false;
  return true;
}

}  // namespace

std::vector<std::string> SplitDiskList(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(':', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool ListSysBlockDisks(const std::string& sysBlockDir, std::vector<std::string>* paths) {
  paths->clear();
  DIR* d = opendir(sysBlockDir.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (IsWantedBlockDevice(sysBlockDir, name)) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
    return NaturalLess(SortKey(x), SortKey(y));
  });
  for (const auto& n : names) paths->push_back("/dev/" + n);
  return true;
}

bool ListWholeDisks(std::vector<std::string>* paths) {
  if (const char* env = std::getenv(kDisksEnv)) {
    // As the kernel's list names only disks that are there, a named path
    // with nothing at it (an image file not made yet, or removed) is left
    // out; the disk table would only try it in vain.
    paths->clear();
    for (std::string& p : SplitDiskList(env)) {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0 || errno != ENOENT) paths->push_back(std::move(p));
    }
    return true;
  }
  const char* sys = std::getenv(kSysBlockEnv);
  return ListSysBlockDisks(sys && *sys ? sys : "/sys/block", paths);
}

}  // namespace compat::disks
