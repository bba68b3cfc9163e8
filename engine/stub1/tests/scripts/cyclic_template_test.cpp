// SPDX-License-Identifier: GPL-2.0-or-later
// The cyclic-backup template: the text work on it (markers, sections, the
// lines kept), a template with two options sections written through the
// backup statement against a reviewed script, and the templates and
// folders the writer refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scripttext/cyclictemplate.h"
#include "engine/stub1/scripts/stubscriptmodel.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/textpattern.h"

namespace cyclic_template_test {

namespace {

using namespace std::string_literals;

// The expected section is compared only when found is true, so rows without a section leave it
// empty.
struct SectionCase {
  const char* name;
  std::string text;
  bool found;
  std::string section;
};

// A section runs from the start of its options line, blanks included, to behind the line end of
// store. In the first case "a\r\n" takes 3 bytes and the section 10 + 10 + 7 = 27, so start is 3
// and end is 30.
TEST(CyclicTemplateText, FindsTheOptionsSection) {
  const SectionCase cases[] = {
      {"CRLF section with blanks before it", "a\r\n\toptions\r\n\tcmp = 1\r\nstore\r\nb\r\n", true,
       "\toptions\r\n\tcmp = 1\r\nstore\r\n"},
      {"LF section, upper case", "OPTIONS\nX\nSTORE\nrest", true, "OPTIONS\nX\nSTORE\n"},
      {"the first section whatever its case", "options\r\nA\r\nstore\r\nOPTIONS\r\nSTORE\r\n", true,
       "options\r\nA\r\nstore\r\n"},
      {"no store keyword", "options\r\n\tcmp = 1\r\n", false, ""},
      {"store without options", "x\r\nstore\r\n", false, ""},
      {"the nearest options before store", "options\r\nA\r\noptions\r\nB\r\nstore\r\n", true,
       "options\r\nB\r\nstore\r\n"},
      {"restore is not store", "options\r\nrestore\r\nstore\r\n", true,
       "options\r\nrestore\r\nstore\r\n"},
      {"copyoptions is not options", "copyoptions\r\nstore\r\n", false, ""},
      {"store in a comment is not one", "options\r\n// store\r\n", false, ""},
  };
  for (const SectionCase& c : cases) {
    size_t start = 0, end = 0;
    // This has to be an ASSERT: the offsets mean something only after a hit, and substr below
    // depends on them.
    ASSERT_EQ(CyclicTemplate::FindOptionsSection(c.text, 0, &start, &end), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(c.text.substr(start, end - start), c.section) << c.name;
    }
  }
}

// The kept text is the surviving lines joined together, each with its CRLF, or empty when none
// survives.
struct KeepCase {
  const char* name;
  std::string section;
  std::string kept;
};

// Standard words match as prefixes and without regard to case, so cmpx goes along with cmp, and
// STORE with store. A base_pwd line does survive here; the backup writer comments it out later.
TEST(CyclicTemplateText, KeepsOnlyTheNonStandardLines) {
  const KeepCase cases[] = {
      {"priority is not a standard word", "options\r\n\tpriority low\r\nstore\r\n",
       "\tpriority low\r\n"},
      {"cmpx begins with cmp", "options\r\n\tcmpx = 1\r\n\tcmp = 2\r\nstore\r\n", ""},
      {"pwde begins with pwd", "options\r\n\tpwde = \"00\"\r\nstore\r\n", ""},
      {"comments, digits and empty lines go", "options\r\n// c\r\n\r\n12\r\n\tSTORE\r\nstore\r\n",
       ""},
      {"a line without its end gets one", "options\r\n\tbase_pwd = \"\"", "\tbase_pwd = \"\"\r\n"},
      {"a long line is kept whole",
       "options\r\n\tfoo = \"" + std::string(200, 'a') + "\"\r\nstore\r\n",
       "\tfoo = \"" + std::string(200, 'a') + "\"\r\n"},
  };
  for (const KeepCase& c : cases)
    EXPECT_EQ(CyclicTemplate::ExtractNonStandardOptions(c.section), c.kept) << c.name;
}

// A number is padded with blanks to the width of its marker, so nothing behind it moves.
// PARAMETER(count) has 16 characters, so 12 is followed by 14 blanks; PARAMETER(size) has 15, so
// the ten digits get 5. The second value also needs the full unsigned 32-bit range.
TEST(CyclicTemplateText, MarkersAreFilledInPlace) {
  std::string t = "n = PARAMETER(count)  // kept\r\ns = PARAMETER(size)\r\n";
  const size_t length = t.size();
  ASSERT_TRUE(CyclicTemplate::FillNumber(&t, "PARAMETER(count)", 12));
  ASSERT_TRUE(CyclicTemplate::FillNumber(&t, "PARAMETER(size)", 4000000000u));
  EXPECT_EQ(t, "n = 12                // kept\r\ns = 4000000000     \r\n");
  EXPECT_EQ(t.size(), length);
  // A marker that does not occur in the text is reported as false.
  EXPECT_FALSE(CyclicTemplate::FillNumber(&t, "PARAMETER(dsk)", 1));

  // The marker has 20 characters and the quoted folder 4, which leaves 16 blanks of padding. With
  // the blank already behind the marker that makes the 17 expected below.
  std::string shortFolder = "d = STRINGPARAMETER(dir) \r\n";
  ASSERT_TRUE(CyclicTemplate::FillFolder(&shortFolder, "\"/b\""));
  EXPECT_EQ(shortFolder, "d = \"/b\"" + std::string(17, ' ') + "\r\n");
  // Longer than the marker: the marker and its one blank give way; a line
  // end right after the marker stays whole.
  const std::string longFolder = "\"/Volumes/Backups/cyclic\"";
  // With its quotes the folder has 25 characters against the 20 of the marker, so this text grows,
  // unlike the padded ones above.
  std::string spaced = "d = STRINGPARAMETER(dir) x\r\n";
  ASSERT_TRUE(CyclicTemplate::FillFolder(&spaced, longFolder));
  EXPECT_EQ(spaced, "d = " + longFolder + "x\r\n");
  std::string ended = "d = STRINGPARAMETER(dir)\r\n";
  ASSERT_TRUE(CyclicTemplate::FillFolder(&ended, longFolder));
  EXPECT_EQ(ended, "d = " + longFolder + "\r\n");
}

// Tabs and both kinds of line end are accepted. A quote has to close on its own line, or the next
// line could be read differently from how it looks. In the broken case \xC3 announces a second
// byte, and "(" cannot be one.
TEST(CyclicTemplateText, TellsInertTemplatesFromOthers) {
  struct {
    const char* name;
    std::string text;
    bool inert;
  } const cases[] = {
      {"ordinary lines", "img = \"/a b\"\r\n\tcmp = 1\r\n", true},
      {"LF line ends", "a\nb\n", true},
      {"a quote left open", "label = \"abc\r\nwipe disk 0\r\n", false},
      {"a NUL", "a\0b\r\n"s, false},
      {"an escape byte", "a\x1b[2J\r\n", false},
      {"broken UTF-8", "a\xC3(\r\n", false},
      {"valid UTF-8", "label = \"Sauvegarde \xC3\xA9t\xC3\xA9\"\r\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(CyclicTemplate::IsInertTemplate(c.text), c.inert) << c.name;
}

// A backup block as the handler stores it, with an archive password.
std::vector<uint8_t> Backup(const char* password) {
  auto info = std::make_unique<_BACKUP_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  info->flags = BACKUP_AUTO_NAMES | BACKUP_NO_TEMP_FILES;
  info->compression = 7;
  info->priority = 4;
  std::strcpy(info->password, password);
  std::strcpy(info->label, "Cyclic");
  // Room for the header comes first and stays zero until the end, because the length it must hold
  // is known only once the path is appended.
  std::vector<uint8_t> b(sizeof *info);
  const std::string path = "/backups/c.tib";
  b.insert(b.end(), path.begin(), path.end());
  b.push_back(0);
  // The length covers header, path and closing NUL: 14 + 1 bytes more than the struct.
  info->length = static_cast<uint32_t>(b.size());
  // The header is copied last, with its length set. The address is taken only now because the
  // appends may have moved the buffer.
  std::memcpy(b.data(), info.get(), sizeof *info);
  return b;
}

// Two options sections: the first keeps a priority line and an unknown
// one, drops the standard lines, and its base password gives way to the
// enciphered one; the second is upper case.
const char kTemplate[] =
    "// cyclic backup\r\n"
    "mode = PARAMETER(workmode)\r\n"
    "disk = PARAMETER(dsk) // the disk\r\n"
    "part = PARAMETER(partn)\r\n"
    "count = PARAMETER(count)\r\n"
    "size = PARAMETER(size)\r\n"
    "folder = STRINGPARAMETER(dir)\r\n"
    "img = \"$(folder)/full.tib\"\r\n"
    "\toptions\r\n"
    "\tcmp = 1\r\n"
    "\tcmpx = 2\r\n"
    "\tpriority low\r\n"
    "\tbase_pwd = \"old\"\r\n"
    "\tkeep_this = 1\r\n"
    "store\r\n"
    "img = \"$(folder)/inc.tib\"\r\n"
    "OPTIONS\r\n"
    "\tLABEL = \"x\"\r\n"
    "\tEXTRA\r\n"
    "STORE\r\n"
    "EXIT(value(v_ExitCode))\r\n";

// Puts a template and a script into one temporary folder and keeps the generator open between the
// calls. A test builds it, calls Put, then Close, which returns the finished text.
class CyclicScript {
 public:
  // An empty template text writes no file at all, which is how the "no template" case is made.
  CyclicScript(const std::string& templateText, const char* folder, uint32_t flags)
      : block_(scripttest::Request(dir_.file("s.qsl"), flags)) {
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before the generator opens. Binary mode keeps the CRLF line ends as given.
    if (!templateText.empty())
      std::ofstream(dir_.file("CYCLBCKP.QSL"), std::ios::binary) << templateText;
    // This points into block_, and the generator is handed the same pointer, so block_ must not be
    // resized afterwards.
    auto* r = scripttest::AsRequest(block_);
    r->cyclicBackup = 1;
    r->workMode = 2;
    r->cycleDisk = 1;
    r->cyclePartition = 3;
    r->cycleCount = 5;
    r->cycleSize = 100;
    std::strncpy(r->cycleFolder, folder, sizeof r->cycleFolder);
    gen_ = std::make_unique<StubGenScript>(nullptr, r, static_cast<uint32_t>(block_.size()));
    // A constructor cannot use ASSERT, so a failed Open is recorded and the test runs on.
    EXPECT_EQ(gen_->Open(), JRV_OK);
  }
  JRV_STATUS Put(const std::vector<uint8_t>& b) {
    return gen_->PutInScript(274, b.data(), static_cast<uint32_t>(b.size()), 0, 1, 0);
  }
  std::string Close() {
    // The script is closed before it is read, so the text is complete. The check is an EXPECT
    // because ASSERT does not work in a function that returns a value.
    EXPECT_EQ(gen_->Close(true), JRV_OK);
    return scripttest::ReadFile(path());
  }
  std::string path() const { return dir_.file("s.qsl"); }

 private:
  // The order of the members matters. The folder must exist before block_ takes the script path
  // from it, and gen_ is destroyed first, while the request it was given and the folder are still
  // there.
  vxtest::TempDir dir_;
  std::vector<uint8_t> block_;
  std::unique_ptr<StubGenScript> gen_;
};

TEST(CyclicBackup, ATemplateWithTwoSectionsAgainstTheReviewedScript) {
  VX_NEED_TOOLS("file", "iconv");
  CyclicScript s(kTemplate, "/Volumes/Backups/cyclic", GENSCRIPT_SHUTDOWN);
  ASSERT_EQ(s.Put(Backup("pw")), JRV_OK);
  const std::string text = s.Close();
  // The enciphered field holds random filler: the reviewed copy shows a
  // placeholder in its place (archive_statements_test opens the field).
  scripttest::ExpectGolden(
      vxtest::TextPattern("pwde = \"[0-9a-f]{32}\"").Replace(text, "pwde = \"<enciphered>\""),
      "cyclic_backup.qsl");
  // This looks at the file itself, which still holds the enciphered field and not the placeholder.
  scripttest::ExpectCrlfUtf8(s.path());
  // What the reviewed copy shows, named: two blocks of the writer's own,
  // the template's lines kept or dropped, its base password commented out.
  EXPECT_NE(text.find("\tpriority low\r\n\t//se_pwd = \"old\"\r\n\tkeep_this = 1\r\nstore\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("cmpx"), std::string::npos);
  EXPECT_EQ(text.find("\"old\"\r\n\tbase_pwde"), std::string::npos);
  // The two slashes overwrite the first two letters of base_pwd, so the line keeps its length and
  // the rest of the text its place.
  EXPECT_NE(text.find("\t//se_pwd = \"old\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("\tbase_pwde = \""), std::string::npos);
  EXPECT_NE(text.find("\tEXTRA\r\n"), std::string::npos);
  // The template wrote this standard word in capitals, and it is dropped all the same. The search
  // minds case, so a lower-case label line from the block would not trip it.
  EXPECT_EQ(text.find("LABEL"), std::string::npos);
  // The folder was given without quotes and gets them here; the line end right behind the marker
  // is still whole.
  EXPECT_NE(text.find("folder = \"/Volumes/Backups/cyclic\"\r\n"), std::string::npos);
}

// The block sets a compression level and a label, yet without an options section in the template
// no options appear. Without the shutdown flag nothing follows the EXIT line of the template.
TEST(CyclicBackup, NoSectionsAndNoShutdownText) {
  CyclicScript s("a = PARAMETER(count)\r\nEXIT(value(v_ExitCode))\r\n", "", 0);
  ASSERT_EQ(s.Put(Backup("")), JRV_OK);
  const std::string text = s.Close();
  // The marker is 16 characters wide, so the single digit is followed by 15 blanks.
  const std::string tail = "a = 5" + std::string(15, ' ') + "\r\nEXIT(value(v_ExitCode))\r\n";
  // Without this check the subtraction below would wrap around for a text shorter than the tail.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find("options"), std::string::npos);
}

// The status tells the causes apart: a missing template file is an I/O error, while unfit template
// text or an unfit folder is a bad parameter.
TEST(CyclicBackup, RefusedTemplatesAndFolders) {
  struct {
    const char* name;
    std::string text;
    const char* folder;
    JRV_STATUS want;
  } const cases[] = {
      {"no template", "", "", JRV_E_FILE_IO},
      {"a kept line leaves its quote open", "options\r\n\tfoo = \"x\r\nwipe disk 0\r\nstore\r\n",
       "", JRV_E_BAD_PARAMETER},
      {"a control byte", "a\x07\r\n", "", JRV_E_BAD_PARAMETER},
      {"a marker inside quotes: its blanks would take the closing quote",
       "label = \"PARAMETER(count)\"\r\noptions\r\nstore\r\nwipe disk 0\r\n", "",
       JRV_E_BAD_PARAMETER},
      {"folder leaving its quotes", "d = STRINGPARAMETER(dir)\r\n", "/x\"\r\nwipe disk 0\r\n//",
       JRV_E_BAD_PARAMETER},
      {"folder quoted on one side only", "d = STRINGPARAMETER(dir)\r\n", "\"/x",
       JRV_E_BAD_PARAMETER},
  };
  for (const auto& c : cases) {
    CyclicScript s(c.text, c.folder, 0);
    EXPECT_EQ(s.Put(Backup("")), c.want) << c.name;
    // Close still has to succeed after a refusal, and the finished script must hold nothing of the
    // refused text.
    const std::string text = s.Close();
    EXPECT_EQ(text.find("wipe disk"), std::string::npos) << c.name;
  }
}

// The archive's location is the template's own line: credentials of a
// network location in the block are refused, not dropped.
TEST(CyclicBackup, ANetworkLocationIsRefusedBeforeAnyLine) {
  // The same template is accepted in the test with two sections, so the refusal here comes from
  // the credentials alone.
  CyclicScript s(kTemplate, "", 0);
  std::vector<uint8_t> b = Backup("");
  // The credentials are written straight into the bytes of the finished block, so its length and
  // path stay as they were.
  auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
  info->credentials.kind = NETCRED_SHARE;
  std::strcpy(info->credentials.share.userName, "u");
  EXPECT_EQ(s.Put(b), JRV_E_NOT_SUPPORTED);
  // These words stand in the first line of the template, so their absence shows that not even that
  // line was written.
  EXPECT_EQ(s.Close().find("cyclic backup"), std::string::npos);
}

// CyclicScript cannot set this up, since it takes an empty text to mean no file. Here the file
// exists with zero bytes, and the status is a read error instead of the I/O error for a missing
// template.
TEST(CyclicBackup, AnEmptyTemplateCannotBeRead) {
  vxtest::TempDir dir;
  std::ofstream(dir.file("CYCLBCKP.QSL")).close();
  std::vector<uint8_t> request = scripttest::Request(dir.file("s.qsl"), 0);
  scripttest::AsRequest(request)->cyclicBackup = 1;
  StubGenScript g(nullptr, scripttest::AsRequest(request), static_cast<uint32_t>(request.size()));
  ASSERT_EQ(g.Open(), JRV_OK);
  const std::vector<uint8_t> b = Backup("");
  // Backup is called directly here, without PutInScript, so the status checked is its own.
  EXPECT_EQ(g.Backup(274, b.data(), static_cast<uint32_t>(b.size())), JRV_E_READ_FILE);
  EXPECT_EQ(g.Close(false), JRV_OK);
}

}  // namespace

}  // namespace cyclic_template_test
