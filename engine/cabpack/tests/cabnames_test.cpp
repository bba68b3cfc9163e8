// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cabpack/cabnames.h"

#include <gtest/gtest.h>

namespace cabnames_test {

TEST(CabNames, NamesThatWouldLeaveTheFolderAreRefused) {
  struct Case {
    const char* name;
    bool safe;
  };
  // "..x.sys" passes though it begins with two dots, so the check must compare whole path
  // components, not a prefix.
  const Case cases[] = {
      {"atapi.sys", true},
      {"sub\\disk.sys", true},
      {"sub/disk.sys", true},
      {"..\\boot.ini", false},
      {"sub/../../x", false},
      {"..", false},
      {"./x", false},
      {"/etc/shadow", false},
      {"\\windows\\x.sys", false},
      {"C:\\boot.ini", false},
      {"c:x.sys", false},
      {"a:b", false},
      {"", false},
      {"sub//x", false},
      {"sub/", false},
      {"..x.sys", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CabNameIsSafe(c.name), c.safe) << c.name;
  // Null is refused just as the empty name is.
  EXPECT_FALSE(CabNameIsSafe(nullptr));
}

TEST(CabNames, MatchIgnoresLetterCaseAndTheKindOfSlash) {
  EXPECT_TRUE(CabNamesMatch("ATAPI.SYS", "atapi.sys"));
  EXPECT_TRUE(CabNamesMatch("sub/Disk.sys", "SUB\\disk.SYS"));
  // Tried both ways round: a compare that stops at the end of either name would take a prefix for
  // a match.
  EXPECT_FALSE(CabNamesMatch("atapi.sys", "atapi.sy"));
  EXPECT_FALSE(CabNamesMatch("atapi.sy", "atapi.sys"));
  // An underscore matches only itself, not any one character.
  EXPECT_FALSE(CabNamesMatch("a_api.sys", "atapi.sys"));
  // Each backslash is turned, not just the first; WalkMembers builds the output path from this
  // result.
  EXPECT_EQ(CabNameWithSlashes("a\\b\\c"), "a/b/c");
}

}  // namespace cabnames_test
