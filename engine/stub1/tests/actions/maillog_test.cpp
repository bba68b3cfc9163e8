// SPDX-License-Identifier: GPL-2.0-or-later
// The XML mail log: escaping, parameter lines, the action frame, the disk
// snapshot and saving (checked with xmllint).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/base/maillog.h"
#include "engine/base/tests/logtest_env.h"
#include "engine/stub1/actions/actfeatures.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/model_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"

namespace {

using Logger::CMailLogger;

// 4000 is 0xfa0, the spelling the code attribute is checked against below, so the two must change
// together.
constexpr int32_t kInfoCode = 4000;

// Gives each test a logger of its own on top of the log folder that LogEnv provides. Tests write
// through log_, then look either at the text still held in memory (Text) or at the file after a
// forced save (SaveAndRead).
class MailLogTest : public logtest::LogEnv {
 protected:
  void SetUp() override {
    LogEnv::SetUp();
    log_.reset(Logger::CreateMailLogger());
    ASSERT_NE(log_, nullptr);
  }
  void TearDown() override {
    // Destroying a logger writes out the text it holds, so the location has to be cleared before
    // the reset. The pointer is already null when a test destroyed the logger itself.
    if (log_) log_->setLocation(nullptr);  // no save at the end
    log_.reset();
    LogEnv::TearDown();
  }

  // Collects in two passes: a null buffer first asks for the size, then a buffer of that size is
  // filled. The size counts the terminating null, which the resize drops, so an empty log reports
  // 1 and gives "".
  std::string Text() {
    uint32_t needed = 0;
    log_->collect(nullptr, 0, &needed, 0, 0xFFFFFFFFu);
    std::string text(needed, '\0');
    log_->collect(text.data(), needed, &needed, 0, 0xFFFFFFFFu);
    text.resize(needed - 1);
    return text;
  }

  std::string SaveAndRead() {
    EXPECT_EQ(log_->save(true), 0u);
    return LogText(Logger::kMailLogFileName);
  }

  // Returns the exit status of xmllint, 0 when the file parses as well-formed XML; --noout keeps
  // it from printing the document.
  static int XmlLint(const std::string& path) {
    return vxtest::RunCommand("xmllint --noout " + vxtest::ShellQuote(path));
  }

  std::unique_ptr<CMailLogger> log_;
};

// Attribute values in the log stand between double quotes, so an apostrophe can stay as it is. A
// null input gives an empty string, not a null pointer.
TEST(XmlCharData, EscapesMarkupButNotApostrophe) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a&b", "a&amp;b"}, {"<x>", "&lt;x&gt;"}, {"say \"hi\"", "say &quot;hi&quot;"},
               {"it's", "it's"},   {nullptr, ""},        {"", ""}};
  for (const Case& c : cases) EXPECT_STREQ(Logger::xmlchardata(c.in).get(), c.out);
}

TEST_F(MailLogTest, DebugAndInformationalAction) {
  log_->logDebug("n=%d", 5);
  // No built-in code is both informational and mail-logged: one is added.
  ActsFeaturesImpl* table = getActsFeatures(false);
  if (!table->item(kInfoCode))
    table->add(kInfoCode, "infoProbe", ACTF_INFORMATIONAL | ACTF_MAIL_LOGGED);
  EXPECT_EQ(log_->logActionStart(kInfoCode, nullptr, 0, false), 0u);
  EXPECT_EQ(log_->logActionEnd(kInfoCode, nullptr, 0, false, 0), 0u);
  const std::string t = Text();
  // rfind with position 0 can match only at the very start, so this is a prefix check. The two
  // spaces after "debug" are part of the expected format.
  EXPECT_EQ(t.rfind("<debug  message=\"n=5\"></debug>\n", 0), 0u) << t;
  EXPECT_EQ(t.find("<action code=\"0xfa0\" name=\"infoProbe\" description=\""), t.find("<action"))
      << t;
  // With no block and result 0 the element has no body: its end tag follows directly on the next
  // line.
  EXPECT_NE(t.find("type=\"info\" seq=\"1\">\n</action>\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("diskstate"), std::string::npos);
}

// A failed start still opens the action element and puts the logerror inside it, so the end call
// is still needed to add the action's own error and close it. The snapshot follows even with no
// disks to list, as an empty diskstate.
TEST_F(MailLogTest, PhysicalActionWithShortBlockGivesLogError) {
  // 182 (testSurface) with a 2-byte block.
  EXPECT_EQ(log_->logActionStart(182, "ab", 2, false), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(log_->logActionEnd(182, "ab", 2, false, JRV_E_DISK_IO), 0u);
  const std::string t = Text();
  EXPECT_NE(t.find("type=\"physical\" seq=\"1\">\n\t<logerror code=\"0x10093\" description=\""),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\t<error code=\"0x10090\""), std::string::npos) << t;
  EXPECT_NE(t.find("</action>\n<diskstate>\n</diskstate>\n"), std::string::npos) << t;
}

// The last argument of logActionStart selects the type: true gives "virtual" here, where false
// gave "physical" for 182.
TEST_F(MailLogTest, VirtualActionHasNoSnapshot) {
  log_->logActionStart(145, "abcd", 4, true);
  log_->logActionEnd(145, "abcd", 4, true, 0);
  const std::string t = Text();
  EXPECT_NE(t.find("type=\"virtual\" seq=\"1\">"), std::string::npos) << t;
  EXPECT_EQ(t.find("diskstate"), std::string::npos) << t;
}

// Code -1 stands for the step frame, which opens no action element. Its error is dropped while the
// log is still empty, and written once an action has been logged.
TEST_F(MailLogTest, StepFrameWritesOnlyErrors) {
  log_->logActionEnd(-1, nullptr, 0, false, JRV_E_DISK_IO);  // nothing written yet
  EXPECT_EQ(Text(), "");
  log_->logActionStart(145, "abcd", 4, false);
  log_->logActionEnd(145, "abcd", 4, false, 0);
  // Marks where the frame's output begins, so the check below sees only what the frame added.
  const size_t before = Text().size();
  log_->logActionStart(-1, nullptr, 0, false);
  log_->logActionEnd(-1, nullptr, 0, false, JRV_E_DISK_IO);
  const std::string t = Text();
  EXPECT_EQ(t.substr(before).rfind("<error code=\"0x10090\"", 0), 0u) << t;
}

TEST_F(MailLogTest, SnapshotListsFixedDisksAndBlankLetter) {
  vxtest::TestMan man;
  auto* comp = new CComputer;
  comp->SetStubMan(&man);
  ASSERT_EQ(man.AddTail(comp), 0u);
  CStubMan::m_pMan = &man;
  Root() = &man;
  for (uint32_t n = 0; n < 2; ++n) {
    auto* disk = new CDisk;
    disk->SetDiskNumber(n);
    dprms_ p{};
    p.sectors = 1 << 20;
    p.blockSize = 512;
    // Disk 0 is fixed and disk 1 removable; they are otherwise set up alike, so the flag alone
    // decides which one is listed.
    p.flags = n == 1 ? static_cast<uint32_t>(DPRM_FLAG_REMOVABLE) : 0u;
    disk->SetDiskParams(p);
    ASSERT_EQ(comp->InsertDisk(disk), 0u);
    auto* part = new CPartition(OBJ_TYPE_BASIC_VOLUME);
    tag_Partition t{};
    t.type = 0x07;
    t.firstSector = 2048;
    t.lastSector = 4095;
    t.flags = PART_FLAG_PRIMARY | (PART_NO_SLOT << PART_SLOT_SHIFT);
    ASSERT_EQ(part->Create(disk, &t), 0u);
    ASSERT_EQ(disk->AppendPartition(part), 0u);
    part->SetLabel("R&D \"x\"");
  }
  log_->logDiskSystemState();
  const std::string t = Text();
  // The text is already copied, so the model can go. Both global pointers must be cleared before
  // man, a local, goes out of scope, or they would dangle.
  man.DeleteEntry(comp);
  CStubMan::m_pMan = nullptr;
  Root() = nullptr;

  const size_t firstDisk = t.find("<disk>");
  ASSERT_NE(firstDisk, std::string::npos) << t;
  EXPECT_EQ(t.find("<disk>", firstDisk + 1), std::string::npos) << "removable disk listed\n" << t;
  EXPECT_NE(t.find("name=\"size\""), std::string::npos);
  EXPECT_NE(t.find("type=\"int\" value=\"1048576\" valuedescription=\"1048576\"/>"),
            std::string::npos)
      << t;
  // Here two spaces precede valuedescription, unlike the other int line above; the match is exact,
  // so spacing counts.
  EXPECT_NE(t.find("type=\"int\" value=\"0\"  valuedescription=\"0\"/>"), std::string::npos) << t;
  EXPECT_NE(t.find("name=\"letter\" description=\""), std::string::npos);
  // A partition without a drive letter is written as one space, not as an empty value.
  EXPECT_NE(t.find("type=\"string\" value=\" \" valuedescription=\" \"/>"), std::string::npos) << t;
  EXPECT_NE(t.find("type=\"boolean\" value=\"true\" valuedescription=\"true\"/>"),
            std::string::npos);
  EXPECT_NE(t.find("value=\"R&amp;D &quot;x&quot;\""), std::string::npos) << t;
  EXPECT_NE(t.find("<diskstate>\n\t<disk>\n\t\t<params>\n\t\t\t<param name=\"number\""),
            std::string::npos)
      << t;

  const std::string saved = SaveAndRead();
  EXPECT_EQ(saved.rfind("<maillog>\n<diskstate>", 0), 0u);
  EXPECT_EQ(XmlLint(logs_.file(Logger::kMailLogFileName)), 0) << saved;
}

TEST_F(MailLogTest, SecondSaveHoldsOnlyNewText) {
  log_->logDebug("one");
  const std::string first = SaveAndRead();
  EXPECT_EQ(first, "<maillog>\n<debug  message=\"one\"></debug>\n</maillog>\n");
  // A successful save empties the buffer, and the next save replaces the file: the second text has
  // its own root element and no trace of "one".
  EXPECT_EQ(log_->count(), 0u);
  log_->logDebug("two & <three>");
  const std::string second = SaveAndRead();
  EXPECT_EQ(second,
            "<maillog>\n<debug  message=\"two &amp; &lt;three&gt;\"></debug>\n</maillog>\n");
  EXPECT_EQ(XmlLint(logs_.file(Logger::kMailLogFileName)), 0);
  struct stat st {};
  ASSERT_EQ(::stat(logs_.file(Logger::kMailLogFileName).c_str(), &st), 0);
  // The mask leaves the permission bits alone; 0600 means that only the owner can read and write
  // the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MailLogTest, SaveStaysInsideLogsFolder) {
  log_->logDebug("keep");
  logtest::TempDir other;
  log_->setLocation((other.path() + "/maillog.xml").c_str());
  EXPECT_EQ(log_->save(true), JRV_E_FILE_IO);
  // Because a failed save keeps its text, the same entry can still be written once the location
  // lies inside the logs folder.
  EXPECT_GT(log_->count(), 0u);  // the text is kept
  log_->setLocation((logs_.path() + "/mine.xml").c_str());
  EXPECT_EQ(log_->save(true), 0u);
  EXPECT_NE(LogText("mine.xml").find("keep"), std::string::npos);
}

TEST_F(MailLogTest, DestroyingSavesWithRoot) {
  log_->logDebug("bye");
  // The location is still set here, so the destructor does the save, root element included.
  log_.reset();
  EXPECT_EQ(LogText(Logger::kMailLogFileName),
            "<maillog>\n<debug  message=\"bye\"></debug>\n</maillog>\n");
}

TEST_F(MailLogTest, UnknownMailLoggedCode) {
  // 1 (diskCopy) is mail-logged and has a writer; a block that is too
  // short fails with 0x1100A.
  EXPECT_EQ(log_->logActionStart(1, "x", 1, false), JRV_E_BAD_PARAMETER);
  log_->logActionEnd(1, "x", 1, true, 0);
  // Codes are printed in lower-case hex, hence 0x1100a. The logerror stays in the text although
  // the start call failed.
  EXPECT_NE(Text().find("<logerror code=\"0x1100a\""), std::string::npos) << Text();
}

}  // namespace
