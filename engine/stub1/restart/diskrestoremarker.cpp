// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskRestoreMarker: the file that marks a whole-disk restore under way.
#include "engine/stub1/restart/diskrestoremarker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/globallogs.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/services/enginesettings.h"

namespace {

constexpr char kMarkPrefix[] = "unfinished-disk-restore-";
constexpr char kDiskKey[] = "disk=";
constexpr char kArchiveKey[] = "archive=";
// A mark is a few short lines; anything longer is not one of ours.
constexpr size_t kMarkMaxBytes = 4096;

// FNV-1a of the disk's name: one file per disk, whatever its path holds.
uint64_t NameHash(const std::string& name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file written whole under a temporary name, flushed, renamed into
// place and its folder flushed: a cut leaves the old mark or the new one,
// never half of one.
bool WriteDurably(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok && SyncFolder(FolderOf(path));
}

bool ReadSmallFile(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[kMarkMaxBytes + 1];
  size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (have == sizeof buffer) break;
  }
  ::close(fd);
  if (have > kMarkMaxBytes) return false;
  out->assign(buffer, have);
  return true;
}

// The value of "key" on a line of its own; empty when it is not there.
std::string ValueOf(const std::string& text, const char* key) {
  const size_t keyLength = std::strlen(key);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, keyLength, key) == 0)
      return text.substr(at + keyLength, end - at - keyLength);
    at = end + 1;
  }
  return {};
}

}  // namespace

std::string CDiskRestoreMarker::DiskName(CDisk& disk) {
  const char* path = disk.CachedInfo().devicePath;
  const size_t length = strnlen(path, sizeof disk.CachedInfo().devicePath);
  if (length != 0) return std::string(path, length);
  return "disk " + std::to_string(disk.GetDiskNumber());
}

std::string CDiskRestoreMarker::PathFor(CDisk& disk) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%016" PRIx64, kMarkPrefix, NameHash(DiskName(disk)));
  return EngineSettings::GetCurrentDirectory() + name;
}

JRV_STATUS CDiskRestoreMarker::Start(CDisk& disk, uint64_t archiveGuid) {
  if (IsStarted()) return JRV_E_BAD_PARAMETER;
  const std::string path = PathFor(disk);
  const std::string name = DiskName(disk);
  char guid[17];
  std::snprintf(guid, sizeof guid, "%016" PRIx64, archiveGuid);
  uint64_t earlier = 0;
  if (Find(disk, &earlier))
    logprintf("The unfinished restore of disk %u (%s) is run again.\n", disk.GetDiskNumber(),
              name.c_str());
  const std::string text = std::string(kDiskKey) + name + "\n" + kArchiveKey + guid + "\n";
  if (!WriteDurably(path, text)) {
    logprintf(
        "The restore of disk %u could not be marked unfinished in %s (errno %d); nothing is "
        "written.\n",
        disk.GetDiskNumber(), path.c_str(), errno);
    return JRV_E_WRITE_FILE;
  }
  m_path = path;
  return JRV_OK;
}

JRV_STATUS CDiskRestoreMarker::Stop() {
  if (!IsStarted()) return JRV_OK;
  if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) return JRV_E_WRITE_FILE;
  if (!SyncFolder(FolderOf(m_path))) return JRV_E_WRITE_FILE;
  m_path.clear();
  return JRV_OK;
}

bool CDiskRestoreMarker::Find(CDisk& disk, uint64_t* archiveGuid) {
  std::string text;
  if (!ReadSmallFile(PathFor(disk), &text)) return false;
  // A mark of another disk whose name hashes alike is not this disk's.
  if (ValueOf(text, kDiskKey) != DiskName(disk)) return false;
  const std::string guid = ValueOf(text, kArchiveKey);
  uint64_t value = 0;
  if (guid.size() != 16 || std::sscanf(guid.c_str(), "%16" SCNx64, &value) != 1) value = 0;
  if (archiveGuid) *archiveGuid = value;
  return true;
}
