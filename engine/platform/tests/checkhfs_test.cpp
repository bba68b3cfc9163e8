// SPDX-License-Identifier: GPL-2.0-or-later
// Checking an HFS+ volume with a fake checker that the test writes: its
// messages reach the callbacks, its exit decides the result; and the
// messages of our own checker program, read back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "compat/fsckhfs/fsckmessages.h"
#include "engine/platform/hfs/checkhfs.h"
#include "engine/platform/hfs/hfsplist.h"
#include "engine/platform/tests/volumes_fixture.h"
#include "mirel/errorcodes.h"

namespace checkhfs_test {

namespace {

using vxvol::VolumesTest;

// Runs BIO_CheckHFS with a shell script in place of the real checker and compares the callbacks,
// the result and the trace. Message builds the property-list documents, FakeChecker writes a
// script that prints them and ends as told, and an environment variable names that script to the
// engine. The callbacks collect what they get in a Seen, passed through as their context. The
// FsckMessages and FsckHfsMessages tests start no checker: they call the reader, parser and
// formatter directly, the last one on a document from our own checker's code.
std::string Message(const std::string& type, const std::string& format, const std::string& params,
                    const std::string& extra = "") {
  // params and extra go in as raw XML, so callers must pass complete, well-formed elements.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "\t<key>fsck_msg_type</key>\n\t<string>" +
         type +
         "</string>\n"
         "\t<key>fsck_msg_string</key>\n\t<string>" +
         format + "</string>\n" + extra + "\t<key>parameters</key>\n\t<array>" + params +
         "</array>\n"
         "</dict>\n</plist>\n";
}

// Progress and texts are kept apart, so the order between the two kinds is not checked.
struct Seen {
  std::vector<int> progress;
  std::vector<std::string> messages;
};

void OnProgress(void* context, int percent) {
  static_cast<Seen*>(context)->progress.push_back(percent);
}
void OnMessage(void* context, const char* text) {
  static_cast<Seen*>(context)->messages.push_back(text);
}

class CheckTest : public VolumesTest {
 protected:
  void SetUp() override {
    VolumesTest::SetUp();
    // The fake checker records this image's path but never opens it, so its content plays no part.
    image_ = Image("hfs.img", 8);
    Init({image_});
  }
  void TearDown() override {
    // The variable belongs to the whole process; left set, it would point later tests at a script
    // from this one.
    unsetenv(kHfsCheckerEnv);
    VolumesTest::TearDown();
  }

  // A checker that records its arguments, prints output and ends as told.
  void FakeChecker(const std::string& output, const std::string& ending) {
    const std::string out = dir_ + "/output.txt";
    // The unnamed stream closes at the end of the statement, so the file is complete before a
    // checker can read it. The same holds for the script below.
    std::ofstream(out) << output;
    const std::string script = dir_ + "/checker.sh";
    // One argument per line in args.txt: a path split into two arguments would show as two lines.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$@\" > '" << dir_ << "/args.txt'\n"
                          << "cat '" << out << "'\n"
                          << ending << "\n";
    // The script is started directly as a program, so it needs the execute bit.
    chmod(script.c_str(), 0700);
    setenv(kHfsCheckerEnv, script.c_str(), 1);
  }

  // A missing file reads as an empty string, which is how a test sees that the checker never ran.
  std::string Args() {
    std::ifstream in(dir_ + "/args.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // 0x100 stands for the whole first disk, which is image_.
  uint32_t Check(Seen* seen) { return BIO_CheckHFS(0x100, OnProgress, OnMessage, seen); }

  std::string image_;
};

TEST_F(CheckTest, ProgressAndTextsReachTheCallbacks) {
  // Of this output the leading noise, the message with verbosity 1 and the one of unknown type
  // must not reach a callback. The type "progress" in small letters counts like "PROGRESS".
  FakeChecker("noise before the first document\n" +
                  Message("VERIFY", "Checking volume %1$@ of %2$@.",
                          "<string>Mac HD</string><integer>3</integer>") +
                  Message("PROGRESS", "%1$@ %%", "<integer>10</integer>") +
                  Message("INFORMATION", "quiet", "",
                          "\t<key>fsck_verbosity</key>\n\t<integer>1</integer>\n") +
                  Message("whatever", "unknown kind", "") +
                  Message("progress", "", "<integer>55</integer>") +
                  Message("SUCCESS", "The volume %1$@ appears to be OK.",
                          "<dict><key>name</key><string>Mac HD</string></dict>"),
              "exit 0");
  Seen seen;
  EXPECT_EQ(Check(&seen), JRV_OK);
  EXPECT_EQ(seen.progress, (std::vector<int>{10, 55}));
  // An integer parameter is written in decimal, and a dictionary is represented by its "name"
  // entry.
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"Checking volume Mac HD of 3.",
                                                     "The volume Mac HD appears to be OK."}));
  // No shell between us and the checker: the device is one argument.
  EXPECT_EQ(Args(), "-fn\n-l\n-x\n" + image_ + "\n");
  EXPECT_TRUE(Traced(Lines(), "BIO_CheckHFS returns: 0x00000000"));
}

TEST_F(CheckTest, ExitAndEndDecideTheResult) {
  // Exit 0 is OK, any other exit means damage, and death by a signal is an internal error. The
  // script that stops itself closes its output first: otherwise the reader would wait for an end
  // of file that never comes.
  struct Case {
    const char* ending;
    uint32_t result;
  } const cases[] = {
      {"exit 0", JRV_OK},
      {"exit 8", JRV_E_FS_ALLOCATION},
      {"exec >&-; kill -STOP $$",
       JRV_E_FS_ALLOCATION},  // stopped: damage, and no child is left behind
      {"kill -KILL $$", JRV_E_INTERNAL},
  };
  for (const auto& c : cases) {
    FakeChecker(Message("FAIL", "The volume could not be verified completely.", ""), c.ending);
    Seen seen;
    // Every case sends the same FAIL message, yet "exit 0" still gives JRV_OK: the message does
    // not influence the result.
    EXPECT_EQ(Check(&seen), c.result) << c.ending;
    EXPECT_EQ(seen.messages.size(), 1u) << c.ending;
  }
  // Counts children of this process that are stopped or are zombies. grep -c exits with 1 when it
  // counts none, and the closing "true" hides that.
  EXPECT_EQ(
      vxloop::Sh("ps -o stat= --ppid " + std::to_string(getpid()) + " | grep -c '[TZ]'; true"),
      "0\n");
}

TEST_F(CheckTest, BadOutputStopsTheReadingButNotTheCheck) {
  // The text alone has 1,100 characters, more than the reader accepts in a document. Reading ends
  // there without a trace line, hence the nullptr below.
  const std::string big = Message("ERROR", std::string(1100, 'x'), "");
  // A key without a value does not parse, which traces an open error. The untyped document below
  // parses but has no fsck_msg_type, which traces a read error.
  const std::string broken =
      "<plist version=\"1.0\"><dict><key>fsck_msg_type</key></dict></plist>\n";
  const std::string untyped =
      "<plist version=\"1.0\"><dict><key>other</key><string>x</string></dict></plist>\n";
  struct Case {
    std::string output;
    const char* trace;
  } const cases[] = {
      {Message("INFORMATION", "first", "") + big + Message("INFORMATION", "after", ""), nullptr},
      {Message("INFORMATION", "first", "") + broken + Message("INFORMATION", "after", ""),
       "BIO_CheckHFS error: plist open error"},
      {Message("INFORMATION", "first", "") + untyped + Message("INFORMATION", "after", ""),
       "BIO_CheckHFS error: plist read error"},
  };
  for (const auto& c : cases) {
    // The exit code still decides: 3 gives JRV_E_FS_ALLOCATION although nothing after "first" was
    // read.
    FakeChecker(c.output, "exit 3");
    Seen seen;
    EXPECT_EQ(Check(&seen), JRV_E_FS_ALLOCATION);
    EXPECT_EQ(seen.messages, std::vector<std::string>{"first"});
    if (c.trace) {
      EXPECT_TRUE(Traced(Lines(), c.trace)) << c.trace;
    }
  }
}

TEST_F(CheckTest, ACheckerThatCannotRun) {
  Seen seen;
  setenv(kHfsCheckerEnv, "", 1);  // no checker, not even the one beside the library
  EXPECT_EQ(Check(&seen), JRV_E_INTERNAL);
  EXPECT_TRUE(Traced(Lines(), "BIO_CheckHFS error: fsck_hfs not found"));
  setenv(kHfsCheckerEnv, (dir_ + "/missing").c_str(), 1);
  EXPECT_EQ(Check(&seen), JRV_E_INTERNAL);
  setenv(kHfsCheckerEnv, "checker.sh", 1);  // only absolute paths
  EXPECT_EQ(Check(&seen), JRV_E_INTERNAL);
  // The same Seen served all three attempts, so none of them delivered a text.
  EXPECT_TRUE(seen.messages.empty());
}

TEST_F(CheckTest, NoDeviceOrFrozen) {
  FakeChecker(Message("SUCCESS", "ok", ""), "exit 0");
  Seen seen;
  // Only one image was set up, so neither 0x101 nor the third disk, 0x300, has a device.
  EXPECT_EQ(BIO_CheckHFS(0x101, OnProgress, OnMessage, &seen), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(BIO_CheckHFS(0x300, OnProgress, OnMessage, &seen), JRV_E_BAD_PARAMETER);
  // Drops the lines of the two refused calls, so that the check for an empty trace below covers
  // the frozen call alone.
  Lines();
  bIsSystemFreezed = 1;
  EXPECT_EQ(Check(&seen), JRV_E_RESTART_NEEDED);
  bIsSystemFreezed = 0;
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_EQ(Args(), "");  // never started
}

TEST(FsckMessages, PlaceholdersAreReplacedAtTheirFirstOccurrence) {
  PlistValue params;
  params.kind = PlistValue::Array;
  params.items.resize(2);
  params.items[0].text = "A%2$@";  // a parameter's text is not searched
  params.items[1].kind = PlistValue::Integer;
  params.items[1].integer = -7;
  // Text that was put in is not searched again: in the first case "%1$@" becomes "A%2$@", and a
  // new search from the start would then replace the wrong "%2$@" and give "A-7 and %2$@". A
  // second "%1$@" stays, and so does a placeholder without a parameter.
  struct Case {
    const char* format;
    const char* text;
  } const cases[] = {
      {"%1$@ and %2$@", "A%2$@ and -7"},
      {"%2$@ before %1$@", "-7 before A%2$@"},
      {"no placeholders", "no placeholders"},
      {"%1$@ %1$@", "A%2$@ %1$@"},
      {"%3$@", "%3$@"},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(FsckFormatMessage(c.format, params, &text)) << c.format;
    EXPECT_EQ(text, c.text);
  }
  PlistValue nested = params;
  // An array cannot be turned into text, and one such parameter makes the whole call fail. An
  // empty parameter list, tried next, is no error and leaves the format as it is.
  nested.items[0].kind = PlistValue::Array;  // no text
  std::string text;
  EXPECT_FALSE(FsckFormatMessage("%1$@", nested, &text));
  PlistValue empty;
  empty.kind = PlistValue::Array;
  ASSERT_TRUE(FsckFormatMessage("as is %1$@", empty, &text));
  EXPECT_EQ(text, "as is %1$@");
}

TEST(FsckMessages, TypesAndVerbosity) {
  // Letter case in the type does not matter and a missing verbosity reads as 0. An unknown type is
  // still an answer, FSCK_MSG_UNKNOWN; only a missing type makes the call fail.
  struct Case {
    const char* xml;
    bool ok;
    uint32_t type;
    int verbosity;
  } const cases[] = {
      {"<dict><key>fsck_msg_type</key><string>Error</string></dict>", true, FSCK_MSG_ERROR, 0},
      {"<dict><key>fsck_msg_type</key><string>SUCCESS</string><key>fsck_verbosity</key><integer>2</"
       "integer></dict>",
       true, FSCK_MSG_SUCCESS, 2},
      {"<dict><key>fsck_msg_type</key><string>DAMAGE</string></dict>", true, FSCK_MSG_UNKNOWN, 0},
      {"<dict><key>fsck_msg_string</key><string>x</string></dict>", false, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string doc = std::string("<plist version=\"1.0\">") + c.xml + "</plist>";
    PlistValue v;
    ASSERT_TRUE(ParsePropertyList(doc.data(), doc.size(), &v)) << c.xml;
    // 99 occurs in no case, so a value that was never stored would be noticed.
    uint32_t type = 99;
    int verbosity = 99;
    EXPECT_EQ(FsckGetPlistType(v, &type, &verbosity), c.ok) << c.xml;
    if (!c.ok) continue;
    EXPECT_EQ(type, c.type) << c.xml;
    EXPECT_EQ(verbosity, c.verbosity) << c.xml;
  }
  // Each is refused as a whole: a key without a value, a data element, an integer with a letter
  // behind it, another root element, and a document that breaks off.
  for (const char* bad :
       {"<plist><dict><key>a</key></dict></plist>", "<plist><data>AA==</data></plist>",
        "<plist><integer>1x</integer></plist>", "<other/>", "<plist><dict>"}) {
    PlistValue v;
    EXPECT_FALSE(ParsePropertyList(bad, std::strlen(bad), &v)) << bad;
  }
}

TEST(FsckMessages, DocumentsAreCutFromTheStream) {
  const std::string text =
      "junk\n<?xml?>\n  <PLIST version=\"1.0\"><string>a</string>\n</plist>tail\n"
      "<plist version=\"1.0\"><string>b</string></plist>\n" +
      std::string("<plist version=\"1.0\">") + std::string(1100, 'z') + "</plist>\n" +
      "<plist version=\"1.0\"><string>never</string></plist>\n";
  // The stream reads straight from text, which must outlive it. Mode "r" never writes, so casting
  // the const away does no harm.
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  ASSERT_NE(f, nullptr);
  std::string doc;
  ASSERT_TRUE(ReadPropertyList(f, &doc));
  // A document begins at its plist tag, in whatever letter case, so the junk and the XML
  // declaration are gone. It ends one character after the closing tag: the "t" of "tail" here, the
  // newline in the next one. The remaining "ail" is skipped as noise.
  EXPECT_EQ(doc, "<PLIST version=\"1.0\"><string>a</string>\n</plist>t");
  ASSERT_TRUE(ReadPropertyList(f, &doc));
  EXPECT_EQ(doc, "<plist version=\"1.0\"><string>b</string></plist>\n");
  EXPECT_FALSE(ReadPropertyList(f, &doc));  // too large: the reading ends
  fclose(f);
}

// What our own checker program writes, read by the engine.
TEST(FsckHfsMessages, LongAndOddTextsStayReadable) {
  std::string odd = "a&b<c>d\x01\xff\xc3";  // entities, a control byte, broken UTF-8
  // Adds 400 pairs of 3 bytes each, and more once "&" is written as an entity, so the text has to
  // be shortened to fit.
  for (int i = 0; i < 400; ++i) odd += "é&";
  const std::string doc =
      vxfsck::PlistDocument(vxfsck::MsgType::Error, "Problem: %1$@ in %2$@.",
                            {vxfsck::Param::Text(odd), vxfsck::Param::Text("Grüße")});
  // The limit is measured from the plist tag, because the reader discards what comes before it.
  const size_t open = doc.find("<plist ");
  ASSERT_NE(open, std::string::npos);
  EXPECT_LE(doc.size() - open, vxfsck::kMaxDocument);
  // Our reader takes it whole, and its parser reads the text.
  FILE* stream = fmemopen(const_cast<char*>(doc.data()), doc.size(), "r");
  ASSERT_NE(stream, nullptr);
  std::string read;
  ASSERT_TRUE(ReadPropertyList(stream, &read));
  fclose(stream);
  PlistValue v;
  ASSERT_TRUE(ParsePropertyList(read.data(), read.size(), &v));
  std::string text;
  ASSERT_TRUE(FsckFormatMessage(v.Find("fsck_msg_string")->text, *v.Find("parameters"), &text));
  // rfind with position 0 tests for a prefix. The control byte, the 0xff and the lone 0xc3 have
  // each become a "?", while the entities read back as "&", "<" and ">".
  EXPECT_EQ(text.rfind("Problem: a&b<c>d???é&é&", 0), 0u) << text;
  // The long parameter was cut and marked with "...", so the rest of the sentence and the second
  // parameter are still there.
  EXPECT_NE(text.find("... in Grüße."), std::string::npos) << text;
}

}  // namespace

}  // namespace checkhfs_test
