// SPDX-License-Identifier: GPL-2.0-or-later
#include "testsupport/filerange.h"

#include "testsupport/fdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vxtest {
namespace {

using fdio::AllZero;
using fdio::Fd;
using fdio::kBlock;
using fdio::kChunk;
using fdio::ReadAt;
using fdio::WriteAt;

// Copies [fromAt, fromAt + length) of `from` to `toAt` of `to`. With
// `holes` the target reads zeros where nothing is written (a new file of
// the right length), so blocks of zeros are skipped.
bool Copy(int from, uint64_t fromAt, uint64_t length, int to, uint64_t toAt, bool holes) {
  std::vector<uint8_t> chunk(kChunk);
  for (uint64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, length - done));
    if (!ReadAt(from, chunk.data(), n, fromAt + done)) return false;
    if (!holes) {
      if (!WriteAt(to, chunk.data(), n, toAt + done)) return false;
    } else {
      for (size_t b = 0; b < n; b += kBlock) {
        const size_t m = std::min(kBlock, n - b);
        if (!AllZero(chunk.data() + b, m) && !WriteAt(to, chunk.data() + b, m, toAt + done + b))
          return false;
      }
    }
    done += n;
  }
  return true;
}

// How many bytes from `at` of `fd` lie in a hole (0 where data may start,
// or where the file system cannot tell).
uint64_t HoleAhead(int fd, uint64_t at) {
  const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
  if (data >= 0) return static_cast<uint64_t>(data) - at;
  return errno == ENXIO ? UINT64_MAX : 0;  // ENXIO: a hole to the end
}

}  // namespace

bool RangesEqual(const std::string& a, uint64_t aOffset, const std::string& b, uint64_t bOffset,
                 uint64_t length) {
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat sa {};
  struct stat sb {};
  if (fa.fd < 0 || fb.fd < 0 || ::fstat(fa.fd, &sa) != 0 || ::fstat(fb.fd, &sb) != 0) return false;
  // Both ranges must exist whole, as cmp -n would find them.
  if (static_cast<uint64_t>(sa.st_size) < aOffset + length ||
      static_cast<uint64_t>(sb.st_size) < bOffset + length)
    return false;
  std::vector<uint8_t> ca(kChunk);
  std::vector<uint8_t> cb(kChunk);
  for (uint64_t pos = 0; pos < length;) {
    const uint64_t holes =
        std::min(HoleAhead(fa.fd, aOffset + pos), HoleAhead(fb.fd, bOffset + pos));
    if (holes > 0) {
      pos += std::min(holes, length - pos);
      continue;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, length - pos));
    if (!ReadAt(fa.fd, ca.data(), n, aOffset + pos) || !ReadAt(fb.fd, cb.data(), n, bOffset + pos))
      return false;
    if (std::memcmp(ca.data(), cb.data(), n) != 0) return false;
    pos += n;
  }
  return true;
}

bool ExtractRange(const std::string& image, uint64_t offset, uint64_t length,
                  const std::string& out) {
  Fd from(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.fd < 0) return false;
  ::unlink(out.c_str());
  Fd to(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (to.fd < 0 || ::ftruncate(to.fd, static_cast<off_t>(length)) != 0) return false;
  return Copy(from.fd, offset, length, to.fd, 0, true);
}

bool PutFileAt(const std::string& part, const std::string& image, uint64_t offset) {
  Fd from(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (from.fd < 0 || ::fstat(from.fd, &st) != 0) return false;
  Fd to(::open(image.c_str(), O_WRONLY | O_CLOEXEC));
  if (to.fd < 0) return false;
  return Copy(from.fd, 0, static_cast<uint64_t>(st.st_size), to.fd, offset, false);
}

}  // namespace vxtest
