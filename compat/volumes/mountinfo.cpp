// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/mountinfo.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace compat::volumes {
namespace {

// Takes a whole field from 0 to 4294967295; empty text, trailing characters or a larger value fail
// and leave *value alone.
bool ParseNumber(const std::string& s, uint32_t* value) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Splitting on blanks works because the kernel writes a blank inside a name as an escape, so names
// must be unescaped after this step, not before.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

std::vector<std::string> SplitOptions(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    // Empty items are dropped: "rw,,size=5" gives "rw" and "size=5".
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

struct FlagName {
  const char* name;
  unsigned long flag;
};

// Options of a mount that are flags of the mount call, not file-system
// data.
const FlagName kMountFlags[] = {
    {"ro", MS_RDONLY},
    {"nosuid", MS_NOSUID},
    {"nodev", MS_NODEV},
    {"noexec", MS_NOEXEC},
    {"noatime", MS_NOATIME},
    {"nodiratime", MS_NODIRATIME},
    {"relatime", MS_RELATIME},
    {"strictatime", MS_STRICTATIME},
#ifdef MS_NOSYMFOLLOW
    {"nosymfollow", MS_NOSYMFOLLOW},
#endif
};

// Options of the file system that the kernel takes as flags.
const FlagName kSuperFlags[] = {
    {"ro", MS_RDONLY},         {"sync", MS_SYNCHRONOUS}, {"dirsync", MS_DIRSYNC},
    {"lazytime", MS_LAZYTIME}, {"mand", MS_MANDLOCK},
};

// Names must match exactly. An unknown one leaves *flag unchanged, so the result has to be checked
// before the flag is used.
bool LookUpFlag(const FlagName* table, size_t n, const std::string& name, unsigned long* flag) {
  for (size_t i = 0; i < n; ++i) {
    if (name == table[i].name) {
      *flag = table[i].flag;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // The first digit stops at 3 so the value fits a byte: "\040" is 0*64 + 4*8 + 0 = 32, a
      // blank. Anything else after a backslash is copied as it stands.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool ParseMountInfoLine(const std::string& line, MountEntry* entry) {
  const std::vector<std::string> f = SplitFields(line);
  // id parent major:minor root mountpoint options [optional...] - type source super
  if (f.size() < 10) return false;
  // The optional fields vary in number, so the "-" is searched for from the first place it can
  // stand. In "36 25 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" it is field 7, which puts the
  // type at 8, the source at 9 and the super options at 10.
  size_t sep = 6;
  while (sep < f.size() && f[sep] != "-") ++sep;
  if (sep + 2 >= f.size()) return false;

  // Filled in a local copy, so a line that fails half-way leaves the caller's entry untouched.
  MountEntry e;
  if (!ParseNumber(f[0], &e.id) || !ParseNumber(f[1], &e.parent)) return false;
  const size_t colon = f[2].find(':');
  uint32_t major = 0, minor = 0;
  if (colon == std::string::npos || !ParseNumber(f[2].substr(0, colon), &major) ||
      !ParseNumber(f[2].substr(colon + 1), &minor))
    return false;
  e.dev = makedev(major, minor);
  e.root = UnescapeMountField(f[3]);
  e.mountPoint = UnescapeMountField(f[4]);
  e.mountOptions = f[5];
  e.fsType = UnescapeMountField(f[sep + 1]);
  e.source = UnescapeMountField(f[sep + 2]);
  e.superOptions = sep + 3 < f.size() ? f[sep + 3] : std::string();
  *entry = e;
  return true;
}

std::vector<MountEntry> ReadMountInfo(const std::string& path) {
  std::vector<MountEntry> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    MountEntry e;
    // Lines that do not parse are skipped and the rest keep the file's order. An unreadable file
    // gives an empty list.
    if (ParseMountInfoLine(line, &e)) out.push_back(e);
  }
  return out;
}

bool MountIsOnDevice(const MountEntry& entry, dev_t rdev) {
  // Some file systems, such as btrfs, report a device number of their own, so a mismatch here is
  // not final and the source is examined too.
  if (entry.dev == rdev) return true;
  // A source such as "tmpfs" is only a label; without this test it would be looked up relative to
  // the current folder.
  if (entry.source.empty() || entry.source[0] != '/') return false;
  struct stat st {};
  return stat(entry.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev;
}

// Splits an entry into the flags and data for mount(2). Mount options "rw,nosuid" with super
// options "ro,errors=continue" give MS_NOSUID | MS_RDONLY and the data "errors=continue".
void MountArguments(const MountEntry& entry, unsigned long* flags, std::string* data) {
  *flags = 0;
  data->clear();
  unsigned long flag = 0;
  for (const std::string& o : SplitOptions(entry.mountOptions)) {
    // Names outside the table, such as "rw", are dropped here, whereas unknown super options below
    // go into the data.
    if (LookUpFlag(kMountFlags, std::size(kMountFlags), o, &flag)) *flags |= flag;
  }
  for (const std::string& o : SplitOptions(entry.superOptions)) {
    // "rw" is merely the absence of MS_RDONLY, so it must not reach the file system as data.
    if (o == "rw") continue;
    if (LookUpFlag(kSuperFlags, std::size(kSuperFlags), o, &flag)) {
      *flags |= flag;
      continue;
    }
    if (!data->empty()) *data += ',';
    *data += o;
  }
}

}  // namespace compat::volumes
