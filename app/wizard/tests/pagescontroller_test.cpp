// SPDX-License-Identifier: GPL-2.0-or-later
// The page controller: which page follows which report of the daemon, the
// CoreStorage question, the critical question's answers, the progress and
// result pages' texts, and the one sheet.
#include "app/wizard/pagescontroller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/wizard/localization.h"
#include "app/wizard/tests/wizardfakes.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

using namespace wizardtest;
using vxapp::Page;
using vxapp::PagesController;
using vxapp::SheetId;

// A controller with its pages, a scripted client, a recording window and
// user defaults in a folder of its own.
struct Wizard {
  // The order of these members matters. The pages take the helper, and the controller takes the
  // helper, pages, view and defaults by reference or path, so what is used must be declared first.
  // Destruction runs the other way: the controller goes first and the folder holding its settings
  // file last.
  vxtest::TempDir dir;
  FakeHelper helper;
  vxapp::WizardPages pages{helper};
  RecordingView view;
  // Only a path is given here. No file exists until WriteDefaults makes one, so a plain Wizard
  // runs with the setting absent.
  vxapp::UserDefaults defaults{dir.file("config/vantryx/vantryx.ini")};
  PagesController controller{helper, pages, view, defaults};

  // Turns a name from a test table into the page object, by asking the six pages for their own
  // names. An unknown name throws, so a misspelt row fails its test and does not pick a wrong
  // page.
  Page& ByName(const std::string& name) {
    for (Page* p : std::initializer_list<Page*>{&pages.welcome, &pages.wait, &pages.noDisks,
                                                &pages.edit, &pages.progress, &pages.result})
      if (name == p->name()) return *p;
    throw std::invalid_argument(name);
  }
  // Before the first page is set currentPage() is null, and "(none)" stands for that, so tests can
  // compare it as text.
  std::string Current() const {
    return controller.currentPage() ? controller.currentPage()->name() : "(none)";
  }
  // Runs after the Wizard and its UserDefaults are built, so the text counts only if the setting
  // is read later than construction. The ASSERTs end just this function: the calling test goes on
  // after a failed write.
  void WriteDefaults(const std::string& text) {
    std::filesystem::create_directories(dir.file("config/vantryx"));
    ASSERT_TRUE(vxtest::WriteFileBytes(defaults.path(), text.data(), text.size()));
  }
};

// Two steps in launch order: after awakeFromNib the window is in front but holds no page, and
// applicationDidFinishLaunching then shows the welcome page.
TEST(PagesController, LaunchShowsTheWelcomePageAndTheWindow) {
  Wizard w;
  w.controller.awakeFromNib();
  EXPECT_EQ(PagesController::sharedInstance(), &w.controller);
  EXPECT_EQ(w.view.broughtToFront, 1);
  EXPECT_EQ(w.Current(), "(none)");
  w.controller.applicationDidFinishLaunching();
  EXPECT_EQ(w.view.shown, (std::vector<std::string>{"welcome"}));
}

// Each row puts a new controller on one page, sends one event and checks the page that follows.
// The rows where "from" equals "to" are as important as the moves: they pin down which reports
// must not pull the user off a page.
TEST(PagesController, TransitionTable) {
  enum Event { kContinue, kState, kStage, kResult };
  const struct {
    const char* from;
    Event event;
    // Used by kState and kStage rows. Continue and result rows ignore it, as the result case sends
    // fixed arguments.
    int value;   // the state, the stage
    // Kept apart from value because Continue on the welcome page carries no state and has to ask
    // the client. With client state 1 it leads to "wait"; with 0 it leads to "edit" or "nodisks",
    // depending on the list.
    int client;  // the client's state when asked
    bool disks;  // a disk list is held
    const char* to;
  } cases[] = {
      // Continue on the welcome page.
      {"welcome", kContinue, 0, 1, false, "wait"},
      {"welcome", kContinue, 0, 0, true, "edit"},
      {"welcome", kContinue, 0, 0, false, "nodisks"},
      {"welcome", kContinue, 0, 2, true, "edit"},
      // A disk list arrived.
      {"wait", kState, 0, 0, true, "edit"},
      {"nodisks", kState, 0, 0, true, "edit"},
      {"wait", kState, 0, 0, false, "nodisks"},
      {"welcome", kState, 0, 0, true, "welcome"},
      {"edit", kState, 0, 0, true, "edit"},
      {"progress", kState, 0, 0, true, "progress"},
      {"result", kState, 0, 0, true, "result"},
      // A scan or a repair started, or the daemon cannot be reached.
      {"edit", kState, 1, 1, true, "wait"},
      {"nodisks", kState, 1, 1, true, "wait"},
      {"welcome", kState, 1, 1, true, "welcome"},
      {"wait", kState, 1, 1, true, "wait"},
      {"progress", kState, 1, 1, true, "progress"},
      {"result", kState, 1, 1, true, "result"},
      // An operation runs (found when the connection is rebuilt).
      {"welcome", kState, 2, 2, true, "progress"},
      {"wait", kState, 2, 2, true, "progress"},
      {"edit", kState, 2, 2, true, "progress"},
      {"result", kState, 2, 2, true, "progress"},
      // A question: the page stays.
      {"edit", kState, 4, 4, true, "edit"},
      {"progress", kState, 4, 4, true, "progress"},
      // States the wizard does not know.
      {"edit", kState, 3, 3, true, "edit"},
      {"wait", kState, -1, 1, true, "wait"},
      // Stage reports and results, from any page.
      {"edit", kStage, 0, 2, true, "progress"},
      {"welcome", kStage, 2, 2, true, "progress"},
      {"progress", kStage, 1, 2, true, "progress"},
      {"progress", kResult, 0, 2, true, "result"},
      {"edit", kResult, 0, 1, true, "result"},
      {"wait", kResult, 0, 1, true, "result"},
  };
  for (const auto& c : cases) {
    // A new Wizard for each row, so that no page, sheet or answer of an earlier row can influence
    // the next.
    Wizard w;
    if (c.disks)
      w.helper.setDisks({PlainDisk(0)});
    else
      w.helper.setDisks({});
    // List and state are in place before the event, since the controller looks them up while it
    // handles it.
    w.helper.stateValue = c.client;
    // Sets the starting page directly, without the road that would lead there. It is therefore the
    // first entry in view.shown, and a row that moves adds to it.
    w.controller.setContentViewController(w.ByName(c.from));
    switch (c.event) {
      case kContinue:
        w.pages.welcome.continueClicked();
        break;
      case kState:
        w.controller.stateChanged(c.value);
        break;
      case kStage:
        w.controller.progressChanged(c.value);
        break;
      case kResult:
        w.controller.operationFinishedWithResult(0, "", 2);
        break;
    }
    EXPECT_EQ(w.Current(), c.to) << "from " << c.from << ", event " << c.event << " " << c.value;
    // A page is shown once for each move, never again while it is current.
    for (size_t i = 1; i < w.view.shown.size(); ++i)
      EXPECT_NE(w.view.shown[i], w.view.shown[i - 1]);
  }
}

TEST(PagesController, TheWholeRoadOfARedistribution) {
  Wizard w;
  // State 1 means the client has no list ready, so Continue leads to the wait page and not to
  // "nodisks".
  w.helper.stateValue = 1;
  w.controller.awakeFromNib();
  w.controller.applicationDidFinishLaunching();
  int allowed = 0;
  w.controller.addDidAllowInteractionObserver([&] { ++allowed; });
  w.pages.welcome.continueClicked();
  EXPECT_EQ(allowed, 1);
  // The list goes in before the report of state 0. The report itself carries no disks, so with the
  // two swapped the controller would find no list to offer.
  w.helper.setDisks({PlainDisk(0)});
  w.helper.stateValue = 0;
  w.controller.stateChanged(0);
  EXPECT_EQ(w.Current(), "edit");
  // PlainDisk's Mac side has 300e9 bytes. A different size is needed here, or Continue stays off
  // and the warning sheet does not open.
  w.pages.edit.redistributeViewController().setLeftSize(250e9);
  w.pages.edit.continueClicked();
  EXPECT_EQ(w.controller.currentSheet(), SheetId::RedistributeWarning);
  w.pages.edit.continueRedistribute();
  EXPECT_EQ(w.controller.currentSheet(), SheetId::RedistributeWarning)
      << "open until the daemon starts";
  w.controller.progressChanged(0);
  EXPECT_EQ(w.controller.currentSheet(), std::nullopt) << "the progress page closed it";
  w.controller.progressChanged(1);
  w.controller.progressChanged(2);
  w.controller.operationFinishedWithResult(0, "", 2);
  // The scan after an operation reports 1 and then 0. From "edit" these would lead to "wait" and
  // back, but the result page has to stay until the user has read it.
  w.controller.stateChanged(1);
  w.controller.stateChanged(0);
  // Three stage reports give one "progress" entry, because a page that is already current is not
  // shown again.
  EXPECT_EQ(w.view.shown,
            (std::vector<std::string>{"welcome", "wait", "edit", "progress", "result"}));
  EXPECT_EQ(w.view.sheets, (std::vector<std::string>{"begin warning", "end warning"}));
  EXPECT_EQ(w.helper.redistributed, (std::vector<std::pair<int, uint64_t>>{{0, 250000000000ull}}));
  // No percentage was sent, so the bar stands at the start of stage 2, the last stage reported.
  EXPECT_EQ(w.pages.progress.progressValue(), 66.0);
  EXPECT_TRUE(w.pages.result.success());
  // Leaving the welcome page again allows nothing new.
  w.controller.goToEditPage();
  EXPECT_EQ(allowed, 1);
}

// A disk with a bad layout skips the warning sheet: Continue on the edit page sends the repair at
// once. No stage is reported for it either, so the road goes over the wait page and not the
// progress page.
TEST(PagesController, ALayoutRepairWaitsThenShowsItsResult) {
  Wizard w;
  w.helper.setDisks({MakeDisk({2, "Broken", 256060514304ull, 0, 0, 0, 0, true, false})});
  w.controller.setContentViewController(w.pages.welcome);
  w.pages.welcome.continueClicked();
  ASSERT_EQ(w.Current(), "edit");
  EXPECT_TRUE(w.pages.edit.canContinue());
  w.pages.edit.continueClicked();
  EXPECT_EQ(w.helper.fixed, (std::vector<int>{2}));
  EXPECT_EQ(w.controller.currentSheet(), std::nullopt);
  w.controller.stateChanged(1);
  EXPECT_EQ(w.Current(), "wait");
  w.controller.operationFinishedWithResult(0, "", 0);
  EXPECT_EQ(w.Current(), "result");
}

// The CoreStorage question: asked only when the user default says no, once
// per run; the answer "on" is kept.
TEST(PagesController, CoreStorageDisks) {
  // The last value marks the disk as a CoreStorage one; the value before it, false here, would
  // mark a layout in need of repair.
  const auto cs = MakeDisk({1, "Fusion", 1000000000000ull, 500000000000ull, 100000000000ull,
                            900000000000ull, 400000000000ull, false, true});
  const auto plain = PlainDisk(2, "Plain");
  // One row is a settings file, a disk list and the user's answer, with the page, the disks
  // offered and the file's text expected afterwards. The order of "offered" counts: it follows the
  // list, so {plain, cs} gives {2, 1}.
  struct Case {
    const char* name;
    std::optional<std::string> defaults;  // the file's text; nullopt: no file
    std::vector<DiskDictionary> disks;
    std::optional<bool> checkBox;  // the sheet's answer; nullopt: no sheet expected
    const char* page;
    std::vector<int> offered;
    const char* written;  // what the file holds after
  };
  const Case cases[] = {
      {"no default: offered at once",
       std::nullopt,
       {cs, plain},
       std::nullopt,
       "edit",
       {1, 2},
       nullptr},
      {"default true: offered at once",
       "[vantryx]\nEnableCoreStorage=true\n",
       {cs},
       std::nullopt,
       "edit",
       {1},
       "[vantryx]\nEnableCoreStorage=true\n"},
      {"not a boolean: as absent",
       "[vantryx]\nEnableCoreStorage=maybe\n",
       {cs},
       std::nullopt,
       "edit",
       {1},
       "[vantryx]\nEnableCoreStorage=maybe\n"},
      {"default false, box off: the other disk",
       "[vantryx]\nEnableCoreStorage=false\n",
       {cs, plain},
       false,
       "edit",
       {2},
       "[vantryx]\nEnableCoreStorage=false\n"},
      {"default false, box off, alone: no disks",
       "[vantryx]\nEnableCoreStorage=false\n",
       {cs},
       false,
       "nodisks",
       {},
       "[vantryx]\nEnableCoreStorage=false\n"},
      {"default false, box on: kept",
       "# mine\n[vantryx]\nEnableCoreStorage=false\nOther=1\n",
       {plain, cs},
       true,
       "edit",
       {2, 1},
       "# mine\n[vantryx]\nEnableCoreStorage=true\nOther=1\n"},
      {"no CoreStorage disk: never asked",
       "[vantryx]\nEnableCoreStorage=false\n",
       {plain},
       std::nullopt,
       "edit",
       {2},
       "[vantryx]\nEnableCoreStorage=false\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wizard w;
    // Must come before Continue, which is where the controller first needs the setting.
    if (c.defaults) w.WriteDefaults(*c.defaults);
    w.helper.setDisks(c.disks);
    w.controller.setContentViewController(w.pages.welcome);
    w.pages.welcome.continueClicked();
    // Tests whether the row has an answer at all, not what it is: an optional holding false is
    // true here. Both box-on and box-off rows thus expect the sheet, and the wait page stays
    // behind it until the answer comes.
    if (c.checkBox) {
      EXPECT_EQ(w.Current(), "wait");
      EXPECT_EQ(w.controller.currentSheet(), SheetId::CoreStorageUsage);
      // The answer closes the sheet and finishes the move that Continue began: to "edit" if a disk
      // is left after filtering, else to "nodisks".
      w.controller.coreStorageContinue(*c.checkBox);
      EXPECT_EQ(w.controller.enableCoreStorage(), *c.checkBox);
    } else {
      EXPECT_TRUE(w.view.sheets.empty());
    }
    EXPECT_EQ(w.Current(), c.page);
    EXPECT_EQ(w.controller.currentSheet(), std::nullopt);
    std::vector<int> offered;
    if (w.Current() == std::string("edit"))
      for (const auto& d : w.pages.edit.disks()) offered.push_back(vxapp::DiskInt(d, "number"));
    EXPECT_EQ(offered, c.offered);
    const auto bytes = vxtest::ReadFileBytes(w.defaults.path());
    const std::string now(bytes.begin(), bytes.end());
    // Unlike the test above, this compares the held value: a row without an answer and one
    // answered false both go to the else branch, where the file must be unchanged.
    if (c.checkBox == true) {
      // Written again: the value set, the rest kept (its layout is GLib's).
      EXPECT_EQ(w.defaults.enableCoreStorage(), true);
      for (const char* line : {"# mine", "EnableCoreStorage=true", "Other=1"})
        EXPECT_NE(now.find(line), std::string::npos) << now;
    } else {
      // A null "written" means no file was there. The read then gives no bytes, which must equal
      // the empty text, so this also shows that no file was created.
      EXPECT_EQ(now, c.written ? c.written : "") << "the file is not touched";
    }

    // Decided for this run: the next list is filtered the same way, unasked.
    w.view.sheets.clear();
    // Plays a rescan. State 1 takes the edit and no-disks pages to "wait", and state 0 has to
    // bring back the same page without opening the sheet.
    w.controller.stateChanged(1);
    w.controller.stateChanged(0);
    EXPECT_TRUE(w.view.sheets.empty());
    EXPECT_EQ(w.Current(), c.page);
  }
}

// The return codes count the buttons from 1000 in the order shown, while the answers sent run the
// other way: Retry 1000 gives 2, Force Unmount 1001 gives 1, Cancel 1002 gives 0. A code that
// belongs to no button, such as -1 or 1003, counts as Cancel, so a volume is not forced off by an
// unexpected code.
TEST(PagesController, TheCriticalQuestionsAnswers) {
  const struct {
    int returnCode;
    int answer;
  } cases[] = {{1000, 2}, {1001, 1}, {1002, 0}, {-1, 0}, {1003, 0}};
  for (const auto& c : cases) {
    Wizard w;
    w.helper.volume = "/media/user/BOOTCAMP";
    w.controller.setContentViewController(w.pages.progress);
    // State 4 raises the question over the current page. The volume's name comes from the helper,
    // so it has to be set before this report.
    w.controller.stateChanged(4);
    ASSERT_EQ(w.view.alerts.size(), 1u);
    const vxapp::AlertText& alert = w.view.alerts[0];
    EXPECT_EQ(alert.message,
              "The volume \xE2\x80\x9C/media/user/BOOTCAMP\xE2\x80\x9D cannot be unmounted.");
    EXPECT_EQ(alert.informative, vxapp::Localized("critans.info"));
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Retry", "Force Unmount", "Cancel"}));
    EXPECT_TRUE(w.helper.answers.empty()) << "nothing is sent before the user answers";
    // The recorded callback stands for the user's click. Exactly one answer must reach the helper
    // for it.
    w.view.alertDone[0](c.returnCode);
    EXPECT_EQ(w.helper.answers, (std::vector<int>{c.answer})) << c.returnCode;
    EXPECT_EQ(w.Current(), "progress");
  }
}

TEST(PagesController, ProgressBarAndStatusByStage) {
  const struct {
    int stage;
    double value;
    const char* key;
  } cases[] = {{0, 0.0, "progress.check_left"},
               {1, 33.0, "progress.check_right"},
               {2, 66.0, "progress.redistribute"},
               // The engine's finish: the bar stays where the move left it.
               {3, 33.0, "progress.finish"}};
  for (const auto& c : cases) {
    Wizard w;
    // Moves the bar to 33 first. Without this the stage 3 row could not tell a bar that stays from
    // one that is set, and stage 0 shows that the bar can go back to 0.
    w.pages.progress.setProgressState(1);
    w.controller.progressChanged(c.stage);
    EXPECT_EQ(w.pages.progress.progressValue(), c.value);
    EXPECT_EQ(w.pages.progress.statusKey(), c.key);
    // Localized returns the key itself when it knows no text, so getting the key back would mean
    // the status line has none.
    EXPECT_FALSE(vxapp::Localized(c.key) == c.key) << "a text of its own";
    // Stages the page does not know leave it as it is.
    for (int other : {4, -1, 37}) {
      w.controller.progressChanged(other);
      EXPECT_EQ(w.pages.progress.progressValue(), c.value) << other;
      EXPECT_EQ(w.pages.progress.statusKey(), c.key) << other;
    }
  }
  // Found mid-operation: the client's stage first, then the page.
  Wizard w;
  // Records every bar change and not just the last value: a bar set to 0 first and then to 33
  // would give two entries and fail.
  std::vector<std::string> order;
  w.pages.progress.changed.add([&](std::string_view key) {
    if (key == "progressBar")
      order.push_back("bar " + std::to_string(w.pages.progress.progressValue()));
  });
  // Stage 1 is known to the client only; no progressChanged arrives. Report 2 alone has to fetch
  // it, and 33 is that stage's start.
  w.helper.progress = 1;
  w.controller.stateChanged(2);
  EXPECT_EQ(order, (std::vector<std::string>{"bar 33.000000"}));
}

// The daemon's reports of a redistribution as they come (stage starts and
// the engine's main percentage of the whole operation): the bar follows
// the percentage through the move, never below its stage's start.
TEST(PagesController, TheBarFollowsTheEnginesPercentage) {
  const struct {
    int stage, percent;  // percent -1: the stage starts
    double bar;
  } reports[] = {
      {0, -1, 0},  {1, -1, 33}, {1, 33, 33}, {2, -1, 66}, {2, 66, 66},   {2, 72, 72},
      {2, 40, 66}, {2, 81, 81}, {2, 99, 99}, {3, -1, 99}, {3, 100, 100}, {3, 250, 100},
  };
  Wizard w;
  w.controller.setContentViewController(w.pages.edit);
  // Before the progress page is shown a percentage moves nothing.
  w.controller.progressPercentChanged(2, 50);
  EXPECT_EQ(w.pages.progress.progressValue(), 0);
  for (const auto& r : reports) {
    if (r.percent == -1)
      w.controller.progressChanged(r.stage);
    else
      w.controller.progressPercentChanged(r.stage, r.percent);
    EXPECT_EQ(w.pages.progress.progressValue(), r.bar) << r.stage << " " << r.percent;
  }
  EXPECT_EQ(w.pages.progress.statusKey(), "progress.finish");
}

// The stage chooses the sentence: 0 the Mac check, 1 the Windows check, 2 the move, 3 the finish,
// others such as 4 or -1 the general one. Result 0 ignores both stage and error. Each line break
// in the error becomes one space, so "bad\n\nvolume" keeps two, and percent signs pass through as
// plain text.
TEST(PagesController, ResultText) {
  const struct {
    int result;
    const char* error;
    int stage;
    bool success;
    const char* text;
    const char* image;
  } cases[] = {
      {0, "", 2, true, "Done: the disk was changed successfully.", "Success"},
      {0, "ignored", -1, true, "Done: the disk was changed successfully.", "Success"},
      {0x10091, "Operation cancelled\nby the user", 2, false,
       "The redistribution failed with error: Operation cancelled by the user", "NSCaution"},
      {5, "bad\n\nvolume", 0, false, "The check of the Mac volume failed with error: bad  volume",
       "NSCaution"},
      {5, "dirty", 1, false, "The check of the Windows volume failed with error: dirty",
       "NSCaution"},
      {5, "x", 3, false, "Finishing the redistribution failed with error: x", "NSCaution"},
      {5, "x", 4, false, "Operation failed with error: x", "NSCaution"},
      {5, "no room", -1, false, "Operation failed with error: no room", "NSCaution"},
      {-1, "%@ %s %n", 2, false, "The redistribution failed with error: %@ %s %n", "NSCaution"},
  };
  for (const auto& c : cases) {
    Wizard w;
    int sounds = 0;
    // The comparison adds 1 for a "sound" notice and 0 for others, so other changes of the page do
    // not count.
    w.pages.result.changed.add([&](std::string_view key) { sounds += key == "sound"; });
    w.controller.operationFinishedWithResult(c.result, c.error, c.stage);
    EXPECT_EQ(w.pages.result.success(), c.success) << c.error;
    // The text is compared whole. No redistribution was asked for in these cases, so nothing about
    // sizes may follow the outcome.
    EXPECT_EQ(w.pages.result.resultText(), c.text);
    EXPECT_EQ(w.pages.result.resultImage(), c.image);
    EXPECT_EQ(sounds, 1) << "once, when the page is shown";
    w.controller.operationFinishedWithResult(c.result, c.error, c.stage);
    EXPECT_EQ(sounds, 1) << "a second result does not show the page again";
  }
}

// Opening a sheet while another is open ends the open one first, which keeps begin and end
// strictly paired in the view's record. The steps cover the ways a sheet closes: a new sheet, its
// own end, closeModalWindow and a move to another page.
TEST(PagesController, OneSheetAtATime) {
  Wizard w;
  w.controller.setContentViewController(w.pages.edit);
  w.controller.beginSheet(SheetId::RedistributeWarning);
  w.controller.beginSheet(SheetId::LogSaver);
  EXPECT_EQ(w.controller.currentSheet(), SheetId::LogSaver);
  w.controller.endSheet(SheetId::RedistributeWarning);
  EXPECT_EQ(w.controller.currentSheet(), SheetId::LogSaver) << "not the open one: nothing happens";
  w.controller.setContentViewController(w.pages.edit);
  EXPECT_EQ(w.controller.currentSheet(), SheetId::LogSaver) << "the same page: the sheet stays";
  w.controller.endSheet(SheetId::LogSaver);
  // Nothing is open at this point, so this must leave no entry: the record goes from "end
  // logsaver" straight to "begin corestorage".
  w.controller.endSheet(std::nullopt);
  w.controller.beginSheet(SheetId::CoreStorageUsage);
  w.controller.closeModalWindow();
  w.controller.beginSheet(SheetId::RedistributeWarning);
  w.controller.setContentViewController(w.pages.wait);
  EXPECT_EQ(w.view.sheets,
            (std::vector<std::string>{"begin warning", "end warning", "begin logsaver",
                                      "end logsaver", "begin corestorage", "end corestorage",
                                      "begin warning", "end warning"}));
  EXPECT_EQ(w.controller.currentSheet(), std::nullopt);
}

TEST(PagesController, AnInstallationErrorIsShownAndThePageStays) {
  Wizard w;
  w.controller.setContentViewController(w.pages.wait);
  // No value means the installation succeeded, so no error may be shown.
  w.controller.helperInstallationFinished(std::nullopt);
  EXPECT_TRUE(w.view.errors.empty());
  w.controller.helperInstallationFinished(std::string("Authorization error"));
  EXPECT_EQ(w.view.errors, (std::vector<std::string>{"Authorization error"}));
  EXPECT_EQ(w.Current(), "wait");
  w.controller.openManual();
  EXPECT_EQ(w.view.manualOpened, 1);
}

// The wait page does not wait for nothing: a failed deployment, or a
// helper that cannot be reached, is said there with Try Again.
TEST(PagesController, TheWaitPageSaysWhyAndTriesAgain) {
  // The wait page keeps one problem at a time, and Try Again acts on its kind: after a failed
  // deployment it calls the retry observers, after an unreachable helper it makes the client look
  // again. The two counters below tell these apart.
  Wizard w;
  int deployments = 0;
  w.controller.addRetryDeploymentObserver([&] { ++deployments; });
  w.helper.stateValue = 1;
  w.controller.setContentViewController(w.pages.welcome);
  w.pages.welcome.continueClicked();
  ASSERT_EQ(w.Current(), "wait");
  EXPECT_EQ(w.pages.wait.problem(), std::nullopt) << "looking for disks";

  // The deployment failed: its error, and Try Again deploys once more.
  w.controller.helperInstallationFinished(std::string("Missing program: /usr/bin/pkexec"));
  ASSERT_TRUE(w.pages.wait.problem());
  EXPECT_EQ(w.pages.wait.problem()->title, "The helper could not be installed");
  // rfind with position 0 can match only at the very start, so this checks that the text begins
  // with the error and the Try Again advice, whatever follows.
  EXPECT_EQ(w.pages.wait.problem()->text.rfind("Missing program: /usr/bin/pkexec\n\nTry Again", 0),
            0u)
      << w.pages.wait.problem()->text;
  // It says more than a helper that is not there.
  vxapp::HelperProblem absent{vxapp::HelperProblem::Kind::NotRunning, "/run/x.sock", "sudo", ""};
  // A failed deployment also leaves no helper running, so this report is to be expected after it.
  // It must not replace the deployment's error, which names the cause.
  w.controller.helperProblem(absent);
  EXPECT_EQ(w.pages.wait.problem()->title, "The helper could not be installed");
  w.pages.wait.retryClicked();
  EXPECT_EQ(deployments, 1);
  EXPECT_EQ(w.helper.lookedAgain, 0);
  EXPECT_EQ(w.pages.wait.problem(), std::nullopt) << "looking again";
  // A successful deployment ends the precedence of the earlier failure. The same "absent" problem
  // that was held back above is shown in the first row below.
  w.controller.helperInstallationFinished(std::nullopt);
  EXPECT_EQ(w.pages.wait.problem(), std::nullopt);

  // The helper cannot be reached: why, by the kind of failure.
  const struct {
    vxapp::HelperProblem problem;
    const char* title;
    const char* says;
  } cases[] = {
      {absent, "The helper is not running", "finds no helper service at /run/x.sock"},
      {{vxapp::HelperProblem::Kind::NotAllowed, "/run/x.sock", "wheel", "(ipc/send) invalid"},
       "Your account may not use the helper",
       "Only members of the group \xE2\x80\x9Cwheel\xE2\x80\x9D may change disks"},
      {{vxapp::HelperProblem::Kind::NotAnswering, "/run/x.sock", "sudo", "(ipc/rcv) timed out"},
       "The helper does not answer",
       "at /run/x.sock does not answer ((ipc/rcv) timed out)"},
  };
  for (const auto& c : cases) {
    // The problem is not cleared between rows, so each new kind also has to replace the one shown
    // before it.
    w.controller.helperProblem(c.problem);
    ASSERT_TRUE(w.pages.wait.problem());
    EXPECT_EQ(w.pages.wait.problem()->title, c.title);
    EXPECT_NE(w.pages.wait.problem()->text.find(c.says), std::string::npos)
        << w.pages.wait.problem()->text;
  }
  // Try Again looks for the helper at once.
  w.pages.wait.retryClicked();
  // The last problem was an unreachable helper, so the retry went to the client and the deployment
  // count stays at 1.
  EXPECT_EQ(w.helper.lookedAgain, 1);
  EXPECT_EQ(deployments, 1);
  // The helper answers: looking for disks again, then the disks.
  w.controller.helperProblem(std::nullopt);
  EXPECT_EQ(w.pages.wait.problem(), std::nullopt);
  w.helper.setDisks({PlainDisk(0)});
  w.controller.stateChanged(0);
  EXPECT_EQ(w.Current(), "edit");
}

// No disk to offer: each disk the daemon saw, and why it is not offered;
// a disk the daemon knows no name of is named by its number.
TEST(PagesController, TheNoDisksPageSaysWhyForEachDisk) {
  // Builds an entry as the daemon lists a disk it will not offer: no partition sizes, but a
  // "refusal" text that the page shows after the name and size.
  auto refused = [](int32_t number, const std::string& name, uint64_t size, const char* why) {
    DiskDictionary d;
    d["name"] = name;
    d["number"] = number;
    d["size"] = size;
    d["refusal"] = std::string(why);
    return d;
  };
  Wizard w;
  w.helper.setDisks({});
  // The refused disks are a list of their own. The offered list is empty but present, which is why
  // Continue leads to "nodisks" and not to "wait".
  w.helper.refusedList =
      std::make_shared<const Disks>(Disks{refused(0, "linux.img", 67108864, "no Mac partition"),
                                          refused(1, "", 500107862016ull, "no GPT partition table"),
                                          refused(2, "Unknown", 1073741824, "no partitions")});
  w.controller.setContentViewController(w.pages.welcome);
  w.pages.welcome.continueClicked();
  ASSERT_EQ(w.Current(), "nodisks");
  // An empty name and the name "Unknown" both count as no name. The number shown is one higher
  // than the disk's own, as that starts at 0: number 1 becomes "Disk 2".
  EXPECT_EQ(w.pages.noDisks.reasons(),
            (std::vector<std::string>{"linux.img (64 MiB): no Mac partition",
                                      "Disk 2 (465.76 GiB): no GPT partition table",
                                      "Disk 3 (1 GiB): no partitions"}));
  // A disk that is offered after a rescan leaves the page.
  w.helper.setDisks({PlainDisk(0)});
  w.controller.stateChanged(0);
  EXPECT_EQ(w.Current(), "edit");
}

// The result page restates the sizes after a redistribution, and says in
// what state a failed one left the disk: unchanged only where nothing was
// written, otherwise what the scan after it finds.
TEST(PagesController, TheResultSaysWhatTheDiskHolds) {
  // The two names left out are filled in by MakeDisk as "Macintosh HD" and "BOOTCAMP", which the
  // expected texts rely on.
  const DiskDictionary before = MakeDisk({0, "APPLE SSD", 500107862016ull, 300000000000ull,
                                          100000000000ull, 399000000000ull, 200000000000ull});
  DiskDictionary after = before;
  // One billion bytes away from the 250e9 asked for, so that measured sizes (233.76 and 231.9 GiB)
  // cannot be mistaken for the requested ones (232.83 GiB each).
  after["leftSize"] = uint64_t(251000000000ull);
  after["rightSize"] = uint64_t(249000000000ull);
  DiskDictionary pending = before;
  pending["pending"] = uint32_t(8);
  DiskDictionary refused;
  refused["number"] = int32_t(0);
  refused["refusal"] = std::string("no Mac partition");
  // The literal is closed right after \x9C because a hex escape takes in all hex digits that
  // follow, and the B of BOOTCAMP is one. Before "Macintosh" no break is needed, as M is not a hex
  // digit. Keep the breaks when rewording these texts.
  const std::string sizesNow =
      "The Mac partition \xE2\x80\x9CMacintosh HD\xE2\x80\x9D is now 233.76 GiB and the Windows "
      "partition \xE2\x80\x9C"
      "BOOTCAMP\xE2\x80\x9D 231.9 GiB.";
  const std::string asked =
      "The Mac partition \xE2\x80\x9CMacintosh HD\xE2\x80\x9D is now 232.83 GiB and the Windows "
      "partition \xE2\x80\x9C"
      "BOOTCAMP\xE2\x80\x9D 232.83 GiB.";
  // What the scan after the operation finds: kNone means it has not run yet, and kGone means it
  // ran but the disk is in neither list.
  enum Scan { kNone, kBefore, kAfter, kPending, kRefused, kGone };
  const struct {
    const char* name;
    int result;
    // A failure in stage 0 or 1 is before the move, so its text needs no scan, as the kNone row
    // shows. From stage 2 on the disk may have changed, and the text depends on what the scan
    // finds.
    int stage;
    Scan scan;
    const char* state;  // the text after the outcome; "" for none
  } cases[] = {
      {"success, before the scan: the sizes asked", 0, 3, kNone, nullptr},
      {"success, scanned: the sizes measured", 0, 3, kAfter, nullptr},
      {"cancelled in the checks", 0x10091, 1, kBefore,
       "The operation stopped before anything was written: the disk is unchanged."},
      {"cancelled in the Mac check", 0x10091, 0, kNone,
       "The operation stopped before anything was written: the disk is unchanged."},
      {"a check failed", 5, 0, kBefore, "The partitions were not moved or resized."},
      {"the move failed, not scanned yet", 5, 2, kNone,
       "Looking at the disk again to see how it is now\xE2\x80\xA6"},
      {"the move failed and was undone", 0x10091, 2, kBefore,
       "The partitions have their former sizes: the Mac partition \xE2\x80\x9CMacintosh "
       "HD\xE2\x80\x9D 279.4 GiB, the Windows partition \xE2\x80\x9C"
       "BOOTCAMP\xE2\x80\x9D "
       "186.26 GiB."},
      {"the move failed half-way", 5, 2, kAfter,
       "The partitions now measure: the Mac partition \xE2\x80\x9CMacintosh HD\xE2\x80\x9D "
       "233.76 GiB, the Windows partition \xE2\x80\x9C"
       "BOOTCAMP\xE2\x80\x9D 231.9 GiB."},
      {"the move was cut off", 5, 3, kPending,
       "The operation was cut off and is not finished yet: Vantry X goes on with it the next time "
       "it looks for disks. Start neither system from this disk before then."},
      {"the disk is refused now", 5, 2, kRefused,
       "Vantry X no longer offers this disk: no Mac partition."},
      {"the disk is gone", 5, 2, kGone, "Vantry X does not find the disk any more."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wizard w;
    w.helper.setDisks({before});
    w.controller.setContentViewController(w.pages.welcome);
    w.pages.welcome.continueClicked();
    // The two sides hold 500e9 bytes together, so asking 250e9 for the Mac leaves 250e9 for
    // Windows: 232.83 GiB on both sides of the "asked" text.
    w.pages.edit.redistributeViewController().setLeftSize(250000000000.0);
    w.pages.edit.continueClicked();
    // Confirming is what records the request with the sizes before and after. The result page
    // needs it to restate sizes, so this step cannot be left out.
    w.pages.edit.continueRedistribute();
    w.controller.operationFinishedWithResult(c.result, c.result ? "Aborted by user" : "", c.stage);
    // Both lists stay empty for kGone, which makes the disk vanish from the scan.
    Disks offered, refusedDisks;
    if (c.scan == kBefore) offered = {before};
    if (c.scan == kAfter) offered = {after};
    if (c.scan == kPending) offered = {pending};
    if (c.scan == kRefused) refusedDisks = {refused};
    if (c.scan != kNone) {
      w.helper.setDisks(offered);
      w.helper.refusedList = std::make_shared<const Disks>(refusedDisks);
      // Lists first, then the reports: state 0 is when the result page's text is brought up to
      // date, while the page itself stays current.
      w.controller.stateChanged(1);
      w.controller.stateChanged(0);
    }
    EXPECT_EQ(w.Current(), "result");
    const std::string text = w.pages.result.resultText();
    // An empty line parts the outcome from the state of the disk. Line breaks in an error are
    // turned into spaces, so the first empty line found is this one.
    const size_t gap = text.find("\n\n");
    ASSERT_NE(gap, std::string::npos) << text;
    const std::string state = text.substr(gap + 2);
    // The success rows hold a null state, which must not be compared with a string, so their text
    // is chosen here: measured sizes once a scan has come, the requested ones until then.
    if (c.result == 0)
      EXPECT_EQ(state, c.scan == kAfter ? sizesNow : asked);
    else
      EXPECT_EQ(state, c.state);
  }
  // A layout repair restates nothing.
  Wizard w;
  w.helper.setDisks({MakeDisk({2, "Broken", 256060514304ull, 0, 0, 0, 0, true, false})});
  w.controller.setContentViewController(w.pages.welcome);
  w.pages.welcome.continueClicked();
  w.pages.edit.continueClicked();
  // This repair asked for no new sizes, so neither the result nor the scan report after it may add
  // a second paragraph.
  w.controller.operationFinishedWithResult(0, "", -1);
  w.controller.stateChanged(0);
  EXPECT_EQ(w.pages.result.resultText(), "Done: the disk was changed successfully.");
}

}  // namespace
