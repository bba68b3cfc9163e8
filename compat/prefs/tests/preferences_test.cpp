// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/prefs/preferences.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "testsupport/tempdir.h"

namespace {

// Writes small settings files into a temporary folder and checks what the typed lookups make of
// them. The fixture points the environment variable at that folder before each test and clears it
// afterwards, which works because the code under test reads the variable on every call. Tests put
// text in place through Write and then look it up under the same domain name.
class Preferences : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VANTRYX_PREFS_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("VANTRYX_PREFS_DIR"); }
  void Write(const std::string& text) {
    std::ofstream(dir_.path() + "/org.vantryx.vantryx.helper.conf", std::ios::binary) << text;
  }
  vxtest::TempDir dir_;
};

TEST_F(Preferences, BooleanValuesAndWhatReadsAsNone) {
  const struct {
    const char* file;
    std::optional<bool> autofix;
  } cases[] = {
      {"autofix = true\n", true},
      {"# comment\n\n  autofix=YES  \n", true},
      {"autofix = 1\nautofix = off\n", false},  // the last one holds
      {"autofix = 0", false},
      {"autofix = maybe\n", std::nullopt},
      {"autofixes = true\nother = true\n", std::nullopt},
      {"autofix\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each write truncates the file, so no earlier case's text is left to satisfy a later one.
    Write(c.file);
    EXPECT_EQ(vxprefs::GetBool("org.vantryx.vantryx.helper", "autofix"), c.autofix);
  }
}

TEST_F(Preferences, CountsAndWhatReadsAsNone) {
  const struct {
    const char* file;
    std::optional<uint32_t> delay;
  } cases[] = {
      {"delay = 0\n", 0u},
      {"delay=3", 3u},
      {"delay = 4294967295\n", 4294967295u},
      {"delay = 4294967296\n", std::nullopt},  // beyond 32 bits
      {"delay = -1\n", std::nullopt},
      {"delay = +1\n", std::nullopt},
      {"delay = 2s\n", std::nullopt},
      {"delay = 0x10\n", std::nullopt},
      {"delay =\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Write(c.file);
    EXPECT_EQ(vxprefs::GetUnsigned("org.vantryx.vantryx.helper", "delay"), c.delay);
  }
}

TEST_F(Preferences, MissingHugeOrEscapingFilesGiveNoValue) {
  // Nothing has been written yet, so this lookup finds no file.
  EXPECT_EQ(vxprefs::GetBool("org.vantryx.vantryx.helper", "autofix"), std::nullopt);
  // The valid setting comes first and the padding is a comment line, so only the size, 71680 bytes
  // of padding against a limit of 65536, can make the lookup fail.
  Write("autofix = true\n" + std::string(70 * 1024, '#'));
  EXPECT_EQ(vxprefs::GetBool("org.vantryx.vantryx.helper", "autofix"), std::nullopt);
  // A domain is a file name in the folder, never a path.
  for (const char* bad : {"../org.vantryx.vantryx.helper", "a/b", "", ".hidden"})
    EXPECT_EQ(vxprefs::DomainFile(bad), "") << bad;
  EXPECT_EQ(vxprefs::DomainFile("org.vantryx.vantryx.helper"),
            dir_.path() + "/org.vantryx.vantryx.helper.conf");
}

}  // namespace
