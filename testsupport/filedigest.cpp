// SPDX-License-Identifier: GPL-2.0-or-later
#include "testsupport/filedigest.h"

#include "testsupport/fdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vxtest {
namespace {

using fdio::AllZero;
using fdio::Fd;
using fdio::kBlock;
using fdio::kChunk;
using fdio::WriteAll;

void PutOffset(std::vector<uint8_t>* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The next stretch of the file that may hold data, from `at`: [start, end).
// Where the file system tells no holes the whole rest is one stretch.
bool NextData(int fd, off_t at, off_t size, off_t* start, off_t* end) {
  const off_t s = ::lseek(fd, at, SEEK_DATA);
  if (s < 0) {
    if (errno == ENXIO) return false;  // only a hole is left
    *start = at;
    *end = size;
    return at < size;
  }
  const off_t e = ::lseek(fd, s, SEEK_HOLE);
  *start = s;
  *end = e < 0 ? size : std::min(e, size);
  return s < size;
}

// Feeds the blocks of `fd` that are not all zeros, each after its offset,
// and then the length, into `sink`.
bool FeedNonZeroBlocks(int fd, off_t size, int sink) {
  std::vector<uint8_t> chunk(kChunk);
  std::vector<uint8_t> out;
  out.reserve(kChunk + kChunk / kBlock * 8);
  off_t at = 0;
  off_t start = 0;
  off_t end = 0;
  while (at < size && NextData(fd, at, size, &start, &end)) {
    // Keep to whole 4 KiB blocks of the file, each fed once, so that equal
    // files feed equal blocks whatever blocks their file systems use.
    end = std::min<off_t>((end + kBlock - 1) / kBlock * kBlock, size);
    off_t pos = std::max<off_t>(start / kBlock * kBlock, at);
    for (; pos < end;) {
      const size_t want = static_cast<size_t>(std::min<off_t>(kChunk, end - pos));
      const ssize_t got = ::pread(fd, chunk.data(), want, pos);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out.clear();
      for (size_t b = 0; b < static_cast<size_t>(got); b += kBlock) {
        const size_t n = std::min(kBlock, static_cast<size_t>(got) - b);
        if (AllZero(chunk.data() + b, n)) continue;
        PutOffset(&out, static_cast<uint64_t>(pos) + b);
        out.insert(out.end(), chunk.begin() + static_cast<std::ptrdiff_t>(b),
                   chunk.begin() + static_cast<std::ptrdiff_t>(b + n));
        out.insert(out.end(), kBlock - n, 0);
      }
      if (!WriteAll(sink, out.data(), out.size())) return false;
      pos += got;
    }
    at = std::max(pos, at + 1);
  }
  out.assign({'l', 'e', 'n', 'g', 't', 'h', '!', '!'});
  PutOffset(&out, static_cast<uint64_t>(size));
  return WriteAll(sink, out.data(), out.size());
}

}  // namespace

std::string FileDigest(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return {};
  int toHash[2];
  int fromHash[2];
  if (::pipe2(toHash, O_CLOEXEC) != 0) return {};
  if (::pipe2(fromHash, O_CLOEXEC) != 0) {
    ::close(toHash[0]);
    ::close(toHash[1]);
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toHash[0], 0);
    ::dup2(fromHash[1], 1);
    ::execlp("b2sum", "b2sum", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toHash[0]);
  ::close(fromHash[1]);
  Fd in(toHash[1]);
  Fd out(fromHash[0]);
  if (pid < 0) return {};
  const bool fed = FeedNonZeroBlocks(file.fd, st.st_size, in.fd);
  in.Close();
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(out.fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!fed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const size_t space = said.find(' ');
  return space == std::string::npos ? std::string() : said.substr(0, space);
}

}  // namespace vxtest
