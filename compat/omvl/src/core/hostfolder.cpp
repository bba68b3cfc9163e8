// SPDX-License-Identifier: GPL-2.0-or-later
// A folder of the host as the volume a copy by files writes into
// (hostfolder.h). Every change goes through HostChange first, where a
// test may cut the copy as a crash would.
#include "compat/omvl/src/core/hostfolder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "compat/omvl/omvl_hostfolder_testhooks.h"
#include "compat/omvl/services/omvl_errors.h"

namespace omvl {

namespace {

// Carries out the volume operations as POSIX calls relative to one open folder descriptor, m_fd.
// HostParts splits a path, OpenFolder or Parent walks it with openat without following links, and
// the last name is then handled against its folder's descriptor. Creating, removing and renaming
// note the folders they touch in m_changed, which HostFolder::Flush syncs; a file's contents are
// synced by the Flush of its own HostFile. With m_volumeOnly set, changes are refused and listings
// keep to files and folders on the root's device.
std::mutex g_hostHookLock;
// The reference is to shared state, so callers hold g_hostHookLock for as long as they use it.
testhooks::HostChangeObserver& HostHook() {
  static testhooks::HostChangeObserver observer;
  return observer;
}

// Without an observer every change is allowed. The lock is held while the observer runs and
// std::mutex is not recursive, so an observer must neither change a HostFolder nor call
// ObserveHostChanges.
bool HostChange() {
  std::lock_guard<std::mutex> lock(g_hostHookLock);
  return !HostHook() || HostHook()();
}

// Errors with a clear meaning get the same code whatever the operation; the rest take the code the
// caller names for its own operation. Pass an errno saved before any further system call.
uint32_t HostError(int error, uint32_t otherwise) {
  switch (error) {
    case ENOENT:
      return OMVL::OMVL_E_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY:
      return OMVL::OMVL_E_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
      return OMVL::OMVL_E_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return OMVL::OMVL_E_NO_SPACE;
    // With O_NOFOLLOW a link makes openat fail with ELOOP, or with ENOTDIR where O_DIRECTORY is
    // given too, so a link on the way is reported as an invalid path.
    case ELOOP:
    case ENOTDIR:
    case ENAMETOOLONG:
      return OMVL::OMVL_E_INVALID_PATH;
    case ENOMEM:
      return OMVL::OMVL_E_NO_MEMORY;
    default:
      return otherwise;
  }
}

// The parts of a path of the volume; false for a part that would not
// name an entry of its folder.
bool HostParts(const std::string& path, std::vector<std::string>* parts) {
  // Empty parts are dropped, so "/a//b/" gives "a" and "b", and both "/" and an empty path give no
  // parts, which stands for the root. The parts are appended, so the caller passes an empty list.
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "." || part == "..") return false;
    if (!part.empty()) parts->push_back(std::move(part));
    at = end + 1;
  }
  return true;
}

// "/a/b" gives "/a"; "/a" and a bare "a" both give "/".
std::string HostFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Counts of 100 ns since 1601 and the host's times.
constexpr uint64_t kHostEpochShift = 11644473600ull;
constexpr uint64_t kHostTicks = 10000000ull;

// One second and 500 ns after the start of 1970 gives (1 + 11644473600) * 10000000 + 5 =
// 116444736010000005. Times before 1970 become 0, which HostTimeOf turns into "leave as it is".
uint64_t HostTicksOf(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return (static_cast<uint64_t>(t.tv_sec) + kHostEpochShift) * kHostTicks +
         static_cast<uint64_t>(t.tv_nsec) / 100;
}

struct timespec HostTimeOf(uint64_t ticks) {
  struct timespec t {};
  if (ticks < kHostEpochShift * kHostTicks) {
    // utimensat leaves a time marked UTIME_OMIT unchanged, so a count of 0 or any other before
    // 1970 does not overwrite what the host has.
    t.tv_nsec = UTIME_OMIT;
    return t;
  }
  t.tv_sec = static_cast<time_t>(ticks / kHostTicks - kHostEpochShift);
  // The remainder is below one second: 5000000 ticks become 500000000 ns, within the range
  // utimensat accepts.
  t.tv_nsec = static_cast<long>(ticks % kHostTicks * 100);
  return t;
}

DirEntry HostEntry(const std::string& name, const struct stat& st) {
  DirEntry e;
  e.name = name;
  e.isDir = S_ISDIR(st.st_mode);
  // Only regular files report a size; folders, links and devices get 0.
  e.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  // 0x1 means that nobody has a write bit: mode 0444 gives 0x1, mode 0644 gives 0x20.
  // SetAttributes reads the same bit back.
  e.attributes = e.isDir ? 0x10u : ((st.st_mode & 0222) == 0 ? 0x1u : 0x20u);
  e.modifyTime = HostTicksOf(st.st_mtim);
  e.accessTime = HostTicksOf(st.st_atim);
  e.createTime = HostTicksOf(st.st_ctim);
  return e;
}

// Owns the descriptor it is given and closes it on destruction, hence no copies: two owners would
// close the same number twice. Reads and writes carry their own offset, so the descriptor's file
// position plays no part.
class HostFile : public FsFile {
 public:
  explicit HostFile(int fd) : m_fd(fd) {}
  ~HostFile() override { ::close(m_fd); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  uint32_t Read(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) override {
    *done = 0;
    auto* at = static_cast<uint8_t*>(buffer);
    while (*done < length) {
      // pread may return less than asked for, so the loop goes on until the buffer is full or the
      // file ends.
      const ssize_t got = ::pread(m_fd, at + *done, length - *done, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return HostError(errno, OMVL::OMVL_E_READ_FILE);
      // The end of the file is no error: the call succeeds and *done, smaller than length, tells
      // the caller where the data stopped.
      if (got == 0) break;
      *done += static_cast<uint32_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return 0;
  }
  uint32_t Write(uint64_t offset, const void* buffer, uint32_t length, uint32_t* done) override {
    *done = 0;
    // Asked once per call, not once per pwrite, so a refused write leaves no byte of this buffer
    // in the file.
    if (!HostChange()) return OMVL::OMVL_E_WRITE_FILE;
    const auto* at = static_cast<const uint8_t*>(buffer);
    while (*done < length) {
      const ssize_t put = ::pwrite(m_fd, at + *done, length - *done, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      // A pwrite that takes nothing is treated as a full disk; without this the loop would never
      // end. *done still holds the bytes written before the failure.
      if (put <= 0) return HostError(put < 0 ? errno : ENOSPC, OMVL::OMVL_E_WRITE_FILE);
      *done += static_cast<uint32_t>(put);
      offset += static_cast<uint64_t>(put);
    }
    return 0;
  }
  uint64_t Size() const override {
    struct stat st {};
    // A failed fstat also reads as size 0, since there is no way to return an error here.
    return ::fstat(m_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  uint32_t SetSize(uint64_t size) override {
    if (!HostChange()) return OMVL::OMVL_E_WRITE_FILE;
    return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0
               ? 0
               : HostError(errno, OMVL::OMVL_E_WRITE_FILE);
  }
  uint32_t Flush() override {
    if (!HostChange()) return OMVL::OMVL_E_WRITE_FILE;
    return ::fsync(m_fd) == 0 ? 0 : HostError(errno, OMVL::OMVL_E_WRITE_FILE);
  }

 private:
  int m_fd;
};

}  // namespace

namespace testhooks {

void ObserveHostChanges(HostChangeObserver observer) {
  std::lock_guard<std::mutex> lock(g_hostHookLock);
  HostHook() = std::move(observer);
}

}  // namespace testhooks

// The folder is reached from "/" one part at a time, none of them a link:
// the path the user gave is the folder written into, not wherever a link
// on the way points by the time the copy runs.
uint32_t HostFolder::Open(const std::string& path, std::unique_ptr<HostFolder>* out) {
  std::vector<std::string> parts;
  // "//name" is a network name, not this machine's root.
  if (path.empty() || path[0] != '/' || path.compare(0, 2, "//") == 0 || !HostParts(path, &parts))
    return OMVL::OMVL_E_INVALID_PATH;
  // Descriptors are opened with O_CLOEXEC so that programs started by this process do not inherit
  // them.
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return HostError(errno, OMVL::OMVL_E_NOT_FOUND);
  std::string root;
  for (const std::string& part : parts) {
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may overwrite errno, so it is saved first; the same order is kept wherever a
    // descriptor is closed before the error is translated.
    const int error = errno;
    ::close(fd);
    if (next < 0) return HostError(error, OMVL::OMVL_E_NOT_FOUND);
    fd = next;
    root += "/" + part;
  }
  // The new object takes over the descriptor. Its path is rebuilt from the parts, so "/srv//data/"
  // is kept as "/srv/data".
  out->reset(new HostFolder(fd, root.empty() ? "/" : root));
  return 0;
}

HostFolder::~HostFolder() { ::close(m_fd); }

// On success the caller owns *fd and must close it; on failure *fd is left alone and nothing stays
// open.
uint32_t HostFolder::OpenFolder(const std::string& path, int* fd) const {
  std::vector<std::string> parts;
  if (!HostParts(path, &parts)) return OMVL::OMVL_E_INVALID_PATH;
  // The walk closes each descriptor once it has the next one, so it starts from a duplicate and
  // m_fd stays open.
  int at = ::dup(m_fd);
  if (at < 0) return HostError(errno, OMVL::OMVL_E_READ_FILE);
  for (const std::string& part : parts) {
    const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(at);
    if (next < 0) return HostError(error, OMVL::OMVL_E_NOT_FOUND);
    at = next;
  }
  *fd = at;
  return 0;
}

// Splits a path into an open descriptor of the containing folder and the last name in it. An empty
// leaf with success means the path is the root itself, which callers must handle before passing
// the name to an *at call. The caller closes *fd.
uint32_t HostFolder::Parent(const std::string& path, int* fd, std::string* leaf) const {
  std::vector<std::string> parts;
  if (!HostParts(path, &parts)) return OMVL::OMVL_E_INVALID_PATH;
  if (parts.empty()) {
    leaf->clear();
    return OpenFolder("/", fd);
  }
  *leaf = parts.back();
  return OpenFolder(HostFolderOf(path), fd);
}

uint32_t HostFolder::GetInfo(FsInfo* info) {
  struct statvfs vfs {};
  if (::fstatvfs(m_fd, &vfs) != 0) return HostError(errno, OMVL::OMVL_E_READ_FILE);
  *info = FsInfo{};
  // statvfs counts f_blocks and f_bavail in units of f_frsize, so that is the matching cluster
  // size; f_bsize serves only where f_frsize is 0.
  info->clusterSize = static_cast<uint32_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
  info->totalClusters = vfs.f_blocks;
  // f_bavail leaves out blocks reserved for the superuser, so it can be less than what is free on
  // the disk.
  info->freeClusters = vfs.f_bavail;
  return 0;
}

uint32_t HostFolder::Stat(const std::string& path, DirEntry* entry) {
  int fd = -1;
  std::string leaf;
  if (uint32_t rc = Parent(path, &fd, &leaf)) return rc;
  struct stat st {};
  const int r =
      leaf.empty() ? ::fstat(fd, &st) : ::fstatat(fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  const int error = errno;
  ::close(fd);
  if (r != 0) return HostError(error, OMVL::OMVL_E_READ_FILE);
  // A link is an entry of its own, never a way into what it names.
  *entry = HostEntry(leaf, st);
  return 0;
}

uint32_t HostFolder::List(const std::string& folder, std::vector<DirEntry>* entries) {
  int fd = -1;
  if (uint32_t rc = OpenFolder(folder, &fd)) return rc;
  // On success the stream owns fd and closedir closes it; only when fdopendir fails must it be
  // closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return HostError(error, OMVL::OMVL_E_READ_FILE);
  }
  entries->clear();
  uint32_t rc = 0;
  struct stat root {};
  // The root's device number is what entries are compared with below; if it can't be read, the
  // loop is skipped and the error returned.
  if (m_volumeOnly && ::fstat(m_fd, &root) != 0) rc = HostError(errno, OMVL::OMVL_E_READ_FILE);
  while (const struct dirent* d = rc ? nullptr : ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry deleted between readdir and fstatat is simply left out rather than failing the
      // whole listing.
      if (errno == ENOENT) continue;
      rc = HostError(errno, OMVL::OMVL_E_READ_FILE);
      break;
    }
    const bool other = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    // Skips links, devices, sockets and pipes, as well as folders where another file system is
    // mounted, whose device number differs from the root's.
    if (m_volumeOnly && (other || st.st_dev != root.st_dev)) continue;
    entries->push_back(HostEntry(name, st));
  }
  ::closedir(dir);
  return rc;
}

uint32_t HostFolder::Open(const std::string& path, bool forWrite, std::unique_ptr<FsFile>* file) {
  if (forWrite && m_volumeOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  int fd = -1;
  std::string leaf;
  if (uint32_t rc = Parent(path, &fd, &leaf)) return rc;
  if (leaf.empty()) {
    ::close(fd);
    return OMVL::OMVL_E_IS_FOLDER;
  }
  // O_NONBLOCK keeps the open from waiting when the name is a pipe without a writer; the fstat
  // below then turns it away as not a regular file.
  const int flags = (forWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  const int f = ::openat(fd, leaf.c_str(), flags);
  const int error = errno;
  ::close(fd);
  if (f < 0) return HostError(error, OMVL::OMVL_E_FILE_ACCESS);
  struct stat st {};
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(f);
    // st starts zeroed, so if fstat itself failed this answers with the file access code, not the
    // folder one.
    return S_ISDIR(st.st_mode) ? OMVL::OMVL_E_IS_FOLDER : OMVL::OMVL_E_FILE_ACCESS;
  }
  file->reset(new HostFile(f));
  return 0;
}

// Creates an empty file or a folder and fails if the name is taken. For a file, `file` may be
// null: it is then created and closed at once.
uint32_t HostFolder::MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) {
  if (m_volumeOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  int fd = -1;
  std::string leaf;
  if (uint32_t rc = Parent(path, &fd, &leaf)) return rc;
  uint32_t rc = 0;
  if (leaf.empty()) {
    rc = OMVL::OMVL_E_EXISTS;
  } else if (!HostChange()) {
    rc = OMVL::OMVL_E_WRITE_FILE;
  } else if (folder) {
    if (::mkdirat(fd, leaf.c_str(), 0755) != 0) rc = HostError(errno, OMVL::OMVL_E_WRITE_FILE);
  } else {
    // O_EXCL makes the check and the creation one step, so an existing file is never opened or cut
    // short here; it comes back as OMVL_E_EXISTS.
    const int f =
        ::openat(fd, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f < 0)
      rc = HostError(errno, OMVL::OMVL_E_WRITE_FILE);
    else if (file)
      file->reset(new HostFile(f));
    else
      ::close(f);
  }
  ::close(fd);
  // A new name is certain to survive a crash only once its folder is synced, so the folder is
  // remembered for Flush.
  if (rc == 0) m_changed.insert(HostFolderOf(path));
  return rc;
}

uint32_t HostFolder::RemoveNode(const std::string& path, bool folder) {
  if (m_volumeOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  int fd = -1;
  std::string leaf;
  if (uint32_t rc = Parent(path, &fd, &leaf)) return rc;
  uint32_t rc = 0;
  if (leaf.empty()) {
    // The root itself can't be removed.
    rc = OMVL::OMVL_E_ACCESS_DENIED;
  } else if (!HostChange()) {
    rc = OMVL::OMVL_E_WRITE_FILE;
  } else if (::unlinkat(fd, leaf.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
    rc = HostError(errno, OMVL::OMVL_E_WRITE_FILE);
  }
  ::close(fd);
  if (rc == 0) m_changed.insert(HostFolderOf(path));
  return rc;
}

// renameat replaces an existing target file in one step, so that name holds either the old file or
// the new one, never a partial one.
uint32_t HostFolder::Rename(const std::string& from, const std::string& to) {
  if (m_volumeOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  int fromFd = -1, toFd = -1;
  std::string fromLeaf, toLeaf;
  if (uint32_t rc = Parent(from, &fromFd, &fromLeaf)) return rc;
  if (uint32_t rc = Parent(to, &toFd, &toLeaf)) {
    ::close(fromFd);
    return rc;
  }
  uint32_t rc = 0;
  if (fromLeaf.empty() || toLeaf.empty()) {
    rc = OMVL::OMVL_E_INVALID_PATH;
  } else if (!HostChange()) {
    rc = OMVL::OMVL_E_WRITE_FILE;
  } else if (::renameat(fromFd, fromLeaf.c_str(), toFd, toLeaf.c_str()) != 0) {
    rc = HostError(errno, OMVL::OMVL_E_WRITE_FILE);
  }
  ::close(fromFd);
  ::close(toFd);
  if (rc == 0) {
    // The name leaves one folder and enters another, so both need syncing.
    m_changed.insert(HostFolderOf(from));
    m_changed.insert(HostFolderOf(to));
  }
  return rc;
}

// Of the attributes only bit 0x1 has an effect, and only on regular files; folders and links are
// left as they are and the call still succeeds.
uint32_t HostFolder::SetAttributes(const std::string& path, uint32_t attributes) {
  if (m_volumeOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  int fd = -1;
  std::string leaf;
  if (uint32_t rc = Parent(path, &fd, &leaf)) return rc;
  struct stat st {};
  uint32_t rc = 0;
  if (leaf.empty() || ::fstatat(fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    rc = leaf.empty() ? OMVL::OMVL_E_ACCESS_DENIED : HostError(errno, OMVL::OMVL_E_NOT_FOUND);
  } else if (S_ISREG(st.st_mode)) {
    // Setting 0x1 removes the write bits of owner, group and others (0664 becomes 0444); clearing
    // it gives write back to the owner alone (0444 becomes 0644).
    const mode_t mode = (attributes & 0x1u) != 0 ? (st.st_mode & 07555) : (st.st_mode | 0200);
    if (mode != (st.st_mode & 07777)) {
      if (!HostChange())
        rc = OMVL::OMVL_E_WRITE_FILE;
      else if (::fchmodat(fd, leaf.c_str(), mode, 0) != 0)
        rc = HostError(errno, OMVL::OMVL_E_WRITE_FILE);
    }
  }
  ::close(fd);
  return rc;
}

uint32_t HostFolder::SetTimes(const std::string& path, uint64_t /*create*/, uint64_t modify,
                              uint64_t access) {
  if (m_volumeOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  int fd = -1;
  std::string leaf;
  if (uint32_t rc = Parent(path, &fd, &leaf)) return rc;
  // utimensat takes the access time first, then the modification time. It has no place for a
  // creation time, so that argument is not used.
  const struct timespec times[2] = {HostTimeOf(access), HostTimeOf(modify)};
  uint32_t rc = 0;
  if (leaf.empty())
    rc = OMVL::OMVL_E_ACCESS_DENIED;
  else if (!HostChange())
    rc = OMVL::OMVL_E_WRITE_FILE;
  else if (::utimensat(fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    rc = HostError(errno, OMVL::OMVL_E_WRITE_FILE);
  ::close(fd);
  return rc;
}

// Syncs the folders whose entries changed. Each is dropped from m_changed only once it is synced
// or found to be gone, so after an error the failed folder and those after it are still there for
// the next call.
uint32_t HostFolder::Flush() {
  for (auto it = m_changed.begin(); it != m_changed.end(); it = m_changed.erase(it)) {
    int fd = -1;
    const uint32_t found = OpenFolder(*it, &fd);
    // A folder removed since is no longer there to flush.
    if (found == OMVL::OMVL_E_NOT_FOUND) continue;
    if (found) return found;
    const bool allowed = HostChange();
    // When the change is refused, fsync is skipped but the code still goes on to close fd before
    // returning.
    const int r = allowed ? ::fsync(fd) : 0;
    const int error = errno;
    ::close(fd);
    if (!allowed) return OMVL::OMVL_E_WRITE_FILE;
    if (r != 0) return HostError(error, OMVL::OMVL_E_WRITE_FILE);
  }
  return 0;
}

}  // namespace omvl
