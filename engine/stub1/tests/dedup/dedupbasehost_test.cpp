// SPDX-License-Identifier: GPL-2.0-or-later
// The dedup store's base file as the host sees it: followed in percent as
// it is written and read, and, when it cannot be read or saved where it
// is, another one asked of the user (whether to choose, then the file,
// the current one proposed) and tried in its place, as often as the user
// chooses one; a declined question, no file, a partition the model does
// not hold or a path that does not end in the record leave the failure
// and its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/progressfunctions.h"
#include "engine/api/questioncodes.h"
#include "engine/base/operstatistic.h"
#include "engine/base/tests/progress_recorder.h"
#include "engine/stub1/dedup/dedupbasefile.h"
#include "engine/stub1/dedup/dedupserver.h"
#include "engine/stub1/services/hostcallbacks.h"
#include "engine/stub1/tests/dedup/dedupstore_fixture.h"
#include "testsupport/command.h"

namespace dedupbasehost_test {
namespace {

using DEDUP::DedupMode;
using DEDUP::OMVLFileBlockDedupServer;
using vxdedup::Blocks;
using vxdedup::HostFile;
using vxdedup::Ids;
namespace pt = progress_testing;

// The user's answers, in turn.
struct Answers {
  std::vector<int32_t> boxes;      // to the yes/no questions (1: yes)
  std::vector<std::string> files;  // the files chosen; "" chooses none
  uint32_t answerKind = 0;         // PATH_REQUEST_PARTITION: a partition
  bool overlong = false;           // the path fills the record without an end
};

// What the user was asked.
struct Asked {
  std::vector<uint32_t> codes;
  std::vector<std::string> texts;  // of the yes/no questions
  std::vector<uint32_t> styles;
  std::vector<std::string> proposed;  // the paths the engine proposed
  std::vector<int> hostOnly;
};

struct User {
  Answers answers;
  Asked asked;
};
User* g_user = nullptr;

int32_t Answer(uint32_t code, void* data) {
  const Answers& answers = g_user->answers;
  Asked& asked = g_user->asked;
  asked.codes.push_back(code);
  if (code == CRITANS_MESSAGE_BOX) {
    const auto* box = static_cast<const MESSAGE_BOX_QUESTION*>(data);
    asked.texts.emplace_back(box->text);
    asked.styles.push_back(box->style);
    const size_t turn = asked.texts.size() - 1;
    return turn < answers.boxes.size() ? answers.boxes[turn] : 0;
  }
  if (code != CRITANS_PATH_REQUEST && code != CRITANS_PATH_SAVE_REQUEST) return 0;
  auto* record = static_cast<PATH_REQUEST_QUESTION*>(data);
  EXPECT_EQ(uint32_t{record->size}, sizeof(PATH_REQUEST_QUESTION));
  asked.proposed.emplace_back(record->path);
  asked.hostOnly.push_back(record->hostOnly);
  const size_t turn = asked.proposed.size() - 1;
  if (turn >= answers.files.size() || answers.files[turn].empty()) return 0;
  std::memset(record->path, 0, sizeof record->path);
  if (answers.overlong)
    std::memset(record->path, 'x', sizeof record->path);
  else
    std::strncpy(record->path, answers.files[turn].c_str(), sizeof record->path - 1);
  record->answerKind = answers.answerKind;
  return 1;
}

class DedupBaseHost : public vxdedup::StoreTest {
 protected:
  void SetUp() override {
    vxdedup::StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    stat_ = std::make_unique<COperStatistic>();
    stat_->Create(&pt::g_table);
    auto list = pt::MakeList({1});
    ASSERT_EQ(stat_->SetOperations(pt::AsList(list)), 0u);
    stat_->Open();
    pt::g_calls.clear();
  }
  void TearDown() override {
    stat_.reset();
    g_user = nullptr;
    vxdedup::StoreTest::TearDown();
  }
  static std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const pt::Call& c : pt::Of(pt::kTeletype)) out.push_back(c.text);
    return out;
  }
  std::unique_ptr<COperStatistic> stat_;
};

// The percent rises to 100 in many steps: by the entries as the base is
// written, by the bytes of entries read as it is read (the names come
// first, so those stop short of 100 before the end is reported).
TEST_F(DedupBaseHost, TheBaseIsFollowedAsItIsWrittenAndRead) {
  SmallestStore();
  auto s = Make(DedupMode::update);
  auto ids = Ids(s->GetBlockSize(), 40);
  ASSERT_EQ(s->PutBlocks(ids.data(), 40, Blocks(s->GetBlockSize(), 40, 3).data()), 0u);
  for (const char* step : {"written", "read"}) {
    SCOPED_TRACE(step);
    pt::g_calls.clear();
    if (std::string(step) == "written")
      ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
    else
      s = Make(DedupMode::update);
    const std::vector<uint32_t> percents = pt::Percents(PROGRESS_KIND_OPERATION);
    ASSERT_GE(percents.size(), 20u);
    // The progress object repeats a value once a second has passed: the
    // end's 100 may follow the last entry's.
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_LE(percents[i - 1], percents[i]);
    EXPECT_EQ(percents.back(), 100u);
  }
}

TEST_F(DedupBaseHost, AnotherBaseIsAskedForAndTriedWhenTheOneGivenFails) {
  const std::string good = dir_.dir() + "sub/good.bin";
  const _STUB_FILE_INFO goodBase = HostFile(good);
  StoreSaved(2, 60, &goodBase);
  const std::string folder = dir_.dir() + "folder.bin";
  const std::string unsaved = dir_.dir() + "locked/base.bin";
  vxtest::RunShell("mkdir -p " + vxtest::ShellQuote(folder) + " " +
                   vxtest::ShellQuote(dir_.dir() + "locked") + " && ln -s /tmp " +
                   vxtest::ShellQuote(DEDUP::DedupBaseTempFolder(unsaved)));
  const std::string loadText = "Deduplication base file is not loaded.";
  const std::string saveText = "Can't save deduplication base file.";
  const struct {
    const char* name;
    DedupMode mode;
    std::string base;
    Answers answers;
    JRV_STATUS want;
    std::string after;  // the base path the store ends with
    std::vector<uint32_t> codes;
    const std::string* text;
  } cases[] = {
      {"a folder at the base's name, a good base chosen (written the other way round)",
       DedupMode::read,
       folder,
       Answers{{1}, {dir_.dir() + "sub\\good.bin"}},
       JRV_OK,
       good,
       {CRITANS_MESSAGE_BOX, CRITANS_PATH_REQUEST},
       &loadText},
      {"no place for the temporary file, another folder chosen",
       DedupMode::update,
       unsaved,
       Answers{{1}, {dir_.dir() + "other/base.bin"}},
       JRV_OK,
       dir_.dir() + "other/base.bin",
       {CRITANS_MESSAGE_BOX, CRITANS_PATH_SAVE_REQUEST},
       &saveText},
      {"the question declined",
       DedupMode::read,
       folder,
       Answers{{0}, {good}},
       JRV_E_FILE_IO,
       folder,
       {CRITANS_MESSAGE_BOX},
       &loadText},
      {"no file chosen",
       DedupMode::update,
       unsaved,
       Answers{{1}, {""}},
       JRV_E_FILE_IO,
       unsaved,
       {CRITANS_MESSAGE_BOX, CRITANS_PATH_SAVE_REQUEST},
       &saveText},
      {"a partition the model does not hold chosen",
       DedupMode::read,
       folder,
       Answers{{1}, {good}, PATH_REQUEST_PARTITION},
       JRV_E_FILE_IO,
       folder,
       {CRITANS_MESSAGE_BOX, CRITANS_PATH_REQUEST},
       &loadText},
      {"a path without an end",
       DedupMode::read,
       folder,
       Answers{{1}, {good}, 0, true},
       JRV_E_FILE_IO,
       folder,
       {CRITANS_MESSAGE_BOX, CRITANS_PATH_REQUEST},
       &loadText},
      {"the file chosen fails too, then the question declined",
       DedupMode::read,
       folder,
       Answers{{1, 0}, {folder + "/"}},
       JRV_E_FILE_IO,
       folder + "/",
       {CRITANS_MESSAGE_BOX, CRITANS_PATH_REQUEST, CRITANS_MESSAGE_BOX},
       &loadText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    User user{c.answers, {}};
    g_user = &user;
    ExternCritAns = &Answer;
    pt::g_calls.clear();
    _STUB_FILE_INFO at = HostFile(c.base);
    OMVLFileBlockDedupServer s(c.mode, &at, &repo_, nullptr);
    EXPECT_EQ(s.OpenBaseFile(), c.want);
    ExternCritAns = nullptr;
    EXPECT_EQ(s.BasePath(), c.after);
    EXPECT_EQ(user.asked.codes, c.codes);
    for (const std::string& text : user.asked.texts) EXPECT_EQ(text.rfind(*c.text, 0), 0u) << text;
    for (uint32_t style : user.asked.styles) EXPECT_EQ(style, uint32_t{MESSAGE_BOX_YES_NO});
    if (!user.asked.proposed.empty()) {
      EXPECT_EQ(user.asked.proposed[0], c.base);
      EXPECT_EQ(user.asked.hostOnly[0], 0);
    }
    if (c.want == JRV_OK) {
      EXPECT_EQ(s.Base().blocks.size(), c.mode == DedupMode::read ? 2u : 0u);
      continue;
    }
    const std::string line = std::string("Error: Can not ") +
                             (c.mode == DedupMode::read ? "load" : "save") + " dedup base file \"" +
                             c.after + "\".";
    const std::vector<std::string> lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

}  // namespace
}  // namespace dedupbasehost_test
