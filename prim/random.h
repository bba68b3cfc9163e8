// SPDX-License-Identifier: GPL-2.0-or-later
// Random bytes from the kernel's source, the one place the tree draws them:
// keys, salts, nonces and identifiers. getrandom() blocks only until the
// source has been seeded once after boot; it may return fewer bytes than
// asked (or be interrupted), so it is called until the buffer is full.
#pragma once
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace prim {

// false when the source cannot give the bytes; the buffer is then not
// fit for use.
inline bool FillRandom(void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(p + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace prim
