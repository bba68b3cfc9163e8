// SPDX-License-Identifier: GPL-2.0-or-later
// The application's log bundle, for support: once the user confirms, a
// worker makes a fresh folder in the temporary folder, asks the daemon for
// its own bundle and copies it in, runs the collector's default tasks, and
// zips the folder; the zip is then shown and the dialog closed. The folder
// and the zip (0600) lie in a folder of their own that only the user may
// enter: <temporary folder>/vantx_<time>/vantx_<time>.zip.
//
// The daemon's answer is awaited for a bounded time: a daemon that is not
// there, or that could not make its bundle, leaves the application's part
// alone in the zip instead of keeping the dialog open for ever. Only a
// folder the daemon made (a "vq-helper_" folder directly in the temporary
// folder) is copied, never through a link.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/client/helperclient.h"
#include "compat/dispatch/serialqueue.h"
#include "helper/paths/platformpaths.h"

namespace vxapp {

struct AppLogBundleOptions {
  vxpaths::PlatformPaths paths;
  // How long the daemon's bundle is awaited, and how often the worker looks.
  std::chrono::milliseconds daemonWait{std::chrono::minutes(5)};
  std::chrono::milliseconds poll{1000};
  // On the main thread when the zip is made: show it, close the dialog.
  std::function<void(const std::string& zip)> reveal;
  std::function<void()> closeSheet;
};

class AppLogBundle {
 public:
  AppLogBundle(MainLoop& main, HelperClient& client, AppLogBundleOptions options);
  ~AppLogBundle();
  AppLogBundle(const AppLogBundle&) = delete;
  AppLogBundle& operator=(const AppLogBundle&) = delete;

  // The user asked to save logs: the dialog opens, nothing runs yet.
  void saveLogFiles();
  // The user confirmed: a bundle is made in the background.
  void saveLogFilesContinue();
  // A bundle is being made.
  bool savingLogs() const { return savingLogs_; }

 private:
  struct Run;
  void Worker();

  MainLoop& main_;
  HelperClient& client_;
  AppLogBundleOptions options_;
  std::atomic<bool> savingLogs_{false};
  std::atomic<bool> stopping_{false};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  vxdispatch::SerialQueue worker_{"org.vantryx.vantryx.logbundle"};
};

// Copies the daemon's bundle folder into folder under its own name, when
// it is one the daemon made: a "vq-helper_" folder directly inside the
// temporary folder of paths, itself no link. Links inside are left out.
// False when the path is none of the daemon's.
bool CopyDaemonBundle(const std::string& path, const std::string& folder,
                      const vxpaths::PlatformPaths& paths);

}  // namespace vxapp
