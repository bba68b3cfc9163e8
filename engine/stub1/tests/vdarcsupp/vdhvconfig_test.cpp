// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration of a machine imported from its archive record: single
// edits of the text (tag and text forms, scopes, removals) and the whole
// import onto a small configuration, judged by xmllint and by Python's own
// XML reader on the UTF-16 file the host was handed; names that would
// leave the machine's folder are refused before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/tests/vdarcsupp/hvhost_double.h"
#include "engine/stub1/vdarc/vdarchv.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvconfig.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace vdhvconfig_test {
namespace {

namespace fs = std::filesystem;
using vxtest::ShellQuote;

// Whether xmllint reads the file as well-formed XML.
bool WellFormed(const std::string& path) {
  // The command's exit status decides: xmllint returns 0 only when the file parses, and --noout
  // keeps it from printing the document. A missing or unreadable file therefore counts as not well
  // formed too.
  return vxtest::RunCommand("xmllint --noout " + ShellQuote(path)) == 0;
}

// What one edit leaves behind: the returned status, the buffer read as a C string, and the length
// as the call reported it, which counts the terminating NUL.
struct Edited {
  JRV_STATUS rc;
  std::string text;
  uint32_t length;
};

// Runs one edit on a heap copy of the text. The call takes the addresses of the buffer and its
// length because an edit can change both. The copy is exactly as long as the text, so a longer
// content cannot fit in it and has to come back in another block.
Edited Edit(const std::string& text, const char* tag, const char* find, const char* replacement,
            const char* scopeStart, const char* scopeEnd, bool until, CLogFile* log = nullptr) {
  auto length = static_cast<uint32_t>(text.size() + 1);
  char* buffer = static_cast<char*>(std::malloc(length));
  std::memcpy(buffer, text.c_str(), length);
  Edited out;
  out.rc = VD_ArcSuppHv::VD_ArcSuppHv_XmlReplaceString(tag, find, replacement, &buffer, &length,
                                                       log, scopeStart, scopeEnd, until);
  // The text is taken up to its first NUL and the length is stored separately, so a test can check
  // that the two still agree after the edit.
  out.text = buffer;
  out.length = length;
  // Frees whatever block the pointer names after the call, which need not be the one allocated
  // above.
  std::free(buffer);
  return out;
}

// The name element occurs twice, first directly under vm and then, with an attribute, under
// properties. An edit that ignores its scope would change "before" instead of "x".
constexpr char kSmall[] =
    "<vm><name>before</name><properties><name type=\"string\">x</name></properties>"
    "<note>a</note><savedstate><m>1</m></savedstate><empty/><tail>t</tail></vm>";

// Runs each edit on the same starting text. The first seven cases succeed and the last five fail,
// and a failed edit must leave text and length as they were.
TEST(HvXmlReplace, EachEditChangesOnlyWhatItNames) {
  VX_NEED_TOOLS("xmllint");
  struct Case {
    const char* what;
    const char* tag;
    const char* find;
    const char* replacement;
    const char* scopeStart;
    const char* scopeEnd;
    bool until;
    JRV_STATUS want;
    std::string result;  // empty: the text unchanged
  };
  const std::string s = kSmall;
  // Builds an expected text by replacing the first occurrence of a piece of the starting text. The
  // piece must occur in it, otherwise find gives npos and replace throws.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string r = s;
    r.replace(r.find(from), from.size(), to);
    return r;
  };
  // In the tag form the tag is given without its closing bracket, so "<name" also matches an
  // element with attributes, and only the content up to the next tag is replaced. With a null tag
  // the find text is replaced literally. With until set, the replacement is instead the end mark,
  // and everything from the find text through that mark is removed.
  const Case cases[] = {
      {"tag form in scope", "<name", nullptr, "y", "<properties>", "</properties>", false, JRV_OK,
       with(">x<", ">y<")},
      {"a longer content", "<name", nullptr, "a much longer name", "<properties>", nullptr, false,
       JRV_OK, with(">x<", ">a much longer name<")},
      {"escaped content", "<name", nullptr, "a&b<c>'\"", "<properties>", nullptr, false, JRV_OK,
       with(">x<", ">a&amp;b&lt;c&gt;&apos;&quot;<")},
      {"emptied", "<name", nullptr, nullptr, "<properties>", nullptr, false, JRV_OK,
       with(">x<", "><")},
      {"first occurrence without scope", "<name", nullptr, "z", nullptr, nullptr, false, JRV_OK,
       with(">before<", ">z<")},
      {"text form", nullptr, "<note>a", "<note>b", nullptr, nullptr, false, JRV_OK,
       with("<note>a", "<note>b")},
      {"removed through the end", nullptr, "<savedstate>", "</savedstate>", nullptr, nullptr, true,
       JRV_OK, with("<savedstate><m>1</m></savedstate>", "")},
      {"a scope start not there", "<name", nullptr, "y", "<settings>", nullptr, false,
       JRV_E_HV_CONFIG_FORMAT, ""},
      {"a scope end not there", "<name", nullptr, "y", "<properties>", "</settings>", false,
       JRV_E_HV_CONFIG_FORMAT, ""},
      {"only outside the scope", "<tail", nullptr, "y", "<properties>", "</properties>", false,
       JRV_E_HV_CONFIG_FORMAT, ""},
      {"a self-closing element", "<empty", nullptr, "y", nullptr, nullptr, false,
       JRV_E_HV_CONFIG_FORMAT, ""},
      {"no end of a removal", nullptr, "<savedstate>", "</nothing>", nullptr, nullptr, true,
       JRV_E_HV_CONFIG_FORMAT, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // A new log for each case, so a failure line found below cannot come from an earlier one.
    vxtest::CaptureLog log;
    const Edited e = Edit(s, c.tag, c.find, c.replacement, c.scopeStart, c.scopeEnd, c.until, &log);
    EXPECT_EQ(e.rc, c.want) << c.what;
    const std::string want = c.result.empty() ? s : c.result;
    EXPECT_EQ(e.text, want) << c.what;
    // The length must follow the edit: replacing "x" by the 18 characters of "a much longer name"
    // makes it 17 larger, and emptying the element makes it one smaller.
    EXPECT_EQ(e.length, want.size() + 1) << c.what;
    if (c.want != JRV_OK) {
      EXPECT_NE(log.Text().find("... Failed (Result = 0x1114f)"), std::string::npos) << c.what;
    }
    TempDir::Write(dir.dir() + "edited.xml", e.text);
    EXPECT_TRUE(WellFormed(dir.dir() + "edited.xml")) << c.what << ": " << e.text;
  }
}

// Three calls are refused for their arguments alone: a null buffer, neither a tag nor a text to
// find, and a removal without its end mark.
TEST(HvXmlReplace, ArgumentsThatCannotBeEditedAreRefused) {
  char* none = nullptr;
  uint32_t length = 1;
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_XmlReplaceString("<a", nullptr, "b", &none, &length, nullptr,
                                                        nullptr, nullptr, false),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Edit("<a>x</a>", nullptr, nullptr, "b", nullptr, nullptr, false).rc,
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Edit("<a>x</a>", nullptr, "<a>", nullptr, nullptr, nullptr, true).rc,
            JRV_E_BAD_PARAMETER);
}

// UTF-16LE bytes of an ASCII text.
std::string Utf16(const std::string& text) {
  std::string out;
  // The braces make a string of two characters, the letter and a zero byte, so '<' becomes 3C 00.
  // With parentheses the letter would be taken as a repeat count. The result is right for ASCII
  // only, and no byte order mark is written.
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

// A raw string, so the backslashes and the &amp; stand in the file as written. The name element at
// the end lies outside properties and shows whether the name edit keeps to its scope.
constexpr char kConfig[] = R"(<?xml version="1.0" encoding="UTF-16" standalone="yes"?>
<configuration>
  <global_settings>
    <disk_merge_pending type="bool">True</disk_merge_pending>
    <slp_data_root type="string">C:\old\</slp_data_root>
  </global_settings>
  <properties>
    <name type="string">old name</name>
    <parent_instance_id type="string">parent-1</parent_instance_id>
  </properties>
  <savedstate>
    <memlocation type="string">C:\old\mem.bin</memlocation>
  </savedstate>
  <snapshots>
    <data_root type="string">C:\old\</data_root>
    <size type="integer">5</size>
  </snapshots>
  <controller0>
    <pathname type="string">C:\old\disk0.vhdx</pathname>
    <pathname type="string">C:\old\R&amp;D.vhdx</pathname>
  </controller0>
  <name type="string">the last name element</name>
</configuration>
)";

// Python's reader of the UTF-16 file the host was handed, by field.
constexpr char kReader[] = R"(import re, sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], 'rb').read().decode('utf-16-le')
root = ET.fromstring(re.sub(r'^<\?xml[^>]*\?>', '', text))
def get(path):
    e = root.find(path)
    return '-' if e is None else (e.text or '')
print('|'.join([get('properties/name'), get('properties/parent_instance_id'),
                get('global_settings/slp_data_root'), get('global_settings/disk_merge_pending'),
                get('snapshots/data_root'), get('snapshots/size'), get('savedstate'),
                ','.join(p.text for p in root.findall('controller0/pathname')),
                get('name')]))
)";

// Gives each test a machine record built from the configuration above and a target that differs
// from it in name, folder and disk paths. Tests that need another target change a copy.
class HvImport : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("xmllint", "python3");
    const std::string config = dir_.dir() + "source/vm.xml";
    fs::create_directories(dir_.dir() + "source");
    // Must be written before the record is built, because the record takes its configuration text
    // from this file.
    TempDir::Write(config, Utf16(kConfig));
    VD_ArcHv::HvMachineSource m;
    m.name = "old name";
    m.configPath = config;
    m.drivePaths = {"C:\\old\\disk0.vhdx"};
    VD_Arc::VDArcHv* made = nullptr;
    ASSERT_EQ(VD_ArcHv::VD_ArcHv_BuildVDArcHv(m, &made, nullptr), JRV_OK);
    record_.reset(made);
    target_.folder = dir_.dir() + "vms";
    // The ampersand and apostrophe have to be escaped in the XML but stand unescaped in the folder
    // name.
    target_.machineName = "web & db's";
    target_.dataRoot = "/mnt/vms/web";
    // Find and replace are paired by position. The third entry has no partner and does not occur
    // in the configuration, yet the import must still succeed. "R&D" is given unescaped although
    // the file holds R&amp;D.
    target_.find = {"C:\\old\\disk0.vhdx", "C:\\old\\R&D.vhdx", "not paired"};
    target_.replace = {"D:/new/disk0.vhdx", "D:/new/R&D.vhdx"};
    fs::create_directories(MachineFolder());
  }
  // Depends on the target's machine name, so it is usable only once that has been set.
  std::string MachineFolder() const {
    return dir_.dir() + "vms/" + target_.machineName + "/Virtual Machines";
  }

  // The record is one malloc block, so it is released with free and not with delete.
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  TempDir dir_;
  std::unique_ptr<VD_Arc::VDArcHv, Free> record_;
  VD_ArcSuppHv::HvImportTarget target_;
};

TEST_F(HvImport, TheHostGetsTheConfigurationEditedForItsNewPlace) {
  hvtest::HvHostDouble host;
  vxtest::CaptureLog log;
  ASSERT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_ImportConfigFile(record_.get(), target_, &log), JRV_OK)
      << log.Text();
  EXPECT_EQ(host.importedPath, MachineFolder() + "/vmcfgtmp.xml");
  // Handed over, then deleted.
  EXPECT_FALSE(fs::exists(host.importedPath));
  const std::string copy = dir_.dir() + "imported.xml";
  // The temporary file is already gone, so the checks work on the bytes the host double kept from
  // the import.
  TempDir::Write(copy, std::string(host.importedBytes.begin(), host.importedBytes.end()));
  EXPECT_TRUE(WellFormed(copy));
  TempDir::Write(dir_.dir() + "reader.py", kReader);
  const std::string fields =
      vxtest::RunShell("python3 " + ShellQuote(dir_.dir() + "reader.py") + " " + ShellQuote(copy));
  // In the reader's output an empty field is an element without content and '-' one that is not
  // there. So the parent id is emptied, the saved state is removed, the merge flag becomes False
  // and the size goes from 5 to 0. "/mnt/vms/web" is written with backslashes and one added at the
  // end.
  EXPECT_EQ(fields,
            "web & db's||\\mnt\\vms\\web\\|False|\\mnt\\vms\\web\\|0|-|"
            "D:\\new\\disk0.vhdx,D:\\new\\R&D.vhdx|the last name element\n");
  EXPECT_NE(log.Text().find("\nConfig file data (original):\n============================\n"),
            std::string::npos);
  EXPECT_NE(log.Text().find("\nConfig file data (fixed):\n"), std::string::npos);
  // The edited text no longer has this element, so finding it shows that the log holds the
  // configuration from before the edits.
  EXPECT_NE(log.Text().find("<savedstate>"), std::string::npos);
}

TEST_F(HvImport, AFileTheHostRefusesIsKeptAndLogged) {
  hvtest::HvHostDouble host;
  host.importAnswer = JRV_E_NOT_SUPPORTED;
  vxtest::CaptureLog log;
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_ImportConfigFile(record_.get(), target_, &log),
            JRV_E_NOT_SUPPORTED);
  EXPECT_TRUE(fs::exists(MachineFolder() + "/vmcfgtmp.xml"));
  EXPECT_NE(log.Text().find("!!!Error: Import virtual machine from file '" + MachineFolder() +
                            "/vmcfgtmp.xml' ... Failed (Result = 0x10093)\n"),
            std::string::npos)
      << log.Text();
}

TEST_F(HvImport, NamesThatWouldLeaveTheFolderAreRefusedBeforeAnythingIsWritten) {
  hvtest::HvHostDouble host;
  // Backslash and colon are refused as well as the slash, so "a\b" and "c:x" fail even where the
  // file system would accept them as plain names.
  for (const char* name : {"..", ".", "", "a/b", "a\\b", "../../etc", "c:x", "/abs"}) {
    VD_ArcSuppHv::HvImportTarget t = target_;
    t.machineName = name;
    EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_ImportConfigFile(record_.get(), t, nullptr),
              JRV_E_BAD_PARAMETER)
        << name;
  }
  VD_ArcSuppHv::HvImportTarget t = target_;
  t.folder.clear();
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_ImportConfigFile(record_.get(), t, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_TRUE(host.importedPath.empty());
  // Counts regular files only, because the setup has already created the machine's folder.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);  // the source configuration only
}

TEST_F(HvImport, AConfigurationWithoutWhatMustBeEditedFails) {
  hvtest::HvHostDouble host;
  VD_ArcSuppHv::HvImportTarget t = target_;
  // This path has a partner in replace, so not finding it is an error, unlike the unpaired entry
  // of the fixture.
  t.find = {"C:\\not\\there.vhdx"};
  t.replace = {"D:\\x.vhdx"};
  vxtest::CaptureLog log;
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_ImportConfigFile(record_.get(), t, &log),
            JRV_E_HV_CONFIG_FORMAT);
  EXPECT_NE(log.Text().find("!!!Error: Can't find string 'C:\\not\\there.vhdx' ... Failed "
                            "(Result = 0x1114f)\n"),
            std::string::npos)
      << log.Text();
  EXPECT_TRUE(host.importedPath.empty());

  // A record without configuration text.
  VD_ArcHv::HvMachineSource m;
  m.configPath = dir_.dir() + "source/empty.xml";
  // An empty configuration file still gives a valid record; it is the import that refuses it.
  TempDir::Write(m.configPath, "");
  VD_Arc::VDArcHv* made = nullptr;
  ASSERT_EQ(VD_ArcHv::VD_ArcHv_BuildVDArcHv(m, &made, nullptr), JRV_OK);
  std::unique_ptr<VD_Arc::VDArcHv, Free> empty(made);
  vxtest::CaptureLog emptyLog;
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_ImportConfigFile(empty.get(), target_, &emptyLog),
            JRV_E_INVALID_ARCHIVE);
  // Compares the whole log, so the refusal has to come before any configuration text is logged.
  EXPECT_EQ(emptyLog.Text(),
            "!!!Error: Config file data is absent inside index file ... Failed (Result = "
            "0x10025)\n");
}

}  // namespace
}  // namespace vdhvconfig_test
