// SPDX-License-Identifier: GPL-2.0-or-later
// The driver file search over the archives of a Driver Cache on the host
// (cabinets made by gcab, each holding a copy of the file that names its
// archive): the order of the architecture folders and archives, the two
// places, the question when neither holds the file, and the newest file
// of a driver repository.
#include "engine/stub1/p2v/p2cabfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/base/tests/progress_recorder.h"
#include "engine/p2action/p2texts.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/tests/filekinds_testblock.h"
#include "engine/stub1/tests/driverquestion_host.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace p2cabfiles_test {

using vxtest::RunCommand;
using vxtest::ShellQuote;

namespace {

// An archive at folder/rel holding `member`, whose bytes name the archive;
// the archive holds "other.sys" besides.
void PutCab(const std::string& folder, const std::string& rel, const std::string& member) {
  // The two parts are joined as they stand, so `folder` must end in a slash.
  const std::string cab = folder + rel;
  const std::string work = cab + ".src";
  std::string why;
  // The shell changes into the work folder before gcab runs, so the members are stored without a
  // folder and `folder` has to be an absolute path. `printf %s` adds no newline, which lets a test
  // compare the extracted bytes with `rel` exactly. The work folder is removed last, so that only
  // the archive stays in the tree to be searched.
  ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(work) + " && mkdir -p \"$(dirname " +
                           ShellQuote(cab) + ")\" && cd " + ShellQuote(work) + " && printf %s " +
                           ShellQuote(rel) + " > " + ShellQuote(member) +
                           " && printf other > other.sys && gcab -c -z " + ShellQuote(cab) + " " +
                           ShellQuote(member) + " other.sys && rm -rf " + ShellQuote(work),
                       &why),
            0)
      << why;
}

// Script and record of the questions of one search or more: `answers` and `paths` are set before
// the search, `proposed` and `texts` are filled by Ask(). The length of `proposed` is also the
// number of the current turn.
struct Asked {
  std::vector<std::string> proposed;
  std::vector<int> answers;        // given in turn; then 0
  std::vector<std::string> paths;  // the path given with each answer
  std::vector<std::string> texts;
};
// Ask() is a plain function without a context argument, so it reaches the running test's script
// through this pointer. It is set from SetUp() to TearDown() and Ask() must not be called outside
// that span.
Asked* g_asked = nullptr;
bool g_ignoreAll = false;

// Answers a question from the script. The proposed path is recorded before the scripted one
// overwrites it in the same buffer. With answers {1, 0} the first call gives 1 and the second 0.
int Ask(const char* text, char* path) {
  // Read before the proposal is added, so the first question is turn 0.
  const size_t turn = g_asked->proposed.size();
  g_asked->proposed.emplace_back(path);
  g_asked->texts.emplace_back(text);
  if (turn < g_asked->paths.size()) std::strcpy(path, g_asked->paths[turn].c_str());
  // A script that has run out gives 0, which ends the questions, so a search that asks more often
  // than planned still comes to an end and shows up in the count.
  return turn < g_asked->answers.size() ? g_asked->answers[turn] : 0;
}

// A fixed word that the tests look for in the question's text, whatever the flags are.
const char* Describe(WINVER_FLAGS) { return "XP"; }

}  // namespace

// Installs the scripted question around each test and offers Search() and Taken() to run a search
// and read back what it wrote. GoogleTest makes a new object per test, so folders and script start
// fresh.
class P2Cab : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("gcab");
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(target_)), 0);
    g_asked = &asked_;
    g_ignoreAll = false;
    // The question is global to the process; the one in place before is kept and put back by
    // TearDown().
    before_ = SetP2CabQuestion(&question_);
  }
  void TearDown() override {
    // The question goes first, then the pointer that Ask() reads through.
    SetP2CabQuestion(before_);
    g_asked = nullptr;
  }

  // The search for `file` from `first` with the host folder `host`
  // (empty: none): the result, the archive it came from, the flags.
  struct Result {
    int extracted = 0;
    // Full path of the archive the file came from; empty when the file was found but could not be
    // written.
    std::string cab;
    // 1 as soon as an archive was there, even if it does not hold the file.
    int cabFound = 0;
    // Can be 1 while `extracted` is 0: the file was found and writing it failed.
    int fileFound = 0;
    uint32_t status = 0;
  };
  Result Search(const std::string& first, const std::string& host, const char* file = "x.sys",
                const std::string& target = {}) {
    Result r;
    // The host folder is passed in a writable buffer because the search puts the folder the user
    // chose into it; hostAfter_ keeps what it held afterwards.
    char hostBuffer[kP2CabPathBytes] = {};
    std::strcpy(hostBuffer, host.c_str());
    char cab[kP2CabPathBytes] = {};
    // An empty `host` is passed as null, meaning no second place, and an empty `target` stands for
    // target_. A search without any target therefore has to call the function directly.
    r.extracted =
        P2_ExtractFileFromCab(nullptr, first.c_str(), host.empty() ? nullptr : hostBuffer,
                              0x01000005, nullptr, (target.empty() ? target_ : target).c_str(),
                              file, nullptr, &r.cabFound, cab, &r.fileFound, &r.status);
    r.cab = cab;
    hostAfter_ = hostBuffer;
    return r;
  }
  // The bytes of the extracted file, which are the `rel` that PutCab() wrote: they tell which
  // archive was really read, independently of the path reported in Result::cab.
  std::string Taken(const char* file = "x.sys") const {
    const std::vector<uint8_t> bytes = vxtest::ReadFileBytes(target_ + "/" + file);
    return std::string(bytes.begin(), bytes.end());
  }

  // Declared first because the paths below are built from it, and members are initialised in the
  // order of their declaration.
  vxtest::TempDir tmp_;
  // The slash at the end is needed by PutCab() and by the expected archive paths. The folder
  // itself exists only once an archive is put in it.
  std::string a_ = tmp_ / "a/";
  std::string b_ = tmp_ / "b/";
  std::string target_ = tmp_ / "target";
  Asked asked_;
  P2CabQuestion question_{&g_ignoreAll, &Ask, &Describe};
  const P2CabQuestion* before_ = nullptr;
  std::string hostAfter_;
};

TEST_F(P2Cab, TheFirstArchiveInSearchOrderThatHoldsTheFileGivesIt) {
  struct Case {
    std::vector<std::string> holding;  // archives under a/ that hold x.sys
    std::vector<std::string> without;  // archives under a/ that do not
    const char* expected;              // relative to a/
  };
  // In the second case sp4.cab lacks the file and is passed over, then sp3.cab wins over sp1.cab.
  // In the third, five i386 archives without it are passed before amd64 is reached. In the fourth,
  // amd64/sp4.cab wins over ia64/sp1.cab.
  const Case cases[] = {
      {{"i386/sp2.cab", "i386/driver.cab"}, {}, "i386/sp2.cab"},
      {{"i386/sp1.cab", "i386/sp3.cab"}, {"i386/sp4.cab"}, "i386/sp3.cab"},
      {{"amd64/driver.cab"},
       {"i386/sp4.cab", "i386/sp3.cab", "i386/sp2.cab", "i386/sp1.cab", "i386/driver.cab"},
       "amd64/driver.cab"},
      {{"ia64/sp1.cab", "amd64/sp4.cab"}, {"i386/driver.cab"}, "amd64/sp4.cab"},
      {{"ia64/driver.cab"}, {"amd64/sp1.cab"}, "ia64/driver.cab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The target is emptied as well, or an x.sys left by the case before could pass for this one's
    // result.
    ASSERT_EQ(RunCommand("rm -rf " + ShellQuote(a_) + " " + ShellQuote(target_) + " && mkdir -p " +
                         ShellQuote(target_)),
              0);
    for (const std::string& rel : c.holding) ASSERT_NO_FATAL_FAILURE(PutCab(a_, rel, "x.sys"));
    // These archives can be opened but hold y.sys in place of x.sys, so the search has to go on
    // past them.
    for (const std::string& rel : c.without) ASSERT_NO_FATAL_FAILURE(PutCab(a_, rel, "y.sys"));
    const Result r = Search(a_, "");
    EXPECT_EQ(r.extracted, 1);
    // The reported path and the extracted bytes are checked apart, so reporting one archive while
    // reading another would be noticed.
    EXPECT_EQ(r.cab, a_ + c.expected);
    EXPECT_EQ(Taken(), c.expected);
    EXPECT_EQ(r.cabFound, 1);
    EXPECT_EQ(r.fileFound, 1);
  }
  EXPECT_TRUE(asked_.proposed.empty());
}

TEST_F(P2Cab, TheHostFolderIsSearchedAfterTheFirstPlace) {
  // The first place has an archive, only without the file: finding an archive is not enough to end
  // the search there.
  ASSERT_NO_FATAL_FAILURE(PutCab(a_, "i386/driver.cab", "y.sys"));
  ASSERT_NO_FATAL_FAILURE(PutCab(b_, "amd64/sp1.cab", "X.SYS"));
  const Result r = Search(a_, b_);
  EXPECT_EQ(r.extracted, 1);
  EXPECT_EQ(r.cab, b_ + "amd64/sp1.cab");
  EXPECT_EQ(Taken(), "amd64/sp1.cab");  // found without letter case, under the caller's name
  EXPECT_TRUE(asked_.proposed.empty());
}

TEST_F(P2Cab, FlagsTellWhatWasFoundWhenNothingWasExtracted) {
  // Nowhere an archive.
  Result r = Search(a_, "");
  EXPECT_EQ(r.extracted, 0);
  EXPECT_EQ(r.cabFound, 0);
  EXPECT_EQ(r.fileFound, 0);
  // An archive without the file.
  ASSERT_NO_FATAL_FAILURE(PutCab(a_, "i386/sp1.cab", "y.sys"));
  r = Search(a_, "");
  EXPECT_EQ(r.extracted, 0);
  EXPECT_EQ(r.cabFound, 1);
  EXPECT_EQ(r.fileFound, 0);
  // The file found but its target cannot be made: the status, no question.
  ASSERT_NO_FATAL_FAILURE(PutCab(a_, "i386/driver.cab", "x.sys"));
  // A plain file stands where the target folder should be, so nothing can be created below it.
  ASSERT_TRUE(vxtest::WriteFileBytes(tmp_ / "blocker", std::string("a file")));
  // Both places are the same folder, which leads to a question when the file is missing. Here it
  // is found, so the failure is reported through the status instead.
  r = Search(a_, a_, "x.sys", tmp_ / "blocker");
  EXPECT_EQ(r.extracted, 0);
  EXPECT_EQ(r.cabFound, 1);
  EXPECT_EQ(r.fileFound, 1);
  EXPECT_EQ(r.status, uint32_t{JRV_E_FILE_IO});
  EXPECT_EQ(r.cab, "");
  EXPECT_TRUE(asked_.proposed.empty());
  // No target folder: nothing is taken for extracted.
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    int cabFound = 0;
    // Called directly because Search() would replace an empty target by target_. The outputs not
    // wanted are passed as null.
    EXPECT_EQ(P2_ExtractFileFromCab(nullptr, a_.c_str(), nullptr, 0, nullptr, none, "x.sys",
                                    nullptr, &cabFound, nullptr, nullptr, nullptr),
              0);
  }
}

TEST_F(P2Cab, WhenBothPlacesAreOneTheUserIsAskedAndTheChosenFolderIsSearched) {
  // This folder is neither of the two places searched, so the file can only be reached through the
  // user's answer.
  ASSERT_NO_FATAL_FAILURE(PutCab(tmp_ / "cd/", "amd64/driver.cab", "x.sys"));
  asked_.answers = {1};
  asked_.paths = {tmp_ / "cd/amd64/driver.cab"};
  const Result r = Search(a_, a_);
  EXPECT_EQ(r.extracted, 1);
  EXPECT_EQ(r.cab, tmp_ / "cd/amd64/driver.cab");
  // The answer names an archive, but the search keeps the folder above the architecture:
  // cd/amd64/driver.cab becomes cd/.
  EXPECT_EQ(hostAfter_, tmp_ / "cd/");
  ASSERT_EQ(asked_.proposed.size(), 1u);
  EXPECT_NE(asked_.texts[0].find("\"x.sys\""), std::string::npos) << asked_.texts[0];
  EXPECT_NE(asked_.texts[0].find("XP"), std::string::npos) << asked_.texts[0];
  // The next question proposes the architecture the user picked.
  asked_ = {};
  const Result missing = Search(a_, a_, "absent.sys");
  EXPECT_EQ(missing.extracted, 0);
  ASSERT_EQ(asked_.proposed.size(), 1u);
  // The amd64 part comes from the answer to the search before, so this choice outlives a single
  // call; the folder in front is again the one passed in.
  EXPECT_EQ(asked_.proposed[0], a_ + "amd64/driver.cab");
}

TEST_F(P2Cab, AnswersOtherThanAPathEndTheQuestions) {
  struct Case {
    std::vector<int> answers;
    std::vector<std::string> paths;
    size_t asked;
    bool ignoreAll;
  };
  // Answer 1 takes the path, 2 ignores all, and 0 or 3 just ends the questions. In the last case
  // two unusable paths each bring the question back and the third answer, 2, ends it, which makes
  // three questions.
  const Case cases[] = {
      {{0}, {}, 1, false},
      {{3}, {}, 1, false},
      {{2}, {}, 1, true},
      // A relative path changes nothing: the same search, the question again.
      {{1, 0}, {"elsewhere/i386/driver.cab"}, 2, false},
      {{1, 1, 2}, {"elsewhere/driver.cab", "x"}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    // Assigning keeps the object's address, so g_asked still points to the script.
    asked_ = {};
    asked_.answers = c.answers;
    asked_.paths = c.paths;
    // A case that answers 2 leaves the flag set, and with it set the next case would not be asked
    // at all.
    g_ignoreAll = false;
    const Result r = Search(a_, a_);
    EXPECT_EQ(r.extracted, 0);
    EXPECT_EQ(asked_.proposed.size(), c.asked);
    EXPECT_EQ(g_ignoreAll, c.ignoreAll);
    // An unusable path must not replace the host folder either.
    EXPECT_EQ(hostAfter_, a_);
  }
  // Ignoring all: no further question in the run.
  asked_ = {};
  g_ignoreAll = true;
  EXPECT_EQ(Search(a_, a_).extracted, 0);
  EXPECT_TRUE(asked_.proposed.empty());
}

// The Driver Cache on a FAT volume, searched before the host folder: a
// file in a later architecture folder of the volume wins over the host's
// first archive, and a file only the host holds comes from there; both
// are written onto the volume.
TEST_F(P2Cab, TheVolumeIsSearchedBeforeTheHostAndTheFileWrittenOntoIt) {
  VX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mtype");
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const std::string staged = tmp_ / "staged/";
  ASSERT_NO_FATAL_FAILURE(PutCab(staged, "i386/driver.cab", "y.sys"));
  ASSERT_NO_FATAL_FAILURE(PutCab(staged, "amd64/driver.cab", "x.sys"));
  // By folder order alone this i386 archive would come before the volume's amd64 one; the expected
  // result shows that the place counts before the architecture.
  ASSERT_NO_FATAL_FAILURE(PutCab(b_, "i386/sp4.cab", "x.sys"));
  ASSERT_NO_FATAL_FAILURE(PutCab(b_, "ia64/sp2.cab", "z.sys"));
  const std::string fat = fktest::MakeFatImage(tmp_.path(), 16);
  ASSERT_FALSE(fat.empty());
  ASSERT_EQ(RunCommand("mmd -i " + ShellQuote(fat) +
                       " ::/WINDOWS '::/WINDOWS/Driver Cache' ::/WINDOWS/system32 " +
                       "::/WINDOWS/system32/drivers && mcopy -s -i " + ShellQuote(fat) + " " +
                       ShellQuote(staged + "i386") + " " + ShellQuote(staged + "amd64") +
                       " '::/WINDOWS/Driver Cache/'"),
            0);
  // The block below is used between InitOMVL() and DoneOMVL(), and the inner scope makes it go
  // away before DoneOMVL() runs.
  ASSERT_EQ(InitOMVL(), 0u);
  const int savedWrite = CBaseObj::m_writeEnable;
  // The files are to be written onto the volume; the saved value is put back after the block is
  // released.
  CBaseObj::m_writeEnable = 1;
  const char* cacheFolder = "/WINDOWS/Driver Cache/";
  const char* drivers = "/WINDOWS/system32/drivers";
  struct Case {
    const char* file;
    std::string cab;
  };
  const Case cases[] = {
      {"x.sys", std::string(cacheFolder) + "amd64/driver.cab"},
      {"z.sys", b_ + "ia64/sp2.cab"},
  };
  {
    fktest::ImageBlock block(fat);
    for (const Case& c : cases) {
      // A fresh copy for each case, since a search may change the host folder in its buffer.
      char host[kP2CabPathBytes] = {};
      std::strcpy(host, b_.c_str());
      char cab[kP2CabPathBytes] = {};
      int cabFound = 0, fileFound = 0;
      // The same block is both the place searched first and the target, so the volume is read and
      // written through one object.
      EXPECT_EQ(P2_ExtractFileFromCab(&block, cacheFolder, host, 0, &block, drivers, c.file,
                                      nullptr, &cabFound, cab, &fileFound, nullptr),
                1)
          << c.file;
      EXPECT_EQ(std::string(cab), c.cab);
      EXPECT_EQ(cabFound, 1);
      EXPECT_EQ(fileFound, 1);
    }
    OMVLInformRWBlockDestroy(&block);
  }
  CBaseObj::m_writeEnable = savedWrite;
  DoneOMVL();
  // Read by mtools only after the engine has let go of the image, so this is what reached the
  // image file. "i386/sp4.cab" here would mean the host had won.
  EXPECT_EQ(vxtest::RunShell("mtype -i " + ShellQuote(fat) + " ::/WINDOWS/system32/drivers/x.sys"),
            "amd64/driver.cab");
  EXPECT_EQ(vxtest::RunShell("mtype -i " + ShellQuote(fat) + " ::/WINDOWS/system32/drivers/z.sys"),
            "ia64/sp2.cab");
  // With -n the check changes nothing on the image and fails if the writes left the file system
  // inconsistent.
  EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(fat) + " > /dev/null"), 0);
  EXPECT_TRUE(asked_.proposed.empty());
}

// What the user reads while a file is searched for, found, and cannot be
// extracted.
class P2CabLines : public progress_testing::ProgressTest {};

TEST_F(P2CabLines, TheSearchTheExtractionAndItsFailureAreTold) {
  VX_NEED_TOOLS("gcab");
  vxtest::TempDir tmp;
  const std::string cabs = tmp / "cache/";
  ASSERT_NO_FATAL_FAILURE(PutCab(cabs, "i386/sp3.cab", "x.sys"));
  ASSERT_TRUE(vxtest::WriteFileBytes(tmp / "blocker", std::string("a file")));
  auto stat = OpenRun({1});
  // Drops what was recorded so far, so that only the two searches below are compared.
  progress_testing::g_calls.clear();
  const std::string& target = tmp.path();
  // With all the outputs null the search still works and still tells its progress.
  EXPECT_EQ(P2_ExtractFileFromCab(nullptr, cabs.c_str(), nullptr, 0, nullptr, target.c_str(),
                                  "x.sys", nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  const std::string blocked = tmp / "blocker";
  EXPECT_EQ(P2_ExtractFileFromCab(nullptr, cabs.c_str(), nullptr, 0, nullptr, blocked.c_str(),
                                  "x.sys", nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  std::vector<std::string> lines;
  for (const auto& call : progress_testing::Of(progress_testing::kTeletype))
    lines.push_back(call.text);
  const std::string archive = cabs + "i386/sp3.cab";
  // The failing search tells the same two lines as the good one before its error: the failure
  // shows only when the file is written.
  const std::vector<std::string> expected = {
      "Searching for x.sys ...",
      "Extracting x.sys from " + archive + " ...",
      "Searching for x.sys ...",
      "Extracting x.sys from " + archive + " ...",
      "Error: Can not extract x.sys to " + blocked + ".",
  };
  EXPECT_EQ(lines, expected);
}

// The search as the engine runs it: no question of its own in place, the
// host's callback installed with its action. The user is asked through
// the message box and the path request; the path given (with
// backslashes) names the archive to search.
class P2CabHost : public vxstub::EngineTest {};

TEST_F(P2CabHost, TheUserIsAskedThroughTheHostsCallback) {
  VX_NEED_TOOLS("gcab");
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  vxdriverhost::HostAnswers host;
  vxdriverhost::Current() = &host;
  ASSERT_EQ(
      stubAct(0, Code(ActCode::setCritAns), reinterpret_cast<void*>(&vxdriverhost::Answer), 0), 0u);
  // Takes out the scripted question, so the engine's own way of asking through the host is used.
  const P2CabQuestion* before = SetP2CabQuestion(nullptr);
  // Clears an "ignore all" from an earlier search, which would keep the question from being asked;
  // done again at the end for the tests that follow.
  P2_ClearAskOnce();
  vxtest::TempDir tmp;
  const std::string cache = tmp / "cache/", target = tmp / "target";
  ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(target)), 0);
  ASSERT_NO_FATAL_FAILURE(PutCab(tmp / "cd/", "amd64/driver.cab", "x.sys"));
  std::string chosen = tmp / "cd/amd64/driver.cab";
  std::replace(chosen.begin(), chosen.end(), '/', '\\');
  // One answer for each file: 1 with the path below for x.sys, 2 to ignore all for absent.sys.
  host.boxAnswers = {1, 2};
  host.paths = {{chosen}};
  // Passes the cache as both places, the condition for asking the user, and fills a new buffer
  // each time, so the folder chosen for one file is not carried over to the next.
  auto search = [&](const char* file) {
    char hostFolder[kP2CabPathBytes] = {};
    std::strcpy(hostFolder, cache.c_str());
    return P2_ExtractFileFromCab(nullptr, cache.c_str(), hostFolder, 0x01000005, nullptr,
                                 target.c_str(), file, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  EXPECT_EQ(search("x.sys"), 1);
  const std::vector<uint8_t> taken = vxtest::ReadFileBytes(target + "/x.sys");
  EXPECT_EQ(std::string(taken.begin(), taken.end()), "amd64/driver.cab");
  ASSERT_EQ(host.boxTexts.size(), 1u);
  EXPECT_EQ(host.boxTexts[0].rfind("File \"x.sys\" has not been found in drivers repository.", 0),
            0u)
      << host.boxTexts[0];
  EXPECT_NE(host.boxTexts[0].find("XP"), std::string::npos) << host.boxTexts[0];
  EXPECT_EQ(host.boxStyles[0], MESSAGE_BOX_PATH_IGNORE_ALL);
  ASSERT_EQ(host.requests.size(), 1u);
  const PATH_REQUEST_QUESTION& r = host.requests[0];
  EXPECT_EQ(uint32_t{r.size}, 1757u);
  EXPECT_EQ(r.hostOnly, 1);
  EXPECT_EQ(uint64_t{r.unusedAllocator}, 0u);
  const std::string proposed = vxdriverhost::Proposed(r);
  EXPECT_EQ(proposed.rfind(cache, 0), 0u) << proposed;
  // The last 11 characters are "/driver.cab". The architecture before them is left open, because
  // it can depend on a choice made earlier in the process.
  EXPECT_EQ(proposed.substr(proposed.size() - 11), "/driver.cab");
  // Ignoring all: asked once more, then no longer for the run.
  EXPECT_EQ(search("absent.sys"), 0);
  // Only the first of these two searches brings up a box, so the total is two together with the
  // one for x.sys.
  EXPECT_EQ(search("absent.sys"), 0);
  EXPECT_EQ(host.boxTexts.size(), 2u);
  EXPECT_TRUE(g_bIgnoreAskWinCab);
  P2_ClearAskOnce();
  SetP2CabQuestion(before);
  // `host` is a local object, so the pointer to it must not outlive the test.
  vxdriverhost::Current() = nullptr;
}

TEST(P2Repository, TheNewestFileOfAFolderWithThePrefixIsTaken) {
  vxtest::TempDir tmp;
  const std::string repo = tmp / "FileRepository";
  struct Entry {
    const char* folder;
    const char* stamp;  // touch -d
  };
  // The 2022 file wins over those of 2020 and 2021 although its folder is in capitals, so the
  // prefix is compared without letter case. The 2025 one is newer but has another prefix.
  const Entry entries[] = {
      {"netdrv.inf_amd64_1", "2020-01-01"},
      {"NETDRV.INF_amd64_2", "2022-06-01"},
      {"other.inf_amd64_9", "2025-01-01"},  // not the prefix
      {"netdrv.inf_amd64_3", "2021-01-01"},
  };
  for (const Entry& e : entries) {
    const std::string file = repo + "/" + e.folder + "/e1000.sys";
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(repo + "/" + e.folder) + " && touch -d " +
                         e.stamp + " " + ShellQuote(file)),
              0);
  }
  // Two entries that match the prefix but offer no driver: a folder without e1000.sys, and a plain
  // file with the newest date of all. Neither may be taken or stop the search.
  ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(repo + "/netdrv.inf_x86_4") + " && touch -d " +
                       "2026-01-01 " + ShellQuote(repo + "/netdrv.inf_file")),
            0);
  char out[kP2CabPathBytes] = {};
  EXPECT_EQ(getVistaRepositoryByPath(nullptr, repo.c_str(), "netdrv.inf", "e1000.sys", out), 1);
  EXPECT_EQ(std::string(out), repo + "/NETDRV.INF_amd64_2/e1000.sys");
  char none[kP2CabPathBytes] = {};
  EXPECT_EQ(getVistaRepositoryByPath(nullptr, repo.c_str(), "absent.inf", "e1000.sys", none), 0);
  // Here the prefix matches folders but none holds the file; as with an unknown prefix the result
  // is 0 and the buffer stays empty.
  EXPECT_EQ(getVistaRepositoryByPath(nullptr, repo.c_str(), "netdrv", "absent.sys", none), 0);
  EXPECT_EQ(none[0], '\0');
}

}  // namespace p2cabfiles_test
