// SPDX-License-Identifier: GPL-2.0-or-later
// The application delegate's log actions: "Save logs…" opens the log sheet;
// its Continue starts one log bundle in the background; when the bundle's
// zip file exists it is shown in the file manager and the sheet closes.
// `savingLogs` (heard through `changed`) is false while the sheet asks and
// true from the confirmation until the zip file is shown; a bundle that
// fails leaves the sheet open with it true.
//
// The bundle itself (the application's and the daemon's diagnostic
// material gathered into one zip file) is made behind LogBundleMaker.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/client/mainloop.h"
#include "app/wizard/observers.h"
#include "app/wizard/page.h"

namespace vxapp {

class LogBundleMaker {
 public:
  virtual ~LogBundleMaker() = default;
  // Makes one bundle away from the main thread. done gets the zip file's
  // path, from any thread, once the file exists; a bundle that fails never
  // calls it.
  virtual void start(std::function<void(const std::string& zipPath)> done) = 0;
};

class AppDelegate {
 public:
  // bundle may be null: no bundle can be made, and the log action is off.
  AppDelegate(MainLoop& main, SheetHost& sheets, std::shared_ptr<LogBundleMaker> bundle);
  ~AppDelegate();

  bool canSaveLogs() const { return bundle_ != nullptr; }
  bool savingLogs() const { return savingLogs_; }

  // "Save logs…".
  void saveLogFiles();
  // The log sheet's Continue.
  void saveLogFilesContinue();

  // Shows a file in the file manager (set by the window).
  std::function<void(const std::string& path)> revealInFileManager;
  // Hears "savingLogs".
  Observers changed;

 private:
  void setSavingLogs(bool saving);
  void bundleDone(const std::string& zipPath);

  MainLoop& main_;
  SheetHost& sheets_;
  std::shared_ptr<LogBundleMaker> bundle_;
  bool savingLogs_ = false;
  // Reports of a bundle that end after the delegate are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vxapp
