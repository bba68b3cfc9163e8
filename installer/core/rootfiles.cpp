// SPDX-License-Identifier: GPL-2.0-or-later
#include "installer/core/rootfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "helper/paths/sourcefiles.h"

namespace vxinstall {

namespace {

// Creates folders and files that belong to root, giving nullopt on success and an InstallError on
// failure. File content is written through a descriptor, sealed with owner and mode, and flushed;
// a replacement is then renamed from a temporary name over the final one, and the parent folder is
// synced last. The file writers create no folders, so MakeFolders has to run first where some may
// be missing. Errors travel in errno, which is why it is saved before any cleanup call.
constexpr size_t kChunk = 1 << 20;

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the file root's with its mode and puts it on disk.
bool Seal(int fd, mode_t mode) {
  // The mode comes after the owner because a change of owner can clear set-user-ID bits. The chain
  // stops at the first failure, so errno still belongs to that step.
  return ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
}

// Puts a new or renamed entry on disk too, since fsync on the file alone need not do that. Failure
// is ignored: the file is already in place.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A new file beside path, for writing; its name in *temporary.
int OpenBeside(const std::string& path, std::string* temporary) {
  const size_t slash = path.rfind('/');
  // /etc/a/unit gives /etc/a/.unit.XXXXXX; staying in the same folder keeps the later rename
  // within one file system.
  std::string name = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  // mkstemp creates with O_EXCL: never through a link at that name.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) *temporary = name;
  return fd;
}

bool CopyData(int in, int out) {
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!vxpaths::WriteAll(out, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

}  // namespace

InstallError FileError(const std::string& what, const std::string& path, int error) {
  return InstallError{kPosixErrorDomain, error, what + " " + path + ": " + std::strerror(error)};
}

std::optional<InstallError> MakeFolders(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) {
    // An existing folder keeps its owner and mode. lstat does not follow links, so a link to a
    // folder ends in ENOTDIR.
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return FileError("make folder", folder, ENOTDIR);
  }
  // With only /a present, /a/b/c recurses to /a/b and then to /a, which ends it; b and c are made
  // on the way back.
  if (folder != "/" && folder.find('/') != std::string::npos) {
    if (std::optional<InstallError> e = MakeFolders(Parent(folder))) return e;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return FileError("make folder", folder, errno);
  // Opened without following a link: what gets the owner and mode is the
  // folder just made.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FileError("make folder", folder, errno);
  const bool ok = ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, 0755) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) return FileError("make folder", folder, error);
  return std::nullopt;
}

std::optional<InstallError> WriteFileAtomically(const std::string& path, const std::string& text,
                                                mode_t mode) {
  std::string temporary;
  const int fd = OpenBeside(path, &temporary);
  if (fd < 0) return FileError("write", path, errno);
  bool ok = vxpaths::WriteAll(fd, text.data(), text.size()) && Seal(fd, mode);
  int error = errno;
  ::close(fd);
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return FileError("write", path, error);
  }
  SyncFolder(Parent(path));
  return std::nullopt;
}

std::optional<InstallError> CopyFileAsRoot(const std::string& source,
                                           const std::string& destination, mode_t mode,
                                           bool replace) {
  const int in = vxpaths::OpenSource(source);
  if (in < 0) return FileError("copy", source, errno);
  std::string temporary;
  const int out = replace ? OpenBeside(destination, &temporary)
                          : ::open(destination.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Returns without unlinking: when O_EXCL fails with EEXIST, the file at destination is not this
  // call's to remove.
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return FileError("copy to", destination, error);
  }
  bool ok = CopyData(in, out) && Seal(out, mode);
  int error = errno;
  ::close(in);
  ::close(out);
  if (ok && replace && ::rename(temporary.c_str(), destination.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  // From here on the file to remove is one this call created itself, under either name.
  if (!ok) {
    ::unlink(replace ? temporary.c_str() : destination.c_str());
    return FileError("copy to", destination, error);
  }
  SyncFolder(Parent(destination));
  return std::nullopt;
}

}  // namespace vxinstall
