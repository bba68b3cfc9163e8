// SPDX-License-Identifier: GPL-2.0-or-later
// The test program defines write() and open64() itself; the dynamic linker
// binds libunitext's calls to them. While a spy is armed they record what
// the library passed and can shorten or fail writes; otherwise they go
// straight to the kernel.
#pragma once

#include <sys/types.h>

#include <vector>

namespace unitext_test {

struct WriteSpy {
  bool armed = false;
  int fd = -1;                // only this descriptor is watched
  size_t per_call = 0;        // most bytes accepted by one call (0: all)
  int fail_call = 0;          // 1-based call that fails with EIO (0: none)
  int eintr_call = 0;         // 1-based call interrupted before writing (0: none)
  int zero_from = 0;          // 1-based call from which nothing is accepted (0: none)
  std::vector<size_t> asked;  // byte counts the library asked for, call by call
};

struct OpenSpy {
  bool armed = false;
  int flags = 0;
  unsigned mode = 0;
  int calls = 0;
};

extern WriteSpy write_spy;
extern OpenSpy open_spy;

}  // namespace unitext_test
