// SPDX-License-Identifier: GPL-2.0-or-later
// Files of the OS layer: plain descriptors, one system call per operation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "obr/os/OsWrap.h"

namespace {

// Failed system calls answer their errno; a failure that left none set
// still must not read as success.
int LastError() { return errno ? errno : OBR_STATUS_INVALID; }

}  // namespace

extern "C" {

int OsWrap_CreateFileEx(_OBR_FILE_HANDLE* file, const char* path, int disposition, int read,
                        int write) {
  // Set before any check, so that every failing return leaves the descriptor at -1. The stored
  // path changes only after a successful open.
  file->fd = -1;
  if (!path) return OBR_STATUS_INVALID;
  const size_t length = std::strlen(path);
  // The handle keeps the path with its terminator.
  if (length >= OBR_MAX_PATH) return OBR_STATUS_INVALID;
  int flags = O_RDONLY;
  // Only the exact value 1 asks for writing. With read and write both 0 the file is still opened
  // for reading.
  if (write == 1) flags = read == 1 ? O_RDWR : O_WRONLY;
  if (disposition != 1) flags |= O_CREAT;
  // An existing file is never truncated.
  const int fd = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  file->fd = fd;
  // The zero fill supplies the terminator: length is at most 1023 here, so at least one zero byte
  // follows the path.
  std::memset(file->path, 0, sizeof file->path);
  std::memcpy(file->path, path, length);
  return 0;
}

int OsWrap_CreateFile(_OBR_FILE_HANDLE* file, const char* path, int disposition) {
  return OsWrap_CreateFileEx(file, path, disposition, 1, 0);
}

int OsWrap_CreateFileExW(_OBR_FILE_HANDLE* file, const char16_t* path, int disposition, int read,
                         int write) {
  // Repeated from OsWrap_CreateFileEx because a failed conversion returns before reaching it.
  file->fd = -1;
  char narrow[256] = {};
  const int status = OsWrap_WideStringToString(narrow, path);
  if (status) return status;
  return OsWrap_CreateFileEx(file, narrow, disposition, read, write);
}

int OsWrap_CreateFileW(_OBR_FILE_HANDLE* file, const char16_t* path, int disposition) {
  return OsWrap_CreateFileExW(file, path, disposition, 1, 0);
}

int OsWrap_ReadFile(_OBR_FILE_HANDLE* file, void* buffer, uint32_t size) {
  const ssize_t n = ::read(file->fd, buffer, size);
  if (n < 0) return LastError();
  // End of file also counts as a short transfer. The bytes that did arrive are in the buffer and
  // the file position has moved past them, but their number is not reported.
  return static_cast<size_t>(n) < size ? OBR_STATUS_SHORT_TRANSFER : 0;
}

int OsWrap_WriteFile(_OBR_FILE_HANDLE* file, const void* data, uint32_t size) {
  const ssize_t n = ::write(file->fd, data, size);
  if (n < 0) return LastError();
  return static_cast<size_t>(n) < size ? OBR_STATUS_SHORT_TRANSFER : 0;
}

// Seeks from the start of the file; a null high means 0. With *high 1 and low 0x80000000 the
// offset is 0x180000000, or 6 GiB. Without the unsigned cast, sign extension would set all upper
// bits and the OR would lose the high half.
int OsWrap_SetFilePointer(_OBR_FILE_HANDLE* file, int32_t low, int32_t* high) {
  // The low half is unsigned: 0x80000000 is 2 GiB, not a step backwards.
  const int64_t offset = (static_cast<int64_t>(high ? *high : 0) << 32) |
                         static_cast<int64_t>(static_cast<uint32_t>(low));
  if (::lseek(file->fd, offset, SEEK_SET) < 0) return LastError();
  return 0;
}

int OsWrap_GetFileSize(const char* path, uint32_t unitSize, uint32_t* high, uint32_t* low,
                       uint32_t* units) {
  if (!path || unitSize == 0) return OBR_STATUS_INVALID;
  struct stat st {};
  if (::stat(path, &st) != 0) return LastError();
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (high) *high = static_cast<uint32_t>(size >> 32);
  if (low) *low = static_cast<uint32_t>(size);
  // Counts whole units only: 5,000 bytes in units of 2,048 give 2.
  if (units) *units = static_cast<uint32_t>(size / unitSize);
  return 0;
}

int OsWrap_DeleteFile(const char* path) {
  if (::unlink(path) != 0) return LastError();
  return 0;
}

int OsWrap_SetFileSize(_OBR_FILE_HANDLE* file, uint64_t size) {
  if (::ftruncate(file->fd, static_cast<off_t>(size)) != 0) return LastError();
  return 0;
}

int OsWrap_DestroyFile(_OBR_FILE_HANDLE* file) {
  const int fd = file->fd;
  // Cleared before the close, so even a failed close leaves no stale number that could later name
  // another file. A second call closes -1 and answers an error.
  file->fd = -1;
  if (::close(fd) != 0) return LastError();
  return 0;
}

}  // extern "C"
