// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/pagescontroller.h"

#include <algorithm>

#include "app/client/applog.h"
#include "app/wizard/localization.h"
#include "app/wizard/textformat.h"

namespace vxapp {

namespace {

// Decides which page and which sheet the window shows, from the helper's reports and the user's
// presses. Page changes go through setContentViewController, which ends an open sheet first;
// sheets go through beginSheet and endSheet, which keep track of the one that is open. An idle
// helper leads from the wait page to showDisks, which picks the edit page or the page without
// disks; an operation leads to the progress page and its end to the result page. This pointer is
// null until awakeFromNib and again once that controller is destroyed.
PagesController* g_sharedPagesController = nullptr;

// The daemon's states as the helper client reports them.
enum : int { kIdle = 0, kBusy = 1, kOperation = 2, kQuestion = 4 };

// The answers to the critical question, as the daemon takes them.
enum : int { kAnswerCancel = 0, kAnswerForceUnmount = 1, kAnswerRetry = 2 };

// What the wait page says of a helper it cannot reach.
WaitProblem WaitProblemOf(const HelperProblem& problem) {
  switch (problem.kind) {
    case HelperProblem::Kind::NotRunning:
      return {Localized("wait.not_running.title"),
              FormatWithObjects(Localized("wait.not_running.text"), {problem.service})};
    case HelperProblem::Kind::NotAllowed:
      return {Localized("wait.not_allowed.title"),
              FormatWithObjects(Localized("wait.not_allowed.text"), {problem.adminGroup})};
    // Leaves the switch for the return below it, so every path gives a text.
    case HelperProblem::Kind::NotAnswering:
      break;
  }
  return {
      Localized("wait.not_answering.title"),
      FormatWithObjects(Localized("wait.not_answering.text"), {problem.service, problem.detail})};
}

}  // namespace

PagesController::PagesController(WizardHelper& helper, WizardPages& pages, PagesView& view,
                                 UserDefaults& defaults)
    : helper_(helper), pages_(pages), view_(view), defaults_(defaults) {
  // The callbacks hold a bare this, so the pages must not call them once the controller is gone.
  pages_.welcome.goToEditPage = [this] { goToEditPage(); };
  pages_.wait.retry = [this] { retry(); };
  pages_.edit.setSheetHost(this);
}

PagesController::~PagesController() {
  // Another controller may have registered itself since; its pointer is left alone.
  if (g_sharedPagesController == this) g_sharedPagesController = nullptr;
}

PagesController* PagesController::sharedInstance() { return g_sharedPagesController; }

void PagesController::awakeFromNib() {
  g_sharedPagesController = this;
  view_.bringToFront();
}

void PagesController::applicationDidFinishLaunching() { setContentViewController(pages_.welcome); }

void PagesController::helperInstallationFinished(const std::optional<std::string>& error) {
  // While an error is kept here, helperProblem changes nothing and retry() installs again instead
  // of looking again. A success clears it.
  deploymentError_ = error;
  if (!error) {
    pages_.wait.setProblem(std::nullopt);
    return;
  }
  view_.presentError(*error);
  // Without the helper the wizard waits for good: the page says why, and
  // offers to install it again.
  pages_.wait.setProblem(WaitProblem{Localized("error.title"),
                                     FormatWithObjects(Localized("wait.deploy_failed"), {*error})});
}

void PagesController::addDidAllowInteractionObserver(std::function<void()> observer) {
  didAllowInteraction_.push_back(std::move(observer));
}

void PagesController::addRetryDeploymentObserver(std::function<void()> observer) {
  retryDeployment_.push_back(std::move(observer));
}

void PagesController::helperProblem(const std::optional<HelperProblem>& problem) {
  // A failed deployment explains more than a helper that is not there.
  if (deploymentError_) return;
  pages_.wait.setProblem(problem ? std::optional<WaitProblem>(WaitProblemOf(*problem))
                                 : std::nullopt);
}

void PagesController::retry() {
  AppLog("try again");
  if (deploymentError_) {
    // Cleared before the observers run, so that reports from helperProblem reach the wait page
    // again and a new failure starts afresh.
    deploymentError_.reset();
    pages_.wait.setProblem(std::nullopt);
    for (const auto& observer : retryDeployment_) observer();
    return;
  }
  helper_.lookAgain();
}

void PagesController::setContentViewController(Page& page) {
  // Showing the current page again does nothing: a sheet over it stays open and willBecomeActive
  // is not repeated.
  if (currentPage_ == &page) return;
  endSheet(std::nullopt);
  page.willBecomeActive();
  currentPage_ = &page;
  AppLog("page: %s", page.name());
  view_.showPage(page);
}

void PagesController::goToEditPage() {
  const int state = helper_.state();
  // The observers run once in the controller's life, at the first call. The flag is set before the
  // loop, so an observer that leads back here does not start them a second time.
  if (!firstTimeEdit_) {
    firstTimeEdit_ = true;
    for (const auto& observer : didAllowInteraction_) observer();
  }
  if (state == kBusy)
    setContentViewController(pages_.wait);
  else
    showDisks();
}

// Expects a helper that has finished looking for disks. Filters the CoreStorage disks by the
// user's choice, then shows what is left, or the refused disks when nothing is left.
void PagesController::showDisks() {
  const std::shared_ptr<const Disks> all = helper_.disks();
  // A copy, as the filter below erases from it; the helper's own list is const and shared.
  Disks use = all ? *all : Disks{};
  const bool anyCoreStorage = std::any_of(
      use.begin(), use.end(), [](const DiskDictionary& d) { return DiskFlag(d, "coreStorage"); });
  if (anyCoreStorage) {
    // The stored setting is read once, the first time such a disk turns up. Later calls go by
    // enableCoreStorage_, which the sheet may have set.
    if (!coreStorageDecided_) {
      coreStorageDecided_ = true;
      const std::optional<bool> allowed = defaults_.enableCoreStorage();
      // Only a stored "no" brings up the sheet. With no stored value the disks are offered, just
      // as with a stored "yes".
      if (allowed && !*allowed) {
        // The page comes before the sheet because a change of page ends the open sheet.
        setContentViewController(pages_.wait);
        beginSheet(SheetId::CoreStorageUsage);
        return;
      }
      enableCoreStorage_ = true;
    }
    if (!enableCoreStorage_)
      use.erase(std::remove_if(use.begin(), use.end(),
                               [](const DiskDictionary& d) { return DiskFlag(d, "coreStorage"); }),
                use.end());
  }
  if (!use.empty()) {
    pages_.edit.setDisks(use);
    setContentViewController(pages_.edit);
  } else {
    const std::shared_ptr<const Disks> refused = helper_.refusedDisks();
    pages_.noDisks.setRefusedDisks(refused ? *refused : Disks{});
    setContentViewController(pages_.noDisks);
  }
}

// Only a "yes" is stored. A "no" holds for this controller alone: coreStorageDecided_ is already
// set, so goToEditPage leads to a list without these disks and not back to the sheet.
void PagesController::coreStorageContinue(bool checkBoxOn) {
  enableCoreStorage_ = checkBoxOn;
  if (checkBoxOn) defaults_.setEnableCoreStorage(true);
  goToEditPage();
}

void PagesController::openManual() { view_.openManual(); }

void PagesController::stateChanged(int state) {
  AppLog("new state: %d", state);
  switch (state) {
    case kIdle:
      // The edit page is not refreshed here, so the user's disk and size stay as they are.
      // showDisks never leads to the result page, so the test below holds only if that page was
      // already showing.
      if (currentPage_ == &pages_.wait || currentPage_ == &pages_.noDisks) showDisks();
      // The result page stays, and says what the disk holds now.
      if (currentPage_ == &pages_.result) {
        const std::shared_ptr<const Disks> offered = helper_.disks(),
                                           refused = helper_.refusedDisks();
        pages_.result.setDisksNow(offered ? *offered : Disks{}, refused ? *refused : Disks{});
      }
      break;
    case kBusy:
      // The welcome, progress and result pages stay while the helper is busy.
      if (currentPage_ == &pages_.edit || currentPage_ == &pages_.noDisks)
        setContentViewController(pages_.wait);
      break;
    case kOperation:
      pages_.progress.setProgressState(helper_.progressState());
      setContentViewController(pages_.progress);
      break;
    case kQuestion:
      showCritAnsAlert();
      break;
    default:
      break;
  }
}

// The order of the buttons carries meaning: critAnsAlertDidEnd reads the first as retry and the
// second as force.
void PagesController::showCritAnsAlert() {
  AlertText alert;
  alert.message = FormatWithObjects(Localized("critans.message"), {helper_.critAnsVolume()});
  alert.informative = Localized("critans.info");
  alert.buttons = {Localized("retry_button"), Localized("force_unmount_button"),
                   Localized("cancel_button")};
  view_.runAlert(alert, [this](int returnCode) { critAnsAlertDidEnd(returnCode); });
}

void PagesController::critAnsAlertDidEnd(int returnCode) {
  // Cancel is the answer for every code but the first two buttons: the first sends 2, the second
  // 1, and the third or an unknown code 0.
  int answer = kAnswerCancel;
  if (returnCode == kAlertFirstButtonReturn)
    answer = kAnswerRetry;
  else if (returnCode == kAlertSecondButtonReturn)
    answer = kAnswerForceUnmount;
  AppLog("critical question answered %d", answer);
  helper_.answerCritAns(answer);
}

void PagesController::progressChanged(int stage) {
  // A stage report may come while another page is showing; it brings up the progress page itself.
  if (currentPage_ != &pages_.progress) setContentViewController(pages_.progress);
  pages_.progress.setProgressState(stage);
  AppLog("PC: progr=%d", stage);
}

void PagesController::progressPercentChanged(int stage, int percent) {
  // Unlike a stage, a percentage does not change the page, so a late one cannot pull the user away
  // from the result.
  if (currentPage_ != &pages_.progress) return;
  pages_.progress.setProgressPercent(percent);
  AppLog("PC: perc=%d at %d", percent, stage);
}

void PagesController::operationFinishedWithResult(int result, const std::string& errorDescription,
                                                  int stage) {
  if (currentPage_ != &pages_.result) setContentViewController(pages_.result);
  // Empty after a layout repair, since the edit page clears it when it starts one.
  pages_.result.setRequest(pages_.edit.lastRequest());
  pages_.result.setResult(result, errorDescription, stage);
  AppLog("result 0x%08x at stage %d: %s", static_cast<unsigned>(result), stage,
         pages_.result.resultText().c_str());
}

void PagesController::beginSheet(SheetId sheet) {
  // At most one sheet is open, so the view hears the end of the old one before the new one begins.
  endSheet(std::nullopt);
  view_.beginSheet(sheet);
  currentSheet_ = sheet;
}

void PagesController::endSheet(std::optional<SheetId> sheet) {
  // Does nothing when no sheet is open or another one is: asked to end LogSaver while
  // RedistributeWarning is open, it leaves the warning alone.
  if (!currentSheet_ || (sheet && *sheet != *currentSheet_)) return;
  const SheetId open = *currentSheet_;
  // Forgotten before the view is told, so a call back into endSheet finds nothing open and does
  // not end the sheet twice. The copy above keeps the id for the view.
  currentSheet_.reset();
  view_.endSheet(open);
}

void PagesController::closeModalWindow() { endSheet(std::nullopt); }

SupportDescription PagesController::coreStorageSupportDescription() const {
  return CoreStorageSupportDescription();
}

}  // namespace vxapp
