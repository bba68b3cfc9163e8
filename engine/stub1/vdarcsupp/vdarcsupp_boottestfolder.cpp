// SPDX-License-Identifier: GPL-2.0-or-later
// The removal of an earlier boot test's folder (vdarcsupp_boottest.h).
// The folder lies beside an archive, where anyone may have put files or
// links: only the regular files a boot test writes go, every entry is
// looked at without following a link, and a folder goes only once it is
// empty.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/stub1/vdarcsupp/vdarcsupp_boottest.h"

namespace VD_ArcSupp {

namespace boottestfolder {

// The folders the configuration writers make inside a machine's folder.
constexpr const char* kWriterFolders[] = {"Virtual Machines", "Virtual Hard Disks", "Snapshots"};
// The configuration files of the machine "BootTest", by writer, and the
// index of an exported copy of the archive.
constexpr const char* kOwnExtensions[] = {".vmx", ".vmc", ".vbox", ".ovf", ".exp", ".qfi"};
constexpr const char* kContainerExtensions[] = {".vmdk", ".vhd", ".vhdx", ".qvhd"};
constexpr char kTemporarySuffix[] = ".tmp";
constexpr char kGuidConfigExtension[] = ".xml";

bool EndsWith(const std::string& name, const char* tail) {
  const size_t n = std::strlen(tail);
  return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, tail) == 0;
}

// "name" or "name.tmp", the latter what a save that stopped half-way left.
std::string WithoutTemporary(const std::string& name) {
  return EndsWith(name, kTemporarySuffix)
             ? name.substr(0, name.size() - (sizeof kTemporarySuffix - 1))
             : name;
}

// "hdd-<n>" and whatever a container format keeps beside it.
bool IsTestDrive(const std::string& name) {
  if (name.size() < 5 || strncasecmp(name.c_str(), "hdd-", 4) != 0 ||
      !std::isdigit(static_cast<unsigned char>(name[4])))
    return false;
  for (const char* extension : kContainerExtensions)
    if (EndsWith(name, extension)) return true;
  return false;
}

bool IsOwnConfig(const std::string& name) {
  const std::string base = kVDBootTestName;
  for (const char* extension : kOwnExtensions)
    if (strcasecmp(name.c_str(), (base + extension).c_str()) == 0) return true;
  return false;
}

// A configuration a writer names after the machine's identifier.
bool IsGuidConfig(const std::string& name) {
  constexpr size_t kGuidText = 36;
  if (name.size() != kGuidText + sizeof kGuidConfigExtension - 1 ||
      !EndsWith(name, kGuidConfigExtension))
    return false;
  for (size_t i = 0; i < kGuidText; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const auto c = static_cast<unsigned char>(name[i]);
    if (dash ? c != '-' : !std::isxdigit(c)) return false;
  }
  return true;
}

bool IsWriterFolder(const std::string& name) {
  for (const char* folder : kWriterFolders)
    if (name == folder) return true;
  return false;
}

struct Entry {
  std::string name;
  mode_t mode;
};

// The entries of an open folder, as they are (links not followed).
std::vector<Entry> List(int folder) {
  std::vector<Entry> out;
  const int listing = dup(folder);
  if (listing < 0) return out;
  DIR* dir = fdopendir(listing);
  if (!dir) {
    close(listing);
    return out;
  }
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({name, st.st_mode});
  }
  closedir(dir);
  return out;
}

int OpenFolderAt(int parent, const char* name) {
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A writer's folder: its configurations by identifier, then itself when
// empty.
void RemoveWriterFolder(int parent, const std::string& name) {
  const int folder = OpenFolderAt(parent, name.c_str());
  if (folder < 0) return;
  for (const Entry& e : List(folder))
    if (S_ISREG(e.mode) && IsGuidConfig(WithoutTemporary(e.name)))
      unlinkat(folder, e.name.c_str(), 0);
  close(folder);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace boottestfolder

bool VD_ArcSupp_RemoveBootTestFolder(const std::string& folder) {
  using namespace boottestfolder;
  if (folder.empty()) return false;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  for (const Entry& e : List(fd)) {
    const std::string own = WithoutTemporary(e.name);
    if (S_ISREG(e.mode) && (IsTestDrive(own) || IsOwnConfig(own)))
      unlinkat(fd, e.name.c_str(), 0);
    else if (S_ISDIR(e.mode) && IsWriterFolder(e.name))
      RemoveWriterFolder(fd, e.name);
  }
  close(fd);
  return rmdir(folder.c_str()) == 0;
}

bool VD_ArcSupp_MakeBootTestFolder(const std::string& folder) {
  if (folder.empty()) return false;
  if (mkdir(folder.c_str(), 0755) == 0) return true;
  // One that is there already serves when it is a folder of its own, not
  // a link to one elsewhere.
  struct stat st {};
  return errno == EEXIST && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace VD_ArcSupp
