// SPDX-License-Identifier: GPL-2.0-or-later
// EnableCoreStorage in $XDG_CONFIG_HOME/vantryx/vantryx.ini: absent, true
// or false; written as true in a private folder, other keys kept.
#include "app/wizard/userdefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

// Checks where the defaults file lies and how its one value is read and written, on real files in
// a temporary folder. The path test changes XDG_CONFIG_HOME and HOME for the whole process and
// does not put them back. The other test passes its own path, so it does not depend on them.
TEST(UserDefaults, TheFileInTheUsersConfigurationFolder) {
  vxtest::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(vxapp::UserDefaults::DefaultPath(), dir.file("vantryx/vantryx.ini"));
  ::setenv("XDG_CONFIG_HOME", "relative/not/taken", 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  // With the relative folder ignored, only the end of the path and the absence of "relative/" are
  // checked, not which home folder was taken.
  EXPECT_NE(vxapp::UserDefaults::DefaultPath().rfind("/vantryx/vantryx.ini"), std::string::npos);
  EXPECT_EQ(vxapp::UserDefaults::DefaultPath().find("relative/"), std::string::npos);
}

TEST(UserDefaults, ReadsTheThreeStatesAndWritesTrue) {
  vxtest::TempDir dir;
  // None of these folders exist yet, so the first read meets a missing file and the write has to
  // make the whole chain.
  vxapp::UserDefaults defaults(dir.file("a/b/vantryx/vantryx.ini"));
  EXPECT_EQ(defaults.enableCoreStorage(), std::nullopt);
  ASSERT_TRUE(defaults.setEnableCoreStorage(true));
  EXPECT_EQ(defaults.enableCoreStorage(), true);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("a/b/vantryx").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // What another reader of ini files makes of it.
  EXPECT_EQ(
      vxtest::RunShell(
          "python3 -c \"import configparser,sys; c=configparser.ConfigParser(); c.optionxform=str; "
          "c.read(sys.argv[1]); print(c.getboolean('vantryx','EnableCoreStorage'))\" " +
          vxtest::ShellQuote(defaults.path())),
      "True\n");

  const struct {
    const char* text;
    std::optional<bool> value;
  } cases[] = {
      {"[vantryx]\nEnableCoreStorage=false\n", false},
      {"[vantryx]\nEnableCoreStorage=true\n", true},
      {"[vantryx]\nEnableCoreStorage=0\n", false},
      {"[vantryx]\nEnableCoreStorage=NO\n", std::nullopt},
      {"[other]\nEnableCoreStorage=false\n", std::nullopt},
      {"not an ini file at all \x01\x02", std::nullopt},
      {"", std::nullopt},
  };
  // One object serves all rows because enableCoreStorage loads the file again on every call.
  for (const auto& c : cases) {
    ASSERT_TRUE(vxtest::WriteFileBytes(defaults.path(), c.text, std::strlen(c.text)));
    EXPECT_EQ(defaults.enableCoreStorage(), c.value) << c.text;
  }
}

}  // namespace
