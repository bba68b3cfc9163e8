// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/guarded.h"
#include "mirel/errorcodes.h"

namespace {

uint32_t GuardedBody(int what) {
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> uint32_t {
    switch (what) {
      case 1:
        throw std::bad_alloc();
      case 2:
        return static_cast<uint32_t>(std::stoi("not a number"));
      case 3:
        return std::vector<uint32_t>{}.at(4);
      case 4:
        throw 7;
      default:
        return JRV_E_DISK_IO;
    }
  });
}

TEST(Guarded, ExceptionsBecomeTheFamilysStatuses) {
  struct Case {
    int what;
    uint32_t expect;
  };
  const Case cases[] = {
      {0, JRV_E_DISK_IO},    // the body's own answer passes
      {1, JRV_E_NO_MEMORY},  // no memory
      {2, JRV_E_INTERNAL},   // a number that does not convert
      {3, JRV_E_INTERNAL},   // an index out of range
      {4, JRV_E_INTERNAL},   // anything else thrown
  };
  for (const Case& c : cases) EXPECT_EQ(GuardedBody(c.what), c.expect) << c.what;
}

TEST(Guarded, AVoidBodyEndsQuietlyWhereItThrew) {
  std::string out = "unchanged";
  GuardedVoid([&] {
    out = "half";
    throw std::bad_alloc();
  });
  EXPECT_EQ(out, "half");
  GuardedVoid([&] { out = "whole"; });
  EXPECT_EQ(out, "whole");
}

}  // namespace
