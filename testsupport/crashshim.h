// SPDX-License-Identifier: GPL-2.0-or-later
// The crash shim (tools/crashtest): a preloaded library that stops, kills
// or fails a program at its writes to a disk. The sanitizer tree does not
// build it (a preloaded library cannot stand in front of the sanitizers'
// runtime), so there a test that needs it is skipped, under CI too; in
// any other tree it is part of the build, and its absence is a missing
// need like a missing tool.
#pragma once
#include <unistd.h>

#include <string>

#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

namespace vxtest {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCrashShimBuilt = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kCrashShimBuilt = false;
#else
inline constexpr bool kCrashShimBuilt = true;
#endif
#else
inline constexpr bool kCrashShimBuilt = true;
#endif

inline std::string CrashShimPath() { return BinaryDir() + "/tools/crashtest/libvx_crashshim.so"; }

}  // namespace vxtest

// Stops the test unless the crash shim is there: a skip in the sanitizer
// tree, VX_MISSING in any other.
#define VX_NEED_CRASH_SHIM()                                         \
  GTEST_AMBIGUOUS_ELSE_BLOCKER_                                      \
  if (!::vxtest::kCrashShimBuilt)                                    \
    GTEST_SKIP() << "the sanitizer tree has no crash shim";          \
  else if (::access(::vxtest::CrashShimPath().c_str(), R_OK) == 0) { \
  } else                                                             \
    VX_MISSING() << "no crash shim at " << ::vxtest::CrashShimPath()
