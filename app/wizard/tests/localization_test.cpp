// SPDX-License-Identifier: GPL-2.0-or-later
// Texts by key: a translation in the user's language (a gettext catalogue
// made by msgfmt), else the base English text, else the key itself. Every
// key the application asks for has a base text.
#include "app/wizard/localization.h"
#include "testsupport/textpattern.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using vxtest::RunCommand;
using vxtest::ShellQuote;

// A catalogue of language "xx" in folder/xx/LC_MESSAGES/vantryx.mo, made
// from po by msgfmt; the process then speaks xx (gettext takes LANGUAGE
// over any locale but C).
void SpeakCatalogue(const vxtest::TempDir& dir, const std::string& po) {
  const std::string messages = dir.file("locale/xx/LC_MESSAGES");
  std::filesystem::create_directories(messages);
  ASSERT_TRUE(vxtest::WriteFileBytes(dir.file("xx.po"), po.data(), po.size()));
  std::string out;
  ASSERT_EQ(RunCommand("msgfmt --check -o " + ShellQuote(messages + "/vantryx.mo") + " " +
                           ShellQuote(dir.file("xx.po")),
                       &out),
            0)
      << out;
  if (!std::setlocale(LC_ALL, "C.UTF-8")) VX_MISSING() << "the C.UTF-8 locale";
  ::setenv("LANGUAGE", "xx", 1);
  vxapp::InitLocalization(dir.file("locale"));
}

const char* kHeader =
    "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\"Language: "
    "xx\\n\"\n\n";

// The process speaks no language of its own again afterwards (setlocale
// also makes gettext forget what it looked up).
class Localization : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("LANGUAGE");
    std::setlocale(LC_ALL, "C");
  }
};

TEST_F(Localization, TranslationThenBaseTextThenTheKey) {
  VX_NEED_TOOLS("msgfmt");
  vxtest::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(SpeakCatalogue(
      dir, std::string(kHeader) + "msgid \"retry_button\"\nmsgstr \"Nochmal\"\n\n"
                                  "msgid \"welcome.only.here\"\nmsgstr \"Nur hier\"\n"));
  EXPECT_EQ(vxapp::Localized("retry_button"), "Nochmal");
  EXPECT_EQ(vxapp::Localized("welcome.only.here"), "Nur hier");
  EXPECT_EQ(vxapp::Localized("cancel_button"), "Cancel") << "untranslated: the base text";
  EXPECT_EQ(vxapp::Localized("no.such.key"), "no.such.key") << "known nowhere: the key itself";
}

TEST_F(Localization, EveryKeyTheApplicationAsksForHasABaseText) {
  // The keys of the wizard and of its pages, and every Localized("...") in
  // the application's sources.
  std::set<std::string> keys = {"progress.check_left",
                                "progress.check_right",
                                "progress.redistribute",
                                "progress.finish",
                                "finish_operation",
                                "result.success",
                                "result.cancelled_unchanged",
                                "result.not_moved",
                                "result.sizes",
                                "result.sizes_now",
                                "result.former_sizes",
                                "check_left_operation",
                                "check_right_operation",
                                "redistribute_operation",
                                "critans.message",
                                "critans.info",
                                "retry_button",
                                "force_unmount_button",
                                "cancel_button",
                                "CoreStorageSupportInfo",
                                "CoreStorageSupportURL",
                                "unit_mb",
                                "unit_gb",
                                "unit_tb"};
  const vxtest::TextPattern call(R"re(Localized\("([^"]+)"\))re");
  size_t files = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(vxtest::SourceDir() + "/app")) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".cpp" ||
        path.find("/tests/") != std::string::npos)
      continue;
    ++files;
    const auto bytes = vxtest::ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    for (const vxtest::PatternGroups& found : call.FindAll(text)) keys.insert(found[1]);
  }
  ASSERT_GT(files, 5u);
  for (const std::string& key : keys) EXPECT_NE(vxapp::BaseText(key.c_str()), nullptr) << key;
  // Kept in order, which the look-up relies on.
  const std::vector<std::string> all = vxapp::BaseTextKeys();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end())) << "base texts out of order";
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "a key twice";
}

}  // namespace
