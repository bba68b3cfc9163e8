// SPDX-License-Identifier: GPL-2.0-or-later
// Reading and writing layout.ini.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mirel/errorcodes.h"
#include "mirel/settings/layoutini.h"
#include "mirel/settings/layoutkeys.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

// Copies the bytes unchanged, so the tests see the line ends exactly as they were written.
std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = vxtest::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The empty parentheses value-initialise the record. Tests that expect 0 in untouched fields, and
// the memcmp of the round trip, count on a zeroed start.
std::unique_ptr<t_Layout> NewRecord() { return std::make_unique<t_Layout>(); }

// Gives each test its own temporary folder. Load and Save use different file names in it, so a
// test can save a record and load the text again without one step overwriting the other's file; a
// second call of the same helper replaces its earlier file.
class LayoutIni : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test builds its paths on an empty
  // folder name.
  void SetUp() override { ASSERT_FALSE(tmp.path().empty()); }

  // Reads `text` as a layout.ini into a zeroed record.
  std::unique_ptr<t_Layout> Load(const std::string& text, uint32_t* status = nullptr) {
    // The record is returned even when the read fails, so a test can look at the defaults left in
    // it.
    const std::string path = tmp.file("layout.ini");
    vxtest::WriteFileBytes(path, text);
    auto rec = NewRecord();
    const uint32_t st = LoadLayoutIni(path.c_str(), rec.get());
    // A caller that passes status takes over the check of the result. Without it anything but
    // JRV_OK counts as a failure, which lets most tests ignore the status.
    if (status)
      *status = st;
    else
      EXPECT_EQ(st, JRV_OK);
    return rec;
  }

  // The record is not const because saving can change it: an empty archive directory location is
  // filled in during the write.
  std::string Save(t_Layout* rec) {
    const std::string path = tmp.file("written.ini");
    EXPECT_EQ(SaveLayoutIni(path.c_str(), rec), JRV_OK);
    return ReadText(path);
  }

  // Splits at line feeds only, so a carriage return would stay at the end of its line. A final
  // line feed adds no empty line, which matters to the line count in WrittenFileShape.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  static std::string LineOf(const std::string& text, const std::string& name) {
    for (const std::string& l : Lines(text))
      if (l.rfind(name + " = ", 0) == 0) return l.substr(name.size() + 3);
    return "<none>";
  }

  vxtest::TempDir tmp;
};

// Looks names up by key number. The keys start at 1 and the table at index 0, so key k sits in row
// k - 1.
TEST(LayoutKeys, NamesByNumber) {
  EXPECT_STREQ(get_next_layout_item_by_key(71), "VENDOR_NAME");
  EXPECT_STREQ(get_next_layout_item_by_key(1), "Execute on scripts error level");
  EXPECT_STREQ(get_next_layout_item_by_key(36), "Surface test");
  EXPECT_STREQ(get_next_layout_item_by_key(169), "Enable HFS+ freeze on Mac(On/Off)");
  // A number outside 1 to 169 answers with an empty string and not with null; EXPECT_STREQ would
  // fail on null here.
  for (int32_t k : {0, -1, 170, 171, 1000}) EXPECT_STREQ(get_next_layout_item_by_key(k), "") << k;
  // Row 169 carries key 170, although the lookup above gives that key no name.
  EXPECT_EQ(layout_strings_array[169].key, 170);
  // Proves that the rows are in key order without gaps, and that each of these keys has a name.
  for (int32_t k = 1; k <= 169; ++k) {
    EXPECT_EQ(layout_strings_array[k - 1].key, k);
    EXPECT_STRNE(layout_strings_array[k - 1].name, "") << k;
  }
}

// The defaults are put in the record even though the load fails, so a caller that goes on after
// the error still has usable values.
TEST_F(LayoutIni, MissingFileKeepsDefaultsAndFails) {
  auto rec = NewRecord();
  EXPECT_EQ(LoadLayoutIni(tmp.file("none.ini").c_str(), rec.get()), JRV_E_FILE_IO);
  EXPECT_EQ(rec->compressionLevel, 10);
  EXPECT_EQ(rec->timeZoneBias, -720);  // row 0 of the time-zone table
}

// A settings file that is not a regular file cannot be read: a folder, a
// FIFO (whose open would wait for a writer for ever), a device, or a link to
// one of them. Each answers "cannot read" at once and leaves the defaults.
TEST_F(LayoutIni, SettingsFileThatIsNotARegularFileCannotBeRead) {
  const std::string folder = tmp.file("folder"), fifo = tmp.file("fifo");
  const std::string linkToFolder = tmp.file("link");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(folder.c_str(), linkToFolder.c_str()), 0);
  // The reads run in a child, so that a reader stuck on the FIFO shows as
  // a failure after a few seconds instead of a hung test program.
  const pid_t pid = ::fork();
  // Must come before the wait: a failed fork returns -1, and waitpid would take that as "any
  // child".
  ASSERT_GE(pid, 0);
  // The child reports through its exit code, because test failures recorded in its own copy of
  // memory never reach the parent. It leaves with _exit, which runs no destructors, so the
  // fixture's folder is not removed under the parent. If a read blocks, the alarm's signal ends
  // the child.
  if (pid == 0) {
    ::alarm(10);
    int bad = 0;
    for (const std::string& path : {folder, fifo, linkToFolder, std::string("/dev/null")}) {
      // A fresh record and a null list for each path, so a result left by the path before cannot
      // pass for this one.
      auto rec = NewRecord();
      const uint32_t st = LoadLayoutIni(path.c_str(), rec.get());
      __layout_list* list = nullptr;
      const uint32_t listSt = GetLayoutList(&list, path.c_str());
      // Both readers must refuse the path. The record must hold the default compression level of
      // 10, and the list pointer must stay null.
      const bool ok = st == JRV_E_FILE_IO && rec->compressionLevel == 10 &&
                      listSt == JRV_E_FILE_IO && list == nullptr;
      if (!ok) {
        std::fprintf(stderr, "%s: LoadLayoutIni %#x, GetLayoutList %#x\n", path.c_str(), st,
                     listSt);
        ++bad;
      }
      // Runs for the expected case too, where the list is still null.
      FreeLayoutList(&list);
    }
    ::_exit(bad);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Comes before the exit code is read, since WEXITSTATUS has a meaning only for a child that
  // ended by itself. The exit code is the number of paths that went wrong, 0 to 4.
  ASSERT_FALSE(WIFSIGNALED(status)) << "the reader hung (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the lines above";
}

// A readable file with no known key gets a different error from one that cannot be read. The
// codepage shows that the defaults are in place in this case too.
TEST_F(LayoutIni, FileWithoutAnyKnownLineFails) {
  uint32_t st = 0;
  auto rec = Load("just text\nUnknown key = 5\n", &st);
  EXPECT_EQ(st, JRV_E_BAD_PARAMETER);
  EXPECT_EQ(rec->codepage, 850);
}

// One file mixes lines that count with lines that do not, so it also shows that a skipped line
// does not stop the reading of those after it.
TEST_F(LayoutIni, LineSyntax) {
  auto rec = Load(
      " Codepage = 437\n"             // leading blank: no key
      "Codepagex = 437\n"             // one character too many: no key
      "surface TEST=Extreme\n"        // case does not matter, no blanks needed
      "Language number\t\t=\t 5\r\n"  // tabs, CRLF
      "Timezone 12\n"                 // no "=": skipped
      "Manual Track Size = 10\n"
      "Manual Track Size = 20\n"  // the later line wins
      "=\n\n"
      "CDR recording speed = 7");  // no final line feed
  // 850 is the default, so neither of the two faulty Codepage lines got through.
  EXPECT_EQ(rec->codepage, 850);
  EXPECT_EQ(rec->surfaceTest, 2);
  EXPECT_EQ(rec->languageNumber, 5);
  // Without the "=" the 12 is not taken, and the field keeps its 0.
  EXPECT_EQ(rec->timezone, 0);
  EXPECT_EQ(rec->manualTrackSize, 20u);
  EXPECT_EQ(rec->cdrRecordingSpeed, 7u);
}

// Only the first two letters decide, in either case: "onward" is on, while "o", "1", "yes" and an
// empty value are off.
TEST_F(LayoutIni, OnOffValues) {
  struct Case {
    const char* value;
    uint8_t expected;
  } cases[] = {{"on", 1}, {"ON", 1},  {"onward", 1}, {"On please", 1}, {"off", 0},
               {"1", 0},  {"yes", 0}, {"true", 0},   {"", 0},          {"o", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Three keys are set from the same word: two are stored as bytes, one as a flag bit. The Vista
    // bootcode setting is on by default, so a 0 there proves that the value was taken as off and
    // not just passed over.
    auto rec = Load(std::string("Verify data written = ") + c.value + "\nUse VSS = " + c.value +
                    "\nSet Vista NTFS bootcode = " + c.value + "\n");
    EXPECT_EQ(rec->verifyDataWritten, c.expected);
    EXPECT_EQ(rec->flag(LF_USE_VSS), c.expected == 1);
    EXPECT_EQ(rec->setVistaNtfsBootcode, c.expected);
  }
}

// Covers what happens to numbers a setting cannot use. For the DVD reserve, both 0 and a text
// without digits give 200, while "12abc" keeps its leading 12. Settings with limits are pulled to
// the nearer end, so 300 MB becomes 256. Others wrap to the width of the field: 65537 - 65536
// leaves 1 in the 16-bit codepage, and -1 becomes 0xFFFFFFFF.
TEST_F(LayoutIni, NumbersFallbacksAndClamps) {
  struct Case {
    const char* line;
    // Each row brings its own reader, so fields of different widths can be compared as one type.
    std::function<uint32_t(const t_Layout&)> get;
    uint32_t expected;
  } cases[] = {
      {"DVD reserved size (MB) = 0", [](const t_Layout& l) { return uint32_t(l.dvdReservedSize); },
       200},
      {"DVD reserved size (MB) = abc",
       [](const t_Layout& l) { return uint32_t(l.dvdReservedSize); }, 200},
      {"DVD reserved size (MB) = 12abc",
       [](const t_Layout& l) { return uint32_t(l.dvdReservedSize); }, 12},
      {"DVD maximum size (MB) = 4294967295",
       [](const t_Layout& l) { return uint32_t(l.dvdMaximumSize); }, 4294967295u},
      {"Codepage =   +1251", [](const t_Layout& l) { return uint32_t(l.codepage); }, 1251},
      {"Codepage = 65537", [](const t_Layout& l) { return uint32_t(l.codepage); }, 1},
      {"EPR Offset (Sectors) = -1", [](const t_Layout& l) { return uint32_t(l.eprOffset); },
       0xFFFFFFFFu},
      {"Execute on scripts error level = 9",
       [](const t_Layout& l) { return uint32_t(l.scriptsErrorLevel); }, 3},
      {"Best Compression level (2-9) = 1",
       [](const t_Layout& l) { return uint32_t(l.bestCompressionLevel); }, 2},
      {"Best Compression level (2-9) = 12",
       [](const t_Layout& l) { return uint32_t(l.bestCompressionLevel); }, 9},
      {"Number of attempts to start VSS = 0",
       [](const t_Layout& l) { return uint32_t(l.vssAttempts); }, 1},
      {"Number of attempts to start VSS = 5000",
       [](const t_Layout& l) { return uint32_t(l.vssAttempts); }, 999},
      {"Timeout between start VSS attempts (sec) = 100000",
       [](const t_Layout& l) { return uint32_t(l.vssAttemptTimeout); }, 99999},
      {"Hotbackup urgent data buffer size (2-256MB) = 0",
       [](const t_Layout& l) { return uint32_t(l.hotbackupBufferSize); }, 2},
      {"Hotbackup urgent data buffer size (2-256MB) = 300",
       [](const t_Layout& l) { return uint32_t(l.hotbackupBufferSize); }, 256},
      {"Manual Cylinder Size = 0", [](const t_Layout& l) { return uint32_t(l.manualCylinderSize); },
       255},
      {"SMTP Server port = 0", [](const t_Layout& l) { return uint32_t(l.smtpServerPort); }, 25},
  };
  // Each line is loaded as a whole file, so the other settings hold their defaults and rows cannot
  // influence one another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto rec = Load(std::string(c.line) + "\n");
    EXPECT_EQ(c.get(*rec), c.expected);
  }
}

// A value matches when it starts with a known word, in any case: "Normalissimo" counts as Normal
// and gives 10. The MBR version is stricter: "Windows 2000 SP4" is not taken as "Windows 2000" and
// gives 0.
TEST_F(LayoutIni, ChoicesCompareOverTheWordOnly) {
  // Some words begin with another one, and these rows pin that the longer is not mistaken for the
  // shorter: "VHDX" gives 3 and "vhd" 2, "SablewinOrZvr" gives 0 and "Sablewin" 2. An unknown word
  // need not give the default either: "whatever" sets the compression level to 2, while the
  // default is 10.
  struct Case {
    const char* line;
    std::function<uint32_t(const t_Layout&)> get;
    uint32_t expected;
  } cases[] = {
      {"Compression level = Normalissimo",
       [](const t_Layout& l) { return uint32_t(l.compressionLevel); }, 10},
      {"Compression level = fast", [](const t_Layout& l) { return uint32_t(l.compressionLevel); },
       1},
      {"Compression level = whatever",
       [](const t_Layout& l) { return uint32_t(l.compressionLevel); }, 2},
      {"Surface test = Normal", [](const t_Layout& l) { return uint32_t(l.surfaceTest); }, 1},
      {"Logs write mode = Session", [](const t_Layout& l) { return uint32_t(l.logsWriteMode); }, 4},
      {"Logs write mode = off", [](const t_Layout& l) { return uint32_t(l.logsWriteMode); }, 1},
      {"CHS Mode = Manual", [](const t_Layout& l) { return uint32_t(l.chsMode); }, 2},
      {"CHS Mode = MBRish", [](const t_Layout& l) { return uint32_t(l.chsMode); }, 1},
      {"MBR version = Windows 2000", [](const t_Layout& l) { return uint32_t(l.mbrVersion); }, 1},
      {"MBR version = Windows 2000 SP4", [](const t_Layout& l) { return uint32_t(l.mbrVersion); },
       0},
      {"Safe mode type (SablewinOrZvr/ZvrOrSablewin/Sablewin/Zvr/Off) = Sablewin",
       [](const t_Layout& l) { return l.flagBits(LF_SAFE_MODE_TYPE, 3); }, 2},
      {"Safe mode type (SablewinOrZvr/ZvrOrSablewin/Sablewin/Zvr/Off) = SablewinOrZvr",
       [](const t_Layout& l) { return l.flagBits(LF_SAFE_MODE_TYPE, 3); }, 0},
      {"Safe mode type (SablewinOrZvr/ZvrOrSablewin/Sablewin/Zvr/Off) = Off",
       [](const t_Layout& l) { return l.flagBits(LF_SAFE_MODE_TYPE, 3); }, 4},
      {"VD Container default vendor (qvhd/vmdk/vhd/vhdx) = VHDX",
       [](const t_Layout& l) { return uint32_t(l.vdContainerVendor); }, 3},
      {"VD Container default vendor (qvhd/vmdk/vhd/vhdx) = vhd",
       [](const t_Layout& l) { return uint32_t(l.vdContainerVendor); }, 2},
      {"Hot processing = ALWAYS",
       [](const t_Layout& l) { return l.flagBits(LF_HOT_PROCESSING, 3); }, 6},
      {"Hot processing = never", [](const t_Layout& l) { return l.flagBits(LF_HOT_PROCESSING, 3); },
       0},
      {"Check FS integrity policy (Always/Once/Never) = Once",
       [](const t_Layout& l) { return l.flagBits(LF_CHECK_FS_POLICY, 3); }, 1},
      {"Disk partitions alignment mode (Legacy/Vista/Inheritance) = Inheritance",
       [](const t_Layout& l) { return l.flagBits(LF_ALIGNMENT_MODE, 3); }, 2},
      {"Encryption method (Halvern/AES-128/AES-192/AES-256) = aes-256",
       [](const t_Layout& l) { return uint32_t(l.encryptionMethod); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto rec = Load(std::string(c.line) + "\n");
    EXPECT_EQ(c.get(*rec), c.expected);
  }
}

// An opening quote is removed together with the last character, without a check that this is a
// quote too. A value without an opening quote is taken as it stands.
TEST_F(LayoutIni, Strings) {
  // Longer than both limits. In the quoted row the cut to 259 leaves the quote and 258 letters, so
  // the closing quote is already gone; a letter is dropped in its place, and the cut to 255 hides
  // the difference.
  const std::string long300(300, 'x');
  struct Case {
    std::string value;
    std::string expected;
  } cases[] = {
      {"\"/var/log/vq/\"", "/var/log/vq/"},
      {"/var/log/vq/", "/var/log/vq/"},
      {"\"\"", ""},
      {"\"unterminated", "unterminate"},  // the last character goes, whatever it is
      {"\"", ""},
      {long300, std::string(255, 'x')},  // cut to 259, then to 255
      {"\"" + long300 + "\"", std::string(255, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto rec = Load("Logs directory = " + c.value + "\n");
    EXPECT_EQ(std::string(rec->logsDirectory), c.expected);
  }
  // An empty value means different things by key. The ISO name and the archive directory name
  // return to their defaults, whether the empty value is quoted or bare, while the ISO directory
  // really becomes empty in place of its default "./".
  auto rec = Load("Bootable backup ISO = \"\"\nArchive directory name = \nISO directory = \"\"\n");
  EXPECT_STREQ(rec->bootableBackupIso, "bootcd.iso");
  EXPECT_STREQ(rec->archiveDirectoryName, "arcdir");
  EXPECT_STREQ(rec->isoDirectory, "");
}

// A CR that is the whole value goes too, so that an empty value written on
// another system reads as empty.
TEST_F(LayoutIni, CarriageReturnAloneIsNoValue) {
  // The second line checks the order of the steps: the carriage return must go before the quotes
  // are removed. Otherwise it would be the last character dropped, and the name would read X
  // followed by a quote.
  auto rec = Load("Logs directory =\r\nPRODUCT_NAME = \"X\"\r\n");
  EXPECT_STREQ(rec->logsDirectory, "");
  EXPECT_STREQ(rec->productName, "X");
}

// The drive is stored in five bits as a number counted from C: C is 0, E is 2 and Z is 23. A and B
// do not fit that count and take 30 and 31.
TEST_F(LayoutIni, HotbackupDrive) {
  // The hot processing line matters for the second check, because the writer leaves the drive
  // empty in modes that use none. The small "e" comes back as a capital.
  auto rec = Load("Hot processing = optional\nHotbackup temporary drive = \"e\"\n");
  EXPECT_EQ(rec->flagBits(LF_HOTBACKUP_DRIVE, 5), 2u);
  EXPECT_EQ(LineOf(Save(rec.get()), "Hotbackup temporary drive"), "\"E\"");

  // The rows expecting 5 are the values that are not accepted: a letter without quotes, an empty
  // value and a digit. They leave the field as it was.
  struct Case {
    const char* value;
    uint32_t expected;  // from a starting value of 5 ("H")
  } cases[] = {{"\"C\"", 0}, {"\"Z\"", 23}, {"\"A\"", 30}, {"\"b\"", 31},
               {"E", 5},     {"\"\"", 5},   {"\"1\"", 5},  {"", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = NewRecord();
    // The pair is applied straight from a list, because a load through a file would put defaults
    // in the record first and hide whether the old 5 survives.
    r->setFlagBits(LF_HOTBACKUP_DRIVE, 5, 5);
    __layout_list* list = nullptr;
    // The value is passed as a start and an end pointer, the end being one past the last
    // character.
    ASSERT_EQ(AddPair(&list, LK_HOTBACKUP_TEMPORARY_DRIVE, c.value, c.value + std::strlen(c.value)),
              JRV_OK);
    EXPECT_EQ(GetFromLayoutList(list, LK_HOTBACKUP_TEMPORARY_DRIVE, r.get()), JRV_OK);
    FreeLayoutList(&list);
    EXPECT_EQ(r->flagBits(LF_HOTBACKUP_DRIVE, 5), c.expected);
  }

  // Only the modes that use a temporary drive write one.
  for (uint32_t hot = 0; hot < 8; ++hot) {
    // Runs through the eight values that three bits can hold. Drive number 1 is D, so an empty
    // result can only come from the mode.
    auto r = NewRecord();
    r->setFlagBits(LF_HOT_PROCESSING, 3, hot);
    r->setFlagBits(LF_HOTBACKUP_DRIVE, 5, 1);
    EXPECT_EQ(LineOf(Save(r.get()), "Hotbackup temporary drive"),
              hot >= 4 && hot <= 6 ? "\"D\"" : "\"\"")
        << hot;
  }
}

// The password is written as two hexadecimal digits for each character, between quotes. The 11
// characters of this one make 22 digits, and 24 characters with the quotes.
TEST_F(LayoutIni, PasswordIsScrambledAndReadsBack) {
  auto rec = NewRecord();
  std::strcpy(rec->smtpServerPassword, "s3cret pass");
  const std::string text = Save(rec.get());
  const std::string value = LineOf(text, "SMTP Server password");
  // Searches the whole file, not just the password line, for the plain text.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  // Fatal, because the checks below look at the first and last characters and need a value of the
  // right shape.
  ASSERT_EQ(value.size(), 2 + 2 * std::strlen("s3cret pass"));
  EXPECT_EQ(value.front(), '"');
  EXPECT_EQ(value.back(), '"');
  for (size_t i = 1; i + 1 < value.size(); ++i)
    EXPECT_TRUE(std::strchr("0123456789abcdef", value[i])) << value;

  auto back = Load("SMTP Server password = " + value + "\n");
  EXPECT_STREQ(back->smtpServerPassword, "s3cret pass");
  // Upper-case digits read as well.
  std::string upper = value;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. Quotes are left unchanged by it.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_STREQ(Load("SMTP Server password = " + upper + "\n")->smtpServerPassword, "s3cret pass");

  // An empty password has no digits to write and must read back as empty, not as an error.
  auto empty = NewRecord();
  EXPECT_EQ(LineOf(Save(empty.get()), "SMTP Server password"), "\"\"");
  EXPECT_STREQ(Load("SMTP Server password = \"\"\n")->smtpServerPassword, "");
}

TEST_F(LayoutIni, BadPasswordPairEmptiesThePassword) {
  auto rec = NewRecord();
  std::strcpy(rec->smtpServerPassword, "abc");
  std::string value = LineOf(Save(rec.get()), "SMTP Server password");
  // Index 0 is the opening quote and 1 and 2 are the first pair, so this spoils the second pair.
  // The first pair is still good, yet the "a" it stands for must not survive: one bad pair empties
  // the whole password.
  value[3] = 'g';
  auto back = Load("SMTP Server password = " + value + "\n");
  EXPECT_STREQ(back->smtpServerPassword, "");
}

TEST_F(LayoutIni, WrittenFileShape) {
  auto rec = NewRecord();
  SetLayoutDefaults(rec.get());
  const std::string text = Save(rec.get());
  const std::vector<std::string> lines = Lines(text);
  // There are 169 named keys, and one of them, the flushing of the logs, is not written. The
  // assertion is fatal because front and back need at least one line.
  ASSERT_EQ(lines.size(), 168u);
  // This is key 169 and the last line is key 1, so the file runs from the highest key down.
  EXPECT_EQ(lines.front(), "Enable HFS+ freeze on Mac(On/Off) = on");
  EXPECT_EQ(lines.back(), "Execute on scripts error level = 0");
  // Some written values differ from the defaults in the record. The image split size and the SMTP
  // port are 0 there but come out as 2000 and 25, and the empty archive location comes out as a
  // quoted path. A change to these replacements therefore changes saved files without changing
  // SetLayoutDefaults.
  const std::pair<const char*, const char*> written[] = {
      {"Flush logs after each operation", "<none>"},
      {"Surface test", "None"},
      {"Compression level", "Normal"},
      {"Logs write mode", "Operation"},
      {"Hot processing", "lockimpossible"},
      {"Hotbackup temporary drive", "\"C\""},
      {"Logs directory", "\"./\""},
      {"MBR version", "Windows Vista"},
      {"Image split size (MB)", "2000"},
      {"SMTP Server port", "25"},
      {"DVD maximum size (MB)", "4294967295"},
      {"Archive directory location", "\"file://./\""},
      {"Safe mode type (SablewinOrZvr/ZvrOrSablewin/Sablewin/Zvr/Off)", "SablewinOrZvr"},
  };
  for (const auto& [name, value] : written) EXPECT_EQ(LineOf(text, name), value) << name;
  EXPECT_STREQ(rec->archiveDirectoryLocation, "file://./");  // filled in the record too
}

// Numbers without a word of their own still have to give a line: 9 as the logs write mode is
// written as "Operation".
TEST_F(LayoutIni, WrittenWordsForOtherValues) {
  auto rec = NewRecord();
  rec->logsWriteMode = 9;
  rec->compressionLevel = 7;
  rec->mbrVersion = 2;
  rec->failSafeMode = 2;
  rec->chsMode = 2;
  rec->hotbackupBufferSize = 0;
  const std::string text = Save(rec.get());
  EXPECT_EQ(LineOf(text, "Logs write mode"), "Operation");
  EXPECT_EQ(LineOf(text, "Compression level"), "Best");
  EXPECT_EQ(LineOf(text, "MBR version"), "");
  EXPECT_EQ(LineOf(text, "Fail safe mode (On/Off/Powerloss)"), "Powerloss");
  EXPECT_EQ(LineOf(text, "CHS Mode"), "Manual");
  EXPECT_EQ(LineOf(text, "Hotbackup urgent data buffer size (2-256MB)"), "4294967295");
  // Reading the file back turns the blank MBR version into 0, so the 2 does not survive a save and
  // a load.
  auto back = Load(text);
  EXPECT_EQ(back->mbrVersion, 0);
}

// Flush logs after each operation is read but never written: a record that
// has it off reads back with the default, on.
TEST_F(LayoutIni, FlushLogsKeyIsNotWritten) {
  // The first check makes sure that the key is really read as off; otherwise the 1 after the
  // reload would prove nothing.
  auto off = Load("Flush logs after each operation = off\n");
  EXPECT_EQ(off->flushLogsAfterOperation, 0);
  auto back = Load(Save(off.get()));
  EXPECT_EQ(back->flushLogsAfterOperation, 1);
}

// Changes many settings away from their defaults, so a key that is written or read wrongly shows
// up as a difference. The split size and the port are nonzero, because a 0 would be replaced by
// the writer. The log flushing setting keeps its default, as it would not survive the trip.
TEST_F(LayoutIni, RoundTripOfChangedSettings) {
  auto rec = Load(
      "Surface test = Extreme\nVerify data written = on\nCompression level = Fast\n"
      "Codepage = 1252\nTimezone = 22\nLanguage number = 3\nVirtual operations = Disabled\n"
      "Logs write mode = Always\nAggregate logs in global log file(On/Off) = on\n"
      "Logs directory = \"/var/log/\"\nCHS Mode = MBR\nManual Cylinder Size = 16\n"
      "Disable FDisk log = on\nUse VSS = off\nHot processing = always\n"
      "Hotbackup temporary drive = \"F\"\nPRODUCT_NAME = \"Vantry X\"\nVENDOR_NAME = \"Example\"\n"
      "Check FS integrity policy (Always/Once/Never) = Always\n"
      "Disk partitions alignment mode (Legacy/Vista/Inheritance) = Legacy\n"
      "Safe mode type (SablewinOrZvr/ZvrOrSablewin/Sablewin/Zvr/Off) = Zvr\n"
      "MBR version = windows 2000\nAction codes flags = 1:0,145:0,\n"
      "Sablewin autotest mode = on\nDo not control archive integrity = on\n"
      "Show storage space pool disks = on\nEnable HFS+ freeze on Mac(On/Off) = off\n"
      "Image split size (MB) = 650\nSMTP Server port = 587\n"
      "Image write chunk size (KB) = 64\n");
  // Set in the record directly, since the file form of a password is scrambled and could not be
  // typed here as plain text.
  std::strcpy(rec->smtpServerPassword, "pw");
  // The bias has no line of its own in the text above; it follows from the time-zone number.
  EXPECT_EQ(rec->timeZoneBias, 60);  // row 22
  const std::string text = Save(rec.get());
  auto back = Load(text);
  // Compares the whole record, including the unused ends of the strings. It works only because
  // both records start zeroed and the comparison comes after the save, which may fill in fields.
  EXPECT_EQ(std::memcmp(rec.get(), back.get(), sizeof(t_Layout)), 0);
  // The value was given without quotes and is written with them.
  EXPECT_EQ(LineOf(text, "Action codes flags"), "\"1:0,145:0,\"");
  EXPECT_EQ(LineOf(text, "PRODUCT_NAME"), "\"Vantry X\"");
  EXPECT_EQ(LineOf(text, "Hotbackup temporary drive"), "\"F\"");
}

// Each default, as a field's name, how to read it as text, and the text.
struct Default {
  const char* field;
  // Returns text for numbers as well, so both kinds of field fit in one table.
  std::function<std::string(const t_Layout&)> get;
  std::string expected;
};
// Expands to two initialisers, the field's name and its reader; the row adds the expected text as
// the third. std::to_string prints one-byte fields as numbers, not as characters.
#define NUMBER(f) #f, [](const t_Layout& l) { return std::to_string(l.f); }
// Reads the array up to its terminating zero, so bytes after it are not compared.
#define TEXT(f) #f, [](const t_Layout& l) { return std::string(l.f); }

// Calls SetLayoutDefaults alone, without a file. An expected 0 or empty text here does not show
// whether the function set the field or left it; DefaultsDoNotClearTheRecord tells the two apart.
TEST_F(LayoutIni, DefaultsOverAZeroedRecord) {
  auto rec = NewRecord();
  SetLayoutDefaults(rec.get());
  const Default defaults[] = {
      {NUMBER(surfaceTest), "0"},
      {NUMBER(doNotHideTargetPrimaries), "1"},
      {NUMBER(compressionLevel), "10"},
      {NUMBER(codepage), "850"},
      {NUMBER(languageNumber), "17"},
      {NUMBER(failSafeMode), "1"},
      {NUMBER(virtualOperations), "2"},
      {NUMBER(convertFat16ToFat32), "1"},
      {NUMBER(fragmentSize), "0"},
      {NUMBER(fragmentSizeSftp), "32512"},
      {NUMBER(fragmentSizeFtp), "1048576"},
      {NUMBER(flushLogsAfterOperation), "1"},
      {NUMBER(logsWriteMode), "3"},
      {TEXT(logsDirectory), "./"},
      {TEXT(logsDirectoryDos), "./"},
      {TEXT(logsDirectoryLinux), "/"},
      {TEXT(bootableBackupIso), "bootcd.iso"},
      {TEXT(isoDirectory), "./"},
      {NUMBER(dvdMaximumSize), "4294967295"},
      {NUMBER(dvdReservedSize), "200"},
      {TEXT(productName), "Disk Utility"},
      {TEXT(shortName), "Disk Utility"},
      {TEXT(shortestName), "Disk Utility"},
      {TEXT(vendorName), "ISV"},
      {TEXT(biosName), ""},
      {NUMBER(setImageNamesAutomatically), "1"},
      {NUMBER(imageSplitSize), "0"},
      {TEXT(archiveDirectoryLocation), ""},
      {TEXT(archiveDirectoryName), "arcdir"},
      {NUMBER(chsMode), "0"},
      {NUMBER(manualCylinderSize), "255"},
      {NUMBER(manualTrackSize), "63"},
      {NUMBER(smtpServerPort), "0"},
      {TEXT(zvrRebootOsType), "ZVR_OS_LINUX"},
      {TEXT(zvrBootOsType), "ZVR_OS_ALL"},
      {TEXT(zvrSourceIsoBootcd), "../ISO/bootcd.iso"},
      {TEXT(zvrSourceIsoWinpe), "../ISO/winpe_bootcd.iso"},
      {NUMBER(bestCompressionLevel), "2"},
      {NUMBER(setVistaNtfsBootcode), "1"},
      {TEXT(universalRestoreHalType), "Old"},
      {NUMBER(vssAttempts), "3"},
      {NUMBER(vssAttemptTimeout), "120"},
      {TEXT(p2vDatabaseConfigPath), "p2vdb.xml"},
      {TEXT(p2vConfigurationFilePath), "viewlog.dat"},
      {TEXT(oemPartitionTypes), "0xDE,0x12,0x84,0xA0,0xFE,0x0A"},
      {TEXT(genericPartitionTypes),
       "0x01,0x02,0x04,0x05,0x06,0x07,0x0B,0x0C,0x0E,0x0F,0x27,0x82,0x83,0xAB,0xAF,0xBC"},
      {NUMBER(hotbackupBufferSize), "4"},
      {NUMBER(retainedMbrPartitions), "4"},
      {NUMBER(vssTracingLevel), "1"},
      {NUMBER(vdContainerVendor), "0"},
      {NUMBER(dedupBlockSize), "512"},
      {NUMBER(dedupBlocksPerDataFile), "2048"},
      {TEXT(dedupDatabasePath), "dedup_base.bin"},
      {TEXT(dedupDataDirectory), "dedup_data"},
      {NUMBER(encryptionMethod), "1"},
  };
  for (const Default& d : defaults) EXPECT_EQ(d.get(*rec), d.expected) << d.field;

  // Flag block: bits 0-31, 32-63 and 64-79 as little-endian words.
  const auto* bytes = reinterpret_cast<const uint8_t*>(rec.get());
  // The top byte is widened first, because a shift by 24 could reach the sign bit of an int. In
  // the expected value, 5 at bits 5-7 gives the low byte 0xA0, and bits 9-13 give 0x3E in the next
  // one.
  const uint32_t w0 = bytes[39] | bytes[40] << 8 | bytes[41] << 16 | uint32_t(bytes[42]) << 24;
  // Bit n of the flag block is bit n - 32 of this word, so flag 33 is expected at 1 << 1 and the
  // check policy at 1 << 14.
  const uint32_t w1 = bytes[43] | bytes[44] << 8 | bytes[45] << 16 | uint32_t(bytes[46]) << 24;
  // Only two bytes remain, starting at flag 64: flags 65 and 67 become bits 1 and 3.
  const uint32_t w2 = bytes[47] | bytes[48] << 8;
  // on: 9-13, 17-21, 25, 28; hot processing 5 at bits 5-7
  EXPECT_EQ(w0, 0x123E3EA0u);
  // on: 33, 37, 39, 45, 52, 55, 62 off; check policy 1 at 46, alignment 1 at 49
  EXPECT_EQ(w1, (1u << 1) | (1u << 5) | (1u << 7) | (1u << 13) | (1u << 14) | (1u << 17) |
                    (1u << 20) | (1u << 23));
  // on: 65, 67
  EXPECT_EQ(w2, (1u << 1) | (1u << 3));
}

#undef NUMBER
#undef TEXT

// Fields whose default is 0 are left as they were; a few are zeroed.
TEST_F(LayoutIni, DefaultsDoNotClearTheRecord) {
  auto rec = NewRecord();
  // Fills the record with a pattern that differs from the defaults, so a field still showing 0x11
  // was not touched. In a four-byte field that reads as 0x11111111.
  std::memset(rec.get(), 0x11, sizeof(t_Layout));
  SetLayoutDefaults(rec.get());
  EXPECT_EQ(rec->verifyDataWritten, 0x11);
  EXPECT_EQ(rec->biosName[0], 0x11);
  EXPECT_EQ(rec->imageSplitSize, 0x11111111u);
  EXPECT_EQ(rec->vdContainerVendor, 0x11);
  // From here on the fields have a default of 0 that is really written, because the pattern is
  // gone.
  EXPECT_EQ(rec->aggregateLogs, 0);
  EXPECT_EQ(rec->chsMode, 0);
  EXPECT_EQ(rec->mbrVersion, 0);
  EXPECT_EQ(rec->sectorDiffMethod, 0);
  EXPECT_EQ(rec->fileDiffMethod, 0);
  EXPECT_EQ(rec->rawUnknownVolumes, 0);
  // The pattern sets bits 0 and 4 of each byte. Flags 58-60 are bits 2-4 of byte 46, so this group
  // held 4 before the call, and 0 proves that it was cleared.
  EXPECT_EQ(rec->flagBits(LF_SAFE_MODE_TYPE, 3), 0u);
  EXPECT_FALSE(rec->flag(LF_OKD_NETWORK_ACCESS));
  EXPECT_TRUE(rec->flag(LF_AUTO_RESTORE_LOGICAL));  // default off, not touched
}

// The bias is in minutes and comes from the row with the given number. Row 50 is the last one, and
// a number past it gives 0 instead of reading beyond the table.
TEST_F(LayoutIni, TimeZoneBiasFromTheTable) {
  EXPECT_EQ(Load("Timezone = 15\n")->timeZoneBias, -210);
  EXPECT_EQ(Load("Timezone = 50\n")->timeZoneBias, 720);
  EXPECT_EQ(Load("Timezone = 51\n")->timeZoneBias, 0);  // no such row
}

TEST_F(LayoutIni, WriterCreatesPrivateFileAndFollowsNoLink) {
  auto rec = NewRecord();
  const std::string path = tmp.file("layout.ini");
  ASSERT_EQ(SaveLayoutIni(path.c_str(), rec.get()), JRV_OK);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type, leaving only the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string target = tmp.file("target");
  vxtest::WriteFileBytes(target, "keep");
  const std::string link = tmp.file("link.ini");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Both halves matter: the save must report an error, and the file behind the link must keep its
  // content.
  EXPECT_EQ(SaveLayoutIni(link.c_str(), rec.get()), JRV_E_FILE_IO);
  EXPECT_EQ(ReadText(target), "keep");

  // Opening a FIFO for writing can wait for a reader. There is none here, so the save has to fail
  // without blocking; unlike the reading test, this one runs in the test process itself.
  ASSERT_EQ(::mkfifo(tmp.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(SaveLayoutIni(tmp.file("fifo").c_str(), rec.get()), JRV_E_FILE_IO);
  EXPECT_EQ(SaveLayoutIni(tmp.file("no/such/dir.ini").c_str(), rec.get()), JRV_E_FILE_IO);
}

TEST_F(LayoutIni, LoadExLooksInTheFolderThenItsParent) {
  const std::string sub = tmp.file("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  // At first only the parent has a file. The form with a trailing slash must find it as well, so
  // the parent of "sub/" has to be the same folder as that of "sub".
  vxtest::WriteFileBytes(tmp.file("layout.ini"), "Codepage = 111\n");
  for (const std::string& dir : {sub, sub + "/"}) {
    auto rec = NewRecord();
    EXPECT_EQ(LoadLayoutIniEx(dir.c_str(), rec.get()), JRV_OK) << dir;
    EXPECT_EQ(rec->codepage, 111) << dir;
  }
  // Now both folders have a file, and the different numbers show which one was read: the folder's
  // own comes first.
  vxtest::WriteFileBytes(sub + "/layout.ini", "Codepage = 222\n");
  for (const std::string& dir : {sub, sub + "/"}) {
    auto rec = NewRecord();
    EXPECT_EQ(LoadLayoutIniEx(dir.c_str(), rec.get()), JRV_OK) << dir;
    EXPECT_EQ(rec->codepage, 222) << dir;
  }
  auto rec = NewRecord();
  // A missing folder name or record is reported as a bad parameter, not as a file error.
  EXPECT_EQ(LoadLayoutIniEx(nullptr, rec.get()), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(LoadLayoutIniEx(sub.c_str(), nullptr), JRV_E_BAD_PARAMETER);
}

TEST_F(LayoutIni, ListFunctionsRejectMissingArguments) {
  auto rec = NewRecord();
  __layout_list* list = nullptr;
  EXPECT_EQ(GetFromLayoutList(nullptr, 1, rec.get()), JRV_E_BAD_PARAMETER);
  // Puts one real pair in the list, so that the next call fails for its missing record and not for
  // an empty list.
  EXPECT_EQ(AddToLayoutList(&list, 1, rec.get()), JRV_OK);
  EXPECT_EQ(GetFromLayoutList(list, 1, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(GetFromLayoutList(list, 500, rec.get()), JRV_OK);  // no such key: nothing changes
  EXPECT_EQ(DumpLayoutList(nullptr, list), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(SaveLayoutIni(nullptr, rec.get()), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(SaveLayoutIni(tmp.file("x.ini").c_str(), nullptr), JRV_E_BAD_PARAMETER);
  // Freeing also sets the caller's pointer to null, so the stale address cannot be used again.
  FreeLayoutList(&list);
  EXPECT_EQ(list, nullptr);
}

// The cut happens when the pair is added, before the value reaches any field, so it applies
// whatever the key. The strlen check also needs the kept text to end in a zero.
TEST_F(LayoutIni, ValueLongerThanTheReaderKeepsIsCut) {
  __layout_list* list = nullptr;
  const std::string v(300, 'v');
  ASSERT_EQ(AddPair(&list, 17, v.data(), v.data() + v.size()), JRV_OK);
  EXPECT_EQ(std::strlen(list->value), 259u);
  FreeLayoutList(&list);
}

}  // namespace
