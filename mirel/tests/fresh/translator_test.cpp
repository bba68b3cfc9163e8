// SPDX-License-Identifier: GPL-2.0-or-later
// Translations applied to the tables at preparation and to run-time texts,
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

// Files beside the instance, where it looks for its translations.
void PutQM(const FreshMirel& lib, const std::string& name, const std::vector<QMEntry>& entries) {
  WriteFile(lib.file("resource/lang/" + name), QMFile(entries));
}

const std::vector<QMEntry> kGerman = {
    {"NTFS", u"NTFS (\u00FCbersetzt)"},
    {"{_AMP_}General", u"{_AMP_}Allgemein"},
    {"Exit{_TAB_}Alt-X", u"Beenden{_TAB_}Alt-X"},
    {"%s file open error", u"Datei %s l\u00E4sst sich nicht \u00F6ffnen"},
    {"Successful operation", u"Erfolg"},
    {"{_BELL_}{_BELL_}Operation success", u"Vorgang erfolgreich"},
    {"FAT12", u"%s%n"},             // would read and write arguments
    {"Linux Swap", u"%s"},          // would read an argument
    {"FAT32", u"bad\xDBFF\xDE80"},  // a raw 0x80 byte: not UTF-8
    {"HPFS", u"H\xDBFF\xDE41"},     // a raw "A": fine
    {"disk archive", u""},          // no translation
};

TEST(Translator, PreparationTakesAcceptableTranslationsOnly) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  PutQM(lib, "mirel_de.qm", kGerman);

  ASSERT_EQ(api.LoadTranslator("de"), 1u);
  EXPECT_NE(*api.hMirel, QM_NO_HANDLE);
  EXPECT_EQ(*api.hOmvl, QM_NO_HANDLE);  // no omvl_de.qm: not needed for success

  EXPECT_STREQ(api.getFTypeName(4),
               "NTFS (\xC3\xBC"
               "bersetzt)");
  EXPECT_STREQ(api.getDosMenuItemText(0), "&Allgemein");
  EXPECT_STREQ(api.getDosMenuItemText(19), "Beenden\tAlt-X");
  EXPECT_STREQ(api.getMessage(162),
               "Datei %s l\xC3\xA4sst sich nicht \xC3\xB6"
               "ffnen");
  EXPECT_STREQ(api.getErrorDescription(0xE0000114), "Vorgang erfolgreich");
  // Key-0 rows are never prepared.
  EXPECT_STREQ(api.getErrorDescription(0), "Successful operation");
  // Refused translations leave the built-in texts.
  EXPECT_STREQ(api.getFTypeName(1), "FAT12");
  EXPECT_STREQ(api.getFTypeName(6), "Linux Swap");
  EXPECT_STREQ(api.getFTypeName(2), "FAT32");
  EXPECT_STREQ(api.getFTypeName(3), "HA");
  EXPECT_STREQ(api.getArchiveTypeName(3), "disk archive");
  // The second "Exit" is a different key (it carries a bell).
  EXPECT_STREQ(api.getDosMenuItemText(151), "Exit\tAlt-X");
}

TEST(Translator, LanguageCodesAndNesting) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  PutQM(lib, "mirel_de.qm", kGerman);
  PutQM(lib, "mirel_...qm", kGerman);  // what a code of ".." would reach

  for (const char* bad : std::initializer_list<const char*>{"", "deu", "..", "d/", nullptr, "fr"}) {
    EXPECT_EQ(api.LoadTranslator(bad), 0u) << (bad ? bad : "null");
  }

  ASSERT_EQ(api.LoadTranslator("de"), 1u);
  ASSERT_EQ(api.LoadTranslator("de"), 1u);
  EXPECT_STREQ(api.getFTypeName(4),
               "NTFS (\xC3\xBC"
               "bersetzt)");
  EXPECT_EQ(api.UnLoadTranslator(), 0u);  // the inner one
  EXPECT_STREQ(api.getFTypeName(4),
               "NTFS (\xC3\xBC"
               "bersetzt)");
  EXPECT_EQ(api.UnLoadTranslator(), 1u);
  EXPECT_EQ(*api.translationUnLoaded, 1u);
  EXPECT_EQ(*api.translationLoaded, 0u);

  // Released texts read as empty, never as null; stored ones stay; nothing
  // is prepared again.
  EXPECT_STREQ(api.getFTypeName(4), "");
  EXPECT_STREQ(api.getDosMenuItemText(0), "");
  EXPECT_STREQ(api.getFTypeName(5), "Linux Ext2");
  EXPECT_EQ(*api.translationLoaded, 0u);
}

TEST(Translator, OneLetterCodeNamesAFileWithoutExtension) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  PutQM(lib, "mirel_e", {{"NTFS", u"E-NTFS"}});
  ASSERT_EQ(api.LoadTranslator("e"), 1u);
  EXPECT_STREQ(api.getFTypeName(4), "E-NTFS");
}

TEST(Translator, RunTimeTextsFromBothFiles) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  PutQM(lib, "mirel_de.qm", {{"Only in mirel", u"Nur in mirel"}, {"In both", u"mirel"}});
  PutQM(lib, "omvl_de.qm",
        {{"Can{_APS_}t open %s", u"{_QUOTE_}%s{_QUOTE_} l\u00E4sst sich nicht \u00F6ffnen"},
         {"Copied %u files", u"Kopiert %n"},
         {"In both", u"omvl"}});
  ASSERT_EQ(api.LoadTranslator("de"), 1u);
  ASSERT_NE(*api.hOmvl, QM_NO_HANDLE);

  uint32_t id = 0;
  EXPECT_STREQ(api.getTranslation("Can't open %s", &id),
               "\"%s\" l\xC3\xA4sst sich nicht \xC3\xB6"
               "ffnen");
  EXPECT_EQ(id, REMEMBERED_TRANSLATION_KEY);
  EXPECT_STREQ(api.getMessage(REMEMBERED_TRANSLATION_KEY),
               "\"%s\" l\xC3\xA4sst sich nicht \xC3\xB6"
               "ffnen");
  EXPECT_STREQ(api.getTranslation("In both", nullptr), "omvl");
  EXPECT_STREQ(api.getTranslation("Only in mirel", nullptr), "Nur in mirel");

  const char* injected = "Copied %u files";
  EXPECT_EQ(api.getTranslation(injected, &id), injected);
  const char* unknown = "Not translated";
  EXPECT_EQ(api.getTranslation(unknown, nullptr), unknown);
  EXPECT_EQ(api.getTranslation(nullptr, &id), nullptr);
}

// Sets the working folder for one test and goes back after.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir) {
    if (!getcwd(m_old, sizeof m_old)) m_old[0] = 0;
    m_ok = chdir(dir.c_str()) == 0;
  }
  ~CwdGuard() {
    if (m_old[0] && chdir(m_old) != 0) ADD_FAILURE() << "cannot go back to " << m_old;
  }
  bool ok() const { return m_ok; }

 private:
  char m_old[PATH_MAX];
  bool m_ok = false;
};

TEST(Translator, NeverReadsFromTheWorkingFolder) {
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  MirelApi api(lib);
  TempDir cwd;
  WriteFile(cwd.file("resource/lang/mirel_de.qm"), QMFile(kGerman));
  {
    CwdGuard guard(cwd.path());
    ASSERT_TRUE(guard.ok());
    EXPECT_EQ(api.LoadTranslator("de"), 0u);
  }

  // A folder the host names instead.
  TempDir other;
  WriteFile(other.file("resource/lang/mirel_de.qm"), QMFile(kGerman));
  EXPECT_EQ(api.setResourceFolder("relative/folder"), 0u);
  EXPECT_EQ(api.setResourceFolder(nullptr), 0u);
  ASSERT_EQ(api.setResourceFolder(other.path().c_str()), 1u);
  EXPECT_EQ(api.LoadTranslator("de"), 1u);
  EXPECT_STREQ(api.getFTypeName(4),
               "NTFS (\xC3\xBC"
               "bersetzt)");
}

}  // namespace
