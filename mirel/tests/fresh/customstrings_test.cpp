// SPDX-License-Identifier: GPL-2.0-or-later
// Custom strings from a settings file fill the placeholders of the tables;
// each test in its own instance of the library.
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "mirel/mirel.h"
#include "mirel/tests/fresh/fresh_mirel.h"
#include "mirel/tests/qm_writer.h"

using namespace mireltest;

namespace {

// Each test loads its own copy of the library, writes a settings file, calls LoadCustomStrings and
// then reads texts through MirelApi. The order matters: tables are prepared once, so a placeholder
// not filled by then stays in the text. The tests check both the returned 1 or 0 and the texts,
// since a load can succeed while one of its values is refused.
const char* const kConfig =
    "PRODUCT_NAME = \"Vantry X\"\n"
    "VENDOR_NAME = \"Acme {_AMP_} Co\"\n"
    "BIOS_NAME = \"100% done\"\n"  // "% d" would become a conversion
    "Surface test = Normal\n";

// compare() clips the range to the length of s, so a text shorter than the prefix gives false and
// does not throw.
bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

TEST(CustomStrings, FillPlaceholdersFromConfigIni) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  WriteText(lib.file("config.ini"), kConfig);

  ASSERT_EQ(api.LoadCustomStrings(""), 1u);
  EXPECT_STREQ(api.getMessage(57), "Vantry X");
  EXPECT_STREQ(api.getMessage(59), "Disk Utility");  // SHORT_NAME keeps its default
  EXPECT_STREQ(api.getMessage(61), "Acme & Co");
  // Only the value with the "%" is refused: the load has returned 1 and the other names of the
  // same file are filled in.
  EXPECT_STREQ(api.getMessage(62), "{BIOS_NAME}");
  EXPECT_STREQ(api.getMessage(1306), "Acme & Co Vantry X");
  EXPECT_TRUE(
      StartsWith(api.getMessage(2816), "Vantry X is already running in other user session."));
  const std::string e = api.getErrorDescription(0x100A3);
  EXPECT_TRUE(StartsWith(e, "Vantry X is unable to complete the operation")) << e;
  EXPECT_NE(e.find("version of Vantry X."), std::string::npos) << e;
  // No brace may be left anywhere in the text, so every placeholder in it has to be replaced, not
  // just the first.
  EXPECT_EQ(e.find('{'), std::string::npos) << e;
}

TEST(CustomStrings, LoadedOnceAndOnlyBeforePreparationTakesEffect) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  WriteText(lib.file("config.ini"), kConfig);
  ASSERT_EQ(api.LoadCustomStrings(""), 1u);
  // With the file gone, a second load can return 1 only from what is already held in memory.
  unlink(lib.file("config.ini").c_str());
  EXPECT_EQ(api.LoadCustomStrings(""), 1u);  // already loaded: nothing read
  EXPECT_EQ(api.UnLoadCustomStrings(), 1u);
  EXPECT_EQ(api.UnLoadCustomStrings(), 0u);
  EXPECT_EQ(api.LoadCustomStrings(""), 0u);  // now the file is gone
  EXPECT_EQ(api.LoadCustomStrings(nullptr), 0u);
  // This is the first text read here. It comes after the unload, so the tables are prepared with
  // no custom strings and the placeholder stays.
  EXPECT_STREQ(api.getMessage(57), "{PRODUCT_NAME}");
}

TEST(CustomStrings, RelativePathsAreTakenBesideTheLibrary) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  // The value has no quotes, and its inner space is kept.
  WriteText(lib.file("brand/custom.ini"), "PRODUCT_NAME = Bare Name\n");
  ASSERT_EQ(api.LoadCustomStrings("brand/custom.ini"), 1u);
  EXPECT_STREQ(api.getMessage(57), "Bare Name");
}

// The translation brings in a placeholder of its own: "{PRODUCT_NAME} {_AMP_}Allgemein" has to end
// as "Vantry X &Allgemein". Both loads therefore come before the first text is read.
TEST(CustomStrings, AbsolutePathAndTranslationTogether) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  TempDir elsewhere;
  WriteText(elsewhere.file("settings.ini"), "PRODUCT_NAME = \"Vantry X\"\n");
  WriteFile(lib.file("resource/lang/mirel_de.qm"),
            QMFile({{"{_AMP_}General", u"{PRODUCT_NAME} {_AMP_}Allgemein"}}));

  ASSERT_EQ(api.LoadCustomStrings(elsewhere.file("settings.ini").c_str()), 1u);
  ASSERT_EQ(api.LoadTranslator("de"), 1u);
  EXPECT_STREQ(api.getDosMenuItemText(0), "Vantry X &Allgemein");
}

TEST(CustomStrings, RejectedOrMissingFileLeavesPlaceholders) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  // A file whose only line has no "=" makes the load return 0, just as a missing file does.
  WriteText(lib.file("config.ini"), "no setting on this line\n");
  EXPECT_EQ(api.LoadCustomStrings(""), 0u);
  EXPECT_EQ(api.LoadCustomStrings("missing.ini"), 0u);
  EXPECT_STREQ(api.getMessage(57), "{PRODUCT_NAME}");
}

TEST(CustomStrings, NeverReadFromTheWorkingFolder) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  TempDir cwd;
  WriteText(cwd.file("config.ini"), "PRODUCT_NAME = Planted\n");
  char old[PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  const uint32_t result = api.LoadCustomStrings("");
  const uint32_t relative = api.LoadCustomStrings("./config.ini");
  // The old folder is restored before the results are checked, so the later tests of this process
  // do not start in the temporary one.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(relative, 0u);
  EXPECT_STREQ(api.getMessage(57), "{PRODUCT_NAME}");
}

}  // namespace
