// SPDX-License-Identifier: GPL-2.0-or-later
// What a test needs of the machine: an outside tool, a loop device, a
// locale. Without it the test cannot judge anything, so it stops. On a
// developer's machine that stop is a skip; under CI (CI=true, which
// .ci/run sets) it is a failure, because `make deps` installs every tool
// the tests use and a skip would read as a pass of a check that never ran.
//
//   VX_NEED_TOOLS("sgdisk", "sfdisk");            // every one on PATH
//   if (loop.empty()) VX_MISSING() << "no loop device";
//
// Both return from the calling function like GTEST_SKIP, so they belong in
// a test body, SetUp or a void helper (checked with ASSERT_NO_FATAL_FAILURE
// or GTEST_SKIP's own rules).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace vxtest {

// CI=true (or 1) in the environment.
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

// Whether `name` is an executable program: a path, or a name found on PATH.
inline bool HaveTool(const std::string& name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t colon = dirs.find(':', from);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = colon > from ? dirs.substr(from, colon - from) : ".";
    std::string path = dir;
    path += '/';
    path += name;
    if (::access(path.c_str(), X_OK) == 0) return true;
    from = colon + 1;
  }
  return false;
}

// The first of `names` that is not on PATH; empty when all are.
inline std::string FirstMissingTool(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (!HaveTool(n)) return n;
  return {};
}

// How a missing need is reported: a skip, or under CI a fatal failure.
inline ::testing::TestPartResult::Type MissingResultType() {
  return UnderCi() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}
inline const char* MissingNote() {
  return UnderCi() ? "CI=true: a test may not skip for a missing tool or device (make deps): " : "";
}

}  // namespace vxtest

// GTEST_SKIP() on a developer's machine, a fatal failure under CI; takes a
// message with << like the gtest macros. (Made like GTEST_SKIP itself.)
#define VX_MISSING()                                                                          \
  return ::testing::internal::AssertHelper(::vxtest::MissingResultType(), __FILE__, __LINE__, \
                                           ::vxtest::MissingNote()) = ::testing::Message()

// Stops the test (VX_MISSING) unless every named program is on PATH.
#define VX_NEED_TOOLS(...)                                                            \
  GTEST_AMBIGUOUS_ELSE_BLOCKER_                                                       \
  if (const std::string vx_missing_tool_ = ::vxtest::FirstMissingTool({__VA_ARGS__}); \
      vx_missing_tool_.empty()) {                                                     \
  } else                                                                              \
    VX_MISSING() << vx_missing_tool_ << " is not installed"
