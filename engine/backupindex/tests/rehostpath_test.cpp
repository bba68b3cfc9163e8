// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/backupindex/rehostpath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The path gives the file name, the folder source gives everything up to and including its last
// separator.
struct ReHostCase {
  const char* path;
  const char* folderSource;
  const char* expected;
};

// The name is what follows the last separator. In a string that holds both kinds, '/' alone is
// used to find it.
TEST(ReHostFilePath, PutsTheFileNameIntoTheOtherFilesFolder) {
  const ReHostCase cases[] = {
      {"x/y/a.qbf", "c:\\arc\\a.qfi", "c:\\arc\\a.qbf"},
      {"x/y/a.qbf", "/mnt/b/set/a.qfi", "/mnt/b/set/a.qbf"},
      {"a.qbf", "/mnt/b/a.qfi", "/mnt/b/a.qbf"},
      {"c:\\old\\a.qbf", "a.qfi", "a.qbf"},  // no folder: the name alone
      {"/old/dir/", "/new/a.qfi", "/new/"},  // a path ending in a separator has no name
      {"/old/a.qbf", "/mixed\\dir/x.qfi", "/mixed\\dir/a.qbf"},  // '/' decides over '\'
  };
  for (const ReHostCase& c : cases) {
    char out[64];
    ASSERT_TRUE(StubBackupInfoIndex::ReHostFilePath(out, sizeof(out), c.path, c.folderSource))
        << c.path;
    EXPECT_EQ(std::string(out), c.expected) << c.path << " beside " << c.folderSource;
  }
}

TEST(ReHostFilePath, RefusesWhatDoesNotFitAndNullArguments) {
  // Starts non-empty so the test can see that a refusal clears the buffer instead of leaving old
  // or half-written text.
  char out[8] = "x";
  EXPECT_FALSE(StubBackupInfoIndex::ReHostFilePath(out, sizeof(out), "a/long-name.qbf", "/d/"));
  EXPECT_EQ(out[0], '\0');
  char exact[8];  // "/d/a.qb" and its NUL: exactly eight bytes
  EXPECT_TRUE(StubBackupInfoIndex::ReHostFilePath(exact, sizeof(exact), "a.qb", "/d/x"));
  // "/d/a.qbf" has eight letters and needs nine bytes with its NUL, one more than the buffer has.
  EXPECT_FALSE(StubBackupInfoIndex::ReHostFilePath(exact, sizeof(exact), "a.qbf", "/d/x"));
  EXPECT_FALSE(StubBackupInfoIndex::ReHostFilePath(out, sizeof(out), nullptr, "/d/"));
  EXPECT_FALSE(StubBackupInfoIndex::ReHostFilePath(out, sizeof(out), "a", nullptr));
  EXPECT_FALSE(StubBackupInfoIndex::ReHostFilePath(nullptr, 4, "a", "/d/"));
}

}  // namespace
