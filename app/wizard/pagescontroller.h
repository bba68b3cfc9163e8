// SPDX-License-Identifier: GPL-2.0-or-later
// The page controller decides which page fills the window. It follows the
// daemon's state as the helper client reports it (it is the client's
// delegate): the welcome page at launch, the wait page while the daemon
// scans or cannot be reached, the edit page with the disks it offers (or
// the no-disks page), the progress page while an operation runs and the
// result page when it ends, where the wizard stays. It asks the daemon's
// critical questions, asks once per run whether disks whose Mac side is a
// CoreStorage volume may be offered, and keeps the one sheet that may be
// open over the window.
//
// Everything runs on the main thread.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "app/client/helperclient.h"
#include "app/wizard/editpageviewcontroller.h"
#include "app/wizard/page.h"
#include "app/wizard/pagesview.h"
#include "app/wizard/progressviewcontroller.h"
#include "app/wizard/resultviewcontroller.h"
#include "app/wizard/simplepages.h"
#include "app/wizard/supportdescription.h"
#include "app/wizard/userdefaults.h"
#include "app/wizard/wizardhelper.h"

namespace vxapp {

// The wizard's pages, one of each, owned together.
struct WizardPages {
  explicit WizardPages(WizardHelper& helper) : edit(helper) {}
  WelcomeViewController welcome;
  WaitViewController wait;
  NoDisksViewController noDisks;
  EditPageViewController edit;
  ProgressViewController progress;
  ResultViewController result;
};

class PagesController : public HelperClientDelegate, public SheetHost {
 public:
  PagesController(WizardHelper& helper, WizardPages& pages, PagesView& view,
                  UserDefaults& defaults);
  ~PagesController() override;

  // The controller of the running application.
  static PagesController* sharedInstance();

  // Records the shared instance and brings the window to the front.
  void awakeFromNib();
  // The application finished launching: the welcome page.
  void applicationDidFinishLaunching();
  // The helper's deployment ended; an error is shown over the window.
  void helperInstallationFinished(const std::optional<std::string>& error);

  void setContentViewController(Page& page);
  Page* currentPage() const { return currentPage_; }

  void goToEditPage();
  void showDisks();
  // The CoreStorage sheet's Continue, with its check box.
  void coreStorageContinue(bool checkBoxOn);
  void openManual();

  // HelperClientDelegate.
  void stateChanged(int state) override;
  void progressChanged(int stage) override;
  void progressPercentChanged(int stage, int percent) override;
  void operationFinishedWithResult(int result, const std::string& errorDescription,
                                   int stage) override;
  void helperProblem(const std::optional<HelperProblem>& problem) override;

  void critAnsAlertDidEnd(int returnCode);

  // SheetHost.
  void beginSheet(SheetId sheet) override;
  void endSheet(std::optional<SheetId> sheet) override;
  void closeModalWindow() override;
  std::optional<SheetId> currentSheet() const { return currentSheet_; }

  SupportDescription coreStorageSupportDescription() const;

  bool firstTimeEdit() const { return firstTimeEdit_; }
  bool enableCoreStorage() const { return enableCoreStorage_; }

  // Heard once, when the user leaves the welcome page for the first time:
  // from then on the helper's deployment may ask for administrator rights.
  void addDidAllowInteractionObserver(std::function<void()> observer);
  // Heard when the user asks to install the helper again after its
  // deployment failed.
  void addRetryDeploymentObserver(std::function<void()> observer);

  // The wait page's Try Again: the deployment again when it failed, else
  // the helper looked for at once.
  void retry();

 private:
  void showCritAnsAlert();

  WizardHelper& helper_;
  WizardPages& pages_;
  PagesView& view_;
  UserDefaults& defaults_;
  Page* currentPage_ = nullptr;
  std::optional<SheetId> currentSheet_;
  bool firstTimeEdit_ = false;
  bool enableCoreStorage_ = false;
  // The CoreStorage question was decided in this run; never cleared.
  bool coreStorageDecided_ = false;
  std::vector<std::function<void()>> didAllowInteraction_;
  std::vector<std::function<void()>> retryDeployment_;
  // The helper's deployment failed with this error: the wait page shows it
  // until the user tries again.
  std::optional<std::string> deploymentError_;
};

}  // namespace vxapp
