// SPDX-License-Identifier: GPL-2.0-or-later
// Formats from the translation files fill in their arguments and nothing
// else: printf's conversions stay as text.
#include "app/wizard/textformat.h"

#include <gtest/gtest.h>

namespace {

using vxapp::FormatWithObjects;

TEST(FormatWithObjects, FillsObjectsInOrderOrByPosition) {
  const struct {
    const char* format;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {"%@ failed with error: %@",
       {"The redistribution", "no room"},
       "The redistribution failed with error: no room"},
      {"%@, %@", {"500.11 GB", "Disk 1"}, "500.11 GB, Disk 1"},
      {"%2$@ before %1$@", {"a", "b"}, "b before a"},
      {"100%% of %@", {"x"}, "100% of x"},
      {"%s %d %n %x %@", {"v"}, "%s %d %n %x v"},
      {"%@ and %@", {"one"}, "one and "},
      {"%3$@|%0$@|%9$", {"a"}, "|%0$@|%9$"},
      {"ends with %", {}, "ends with %"},
      {"", {"x"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatWithObjects(c.format, c.args), c.out) << c.format;
}

}  // namespace
