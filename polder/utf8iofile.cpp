// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/utf8iofile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "polder/freespc.h"
#include "unitext/unitext.h"

namespace {

bool IsDriveDesignator(const char* path) { return path && std::strlen(path) == 2; }

bool Exists(const char* path) { return utf8_access(path, F_OK) == 0; }

// EIO stands in when errno is 0, so a failed call cannot come back as 0, which means success. It
// has to run before another call changes errno.
uint32_t ErrnoStatus() { return static_cast<uint32_t>(errno ? errno : EIO); }

}  // namespace

CUtf8IOFile::~CUtf8IOFile() { CUtf8IOFile::CloseFile(); }

CLinFile::~CLinFile() = default;

extern "C" CNAFile* CreateArcFile() { return new (std::nothrow) CLinFile(); }

uint32_t CUtf8IOFile::OpenCreateFile(const char* path, uint32_t disposition, uint32_t access,
                                     uint32_t /*reserved*/) {
  // Comes before the argument check, so a refused call closes the previous file too.
  CloseFile();
  if (!path || (disposition != NAFILE_OPEN_EXISTING && disposition != NAFILE_CREATE_ALWAYS))
    return NAFILE_FAIL;
  const bool rd = access & NAFILE_READ, wr = access & NAFILE_WRITE;
  int flags = (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  flags |= O_CLOEXEC;
  mode_t perms = 0;
  if (disposition == NAFILE_CREATE_ALWAYS) {
    // A planted link must not redirect a root-owned truncating create.
    flags |= O_CREAT | O_TRUNC | O_NOFOLLOW;
    // The process's umask takes what a user's file should not give.
    perms = m_audience == NAFileAudience::kUser ? 0666 : 0600;
  }
  m_fd = utf8_open(path, flags, perms);
  return m_fd < 0 ? NAFILE_FAIL : 0;
}

uint32_t CUtf8IOFile::CloseFile() {
  if (m_fd < 0) return 0;
  ::fsync(m_fd);
  const int rc = utf8_close(m_fd);
  // Reset also when the close failed: Linux has released the descriptor by then, and closing the
  // number again could hit a file opened since.
  m_fd = -1;
  return rc != 0 ? NAFILE_FAIL : 0;
}

// Loops because a read may deliver less than asked. The end of the file is no error: with length
// 100 and 60 bytes left it returns 0 and sets *count to 60. ReadFile turns that into a failure,
// ReadFileEx passes it on.
uint32_t CUtf8IOFile::ReadAll(void* buffer, uint32_t length, uint32_t* count) {
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = utf8_read(m_fd, p + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *count = done;
      return NAFILE_FAIL;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *count = done;
  return 0;
}

uint32_t CUtf8IOFile::ReadFile(void* buffer, uint32_t length) {
  if (operationAbortFlag && *operationAbortFlag) return NAFILE_ABORTED;
  if (m_fd < 0) return NAFILE_FAIL;
  uint32_t got = 0;
  if (ReadAll(buffer, length, &got) != 0 || got != length) return NAFILE_FAIL;
  return 0;
}

uint32_t CUtf8IOFile::ReadFileEx(void* buffer, uint32_t length, uint64_t offset, uint32_t* count) {
  if (count) *count = 0;
  if (m_fd < 0) return NAFILE_FAIL;
  // The seek moves the one position that ReadFile and WriteFile also use, so a following ReadFile
  // goes on behind these bytes. Seek and transfer are two calls; threads sharing the object need a
  // lock around both.
  if (utf8_lseek64(m_fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return NAFILE_FAIL;
  uint32_t got = 0;
  const uint32_t st = ReadAll(buffer, length, &got);
  if (count) *count = got;
  return st;
}

uint32_t CUtf8IOFile::WriteFile(const void* buffer, uint32_t length) {
  if (m_fd < 0) return NAFILE_FAIL;
  if (length == 0) return 0;
  const ssize_t n = utf8_write(m_fd, buffer, length);
  return n == static_cast<ssize_t>(length) ? 0 : NAFILE_FAIL;
}

uint32_t CUtf8IOFile::WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) {
  if (m_fd < 0) return NAFILE_FAIL;
  if (utf8_lseek64(m_fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return NAFILE_FAIL;
  return WriteFile(buffer, length);
}

uint64_t CUtf8IOFile::GetFilePointer() {
  if (m_fd < 0) return NAFILE_NO_LIMIT;
  return static_cast<uint64_t>(utf8_lseek64(m_fd, 0, SEEK_CUR));
}

uint32_t CUtf8IOFile::SetFilePointer(uint64_t offset) {
  if (m_fd < 0) return NAFILE_FAIL;
  return utf8_lseek64(m_fd, static_cast<int64_t>(offset), SEEK_SET) < 0 ? NAFILE_FAIL : 0;
}

uint64_t CUtf8IOFile::GetFileSize() {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return NAFILE_NO_LIMIT;
  return static_cast<uint64_t>(st.st_size);
}

uint32_t CUtf8IOFile::SetFileSize(uint64_t size) {
  if (m_fd < 0) return NAFILE_FAIL;
  return ::ftruncate(m_fd, static_cast<off_t>(size)) != 0 ? NAFILE_FAIL : 0;
}

uint32_t CUtf8IOFile::Flush() {
  if (m_fd >= 0) ::fsync(m_fd);
  return 0;
}

// No file (a pipe, a closed handle) or no support only leaves the bytes to
// the page cache's own write-back: the result is not needed.
void CUtf8IOFile::StartWriteBack(uint64_t offset, uint64_t length) {
  // This starts the writing without waiting for it and leaves metadata out; Flush and CloseFile
  // wait, through fsync. A length of 0 means up to the end of the file.
  if (m_fd < 0) return;
  (void)::sync_file_range(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

uint32_t CUtf8IOFile::DeleteFile(const char* path) {
  if (!path) return EINVAL;
  // DeleteFile, MakeDir, DeleteDir and Rename answer with errno values, not NAFILE_FAIL. A missing
  // file is an error here, while DeleteDir takes a missing folder as done.
  return utf8_unlink(path) == 0 ? 0 : ErrnoStatus();
}

uint32_t CUtf8IOFile::MakeDir(const char* path) {
  if (!path) return EINVAL;
  // Another process may create the folder between this check and utf8_mkdir, which is why EEXIST
  // below also counts as success.
  if (IsDriveDesignator(path) || Exists(path)) return 0;
  // Folders need the search bit to be usable at all; 0700 keeps them as
  // private as the 0600 files created in them.
  if (utf8_mkdir(path, 0700) == 0 || errno == EEXIST) return 0;
  return ErrnoStatus();
}

uint32_t CUtf8IOFile::DeleteDir(const char* path) {
  if (!path) return EINVAL;
  if (IsDriveDesignator(path) || !Exists(path)) return 0;
  return utf8_rmdir(path) == 0 ? 0 : ErrnoStatus();
}

uint32_t CUtf8IOFile::Rename(const char* oldPath, const char* newPath) {
  // Nothing is renamed in these cases although the answer is 0, so success does not prove that
  // newPath exists.
  if (!oldPath || !newPath || IsDriveDesignator(oldPath) || IsDriveDesignator(newPath) ||
      !Exists(oldPath))
    return 0;
  return utf8_rename(oldPath, newPath) == 0 ? 0 : ErrnoStatus();
}

uint32_t CUtf8IOFile::GetFileAttributes(const char* path) {
  struct stat st {};
  // lstat looks at the link itself, the stat below at its target. A link to a folder gives both
  // bits, a plain file 0. Compare with NAFILE_FAIL before testing bits.
  if (!path || ::lstat(path, &st) != 0) return NAFILE_FAIL;
  if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode) ? NAFILE_ATTR_DIRECTORY : 0;
  // A dangling link still is a name in the folder.
  if (::stat(path, &st) != 0) return NAFILE_ATTR_LINK;
  return NAFILE_ATTR_LINK | (S_ISDIR(st.st_mode) ? NAFILE_ATTR_DIRECTORY : 0);
}

uint32_t CUtf8IOFile::SetFileAttributes(const char*, uint32_t) { return NAFILE_FAIL; }

uint32_t CUtf8IOFile::GetFileTimes(uint64_t* created, uint64_t* accessed, uint64_t* written) {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return NAFILE_FAIL;
  if (created) *created = static_cast<uint64_t>(static_cast<int64_t>(st.st_ctime));
  if (accessed) *accessed = static_cast<uint64_t>(static_cast<int64_t>(st.st_atime));
  if (written) *written = static_cast<uint64_t>(static_cast<int64_t>(st.st_mtime));
  return 0;
}

uint32_t CUtf8IOFile::SetFileTimes(const uint64_t*, const uint64_t*, const uint64_t*) { return 0; }

uint32_t CUtf8IOFile::OpenDir(const char* path, void** handle) {
  // A folder that cannot be opened shows only as a null handle. ReadDir and CloseDir accept null,
  // so it then reads like an empty folder.
  if (handle) *handle = path ? utf8_opendir(path) : nullptr;
  return 0;
}

void* CUtf8IOFile::ReadDir(void* handle) {
  return handle ? utf8_readdir(static_cast<DIR*>(handle)) : nullptr;
}

uint32_t CUtf8IOFile::CloseDir(void* handle) {
  if (!handle) return 0;
  return utf8_closedir(static_cast<DIR*>(handle)) != 0 ? NAFILE_FAIL : 0;
}

uint64_t CUtf8IOFile::GetMediaFreeSpace(const char* path) {
  if (path && std::strcmp(path, "/dev/null") == 0) return NAFILE_NO_LIMIT;
  return polder::EngineFreeSpace(path);
}

// Cuts a copy of the path at one separator after another: the first loop looks for a missing
// folder, the second makes it and those behind it. For "/a/b/c.qbf" with lastIsFile set the path
// ends at "/a/b"; if "/a" is missing, stop is 2, the loop makes "/a" and the last MakeDir "/a/b".
// Folders already made stay after a failure.
uint32_t CUtf8IOFile::InternalMakeDir(const char* path, int lastIsFile) {
  if (!path) return NAFILE_FAIL;
  const size_t len = std::strlen(path);
  char* buf = static_cast<char*>(std::calloc(len + 2, 1));
  if (!buf) return NAFILE_NO_MEMORY;
  std::memcpy(buf, path, len);

  const char sep = PathSeparator();
  const char other = sep == '\\' ? '/' : '\\';
  const bool network = len > 2 && buf[0] == '\\' && buf[1] == '\\' && buf[2] != '\\';
  const size_t start = network ? 2 : 0;
  // Runs after the network test, which needs the backslashes, and starts at 2 on such a path to
  // leave the leading pair alone.
  for (size_t i = start; i < len; ++i)
    if (buf[i] == other) buf[i] = sep;

  size_t end = len;
  if (lastIsFile) {
    char* last = std::strrchr(buf + start, sep);
    if (!last) {
      std::free(buf);
      return 0;
    }
    *last = '\0';
    end = static_cast<size_t>(last - buf);
  }

  // Find the first missing folder along the path.
  size_t stop = end;
  // The part after the leading pair names a server, not a folder, so its attributes are not
  // judged.
  bool server = network;
  for (size_t i = start; i < end; ++i) {
    if (buf[i] != sep) continue;
    buf[i] = '\0';
    if (i > 0) {
      const uint32_t attrs = GetFileAttributes(buf);
      const bool skip = server;
      server = false;
      if (!skip && attrs == NAFILE_FAIL) {
        // The separator goes back first, because the second loop starts at `stop` and looks for
        // one there.
        buf[i] = sep;
        stop = i;
        break;
      }
      // A file or a dangling link stands where a folder is needed; a link to a folder passes, as
      // it carries the directory bit.
      if (!skip && !(attrs & NAFILE_ATTR_DIRECTORY)) {
        std::free(buf);
        return NAFILE_FAIL;
      }
    }
    buf[i] = sep;
  }

  // Create it and every folder after it.
  bool trailing = false;
  // On a network path the first MakeDir of the loop may fail without ending the walk.
  bool firstCreate = network;
  for (size_t i = stop; i < end; ++i) {
    if (buf[i] != sep) continue;
    buf[i] = '\0';
    if (i > 0) {
      const uint32_t st = MakeDir(buf);
      const bool unchecked = firstCreate;
      firstCreate = false;
      if (st != 0 && !unchecked) {
        std::free(buf);
        return st;
      }
    }
    buf[i] = sep;
    // The path ends in this separator, so its last folder has just been made and the MakeDir below
    // is left out.
    if (end - i < 2) trailing = true;
  }
  const uint32_t st = (trailing || end == 0) ? 0 : MakeDir(buf);
  std::free(buf);
  return st;
}
