// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/appdelegate.h"

#include "app/client/applog.h"

namespace vxapp {

AppDelegate::AppDelegate(MainLoop& main, SheetHost& sheets, std::shared_ptr<LogBundleMaker> bundle)
    : main_(main), sheets_(sheets), bundle_(std::move(bundle)) {}

AppDelegate::~AppDelegate() { *alive_ = false; }

void AppDelegate::setSavingLogs(bool saving) {
  savingLogs_ = saving;
  changed.notify("savingLogs");
}

void AppDelegate::saveLogFiles() {
  if (!bundle_) return;
  setSavingLogs(false);
  sheets_.beginSheet(SheetId::LogSaver);
}

void AppDelegate::saveLogFilesContinue() {
  // Continue is off while a bundle is made; a second press is not a
  // second bundle.
  if (!bundle_ || savingLogs_) return;
  setSavingLogs(true);
  AppLog("saving logs");
  std::weak_ptr<bool> alive = alive_;
  // The bundle reports from its worker, maybe after this delegate has gone:
  // the report reaches only the main loop, which outlives the delegate, and
  // the delegate itself only on the main thread and while it is alive.
  MainLoop& main = main_;
  bundle_->start([this, &main, alive](const std::string& zipPath) {
    main.Post([this, alive, zipPath] {
      const auto token = alive.lock();
      if (token && *token) bundleDone(zipPath);
    });
  });
}

void AppDelegate::bundleDone(const std::string& zipPath) {
  AppLog("logs saved to %s", zipPath.c_str());
  if (revealInFileManager) revealInFileManager(zipPath);
  setSavingLogs(false);
  sheets_.closeModalWindow();
}

}  // namespace vxapp
