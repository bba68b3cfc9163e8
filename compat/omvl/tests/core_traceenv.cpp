// SPDX-License-Identifier: GPL-2.0-or-later
// With OMVL_TRACE set in the environment, the library's trace goes to the
// test program's standard error: a developer sees what a move decided.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "compat/omvl/omvl_fs.h"

namespace {

void ToStderr(void*, int, const char* format, va_list args) { vfprintf(stderr, format, args); }

class TraceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("OMVL_TRACE")) OMVL::InitOmvlTrace(ToStderr, 0);
  }
};

const auto* const kTraceEnvironment = ::testing::AddGlobalTestEnvironment(new TraceEnvironment);

}  // namespace
