// SPDX-License-Identifier: GPL-2.0-or-later
// The helper's deployment: at launch, and again when the user has left
// the welcome page, a run checks that the installed daemon is the one this
// application ships. When it is not, and once an administrator's consent
// may be asked for, the run has the installer put in place as a service
// (through pkexec, or directly when the application runs as root) and asks
// it to install the daemon from the application's own folder. Every run
// ends with the finished handler on the main thread: no error, and the
// helper client starts its heartbeat; an error, and the window shows it.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/client/mainloop.h"
#include "app/deploy/gencomps.h"
#include "compat/dispatch/serialqueue.h"
#include "helper/paths/platformpaths.h"

namespace vxapp {

// An error a run ends with.
struct DeployError {
  std::string domain;
  int32_t code = 0;
  std::string description;
  bool operator==(const DeployError&) const = default;
};

// The deployment's own errors: this domain, code 1, and one of the texts.
inline constexpr char kDeployErrorDomain[] = "VQHD";
inline constexpr char kBadHelper[] = "Bad helper";
inline constexpr char kBadInstaller[] = "Bad installer";
inline constexpr char kAuthorizationError[] = "Authorization error";
inline constexpr char kFailedToInstallHelper[] = "Failed to install helper";
// Followed by ": " and the program's path: pkexec or the installer is not
// there to be run.
inline constexpr char kMissingProgram[] = "Missing program";

struct DeployerOptions {
  vxpaths::PlatformPaths paths;
  // The components to check; empty: those this build ships.
  std::vector<HelperComponent> components;
  // Root puts the installer in place itself; anyone else through pkexec.
  bool privileged = false;
};

class VQHelperDeployer {
 public:
  using Finished = std::function<void(const std::optional<DeployError>&)>;

  VQHelperDeployer(MainLoop& main, DeployerOptions options, Finished finished);
  ~VQHelperDeployer();
  VQHelperDeployer(const VQHelperDeployer&) = delete;
  VQHelperDeployer& operator=(const VQHelperDeployer&) = delete;

  // The application has launched: a run starts in the background.
  void applicationDidFinishLaunching();
  // The user has left the welcome page: consent may be asked for; a run
  // starts unless one found the daemon in place already.
  void didAllowedInteraction();

  bool interactionAllowed() const { return interactionAllowed_; }
  // A run ended with every component in place (read on the main thread).
  bool installedHelper() const { return installedHelper_; }

  // The steps of a run, on the run's thread.
  void startDeploy();
  bool checkHelper();
  bool checkInstaller();
  std::optional<DeployError> deployInstaller();
  std::optional<DeployError> installHelper();

 private:
  // Reaches the installer and runs block with its socket; false when no
  // installer answers or the block's call failed.
  bool _installerAction(const std::function<int32_t(const std::string& socket)>& block);
  void EndRun(const std::optional<DeployError>& error);

  MainLoop& main_;
  DeployerOptions options_;
  Finished finished_;
  std::atomic<bool> interactionAllowed_{false};
  std::atomic<bool> installedHelper_{false};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  // Runs one after the other: a run at launch and one when the user left
  // the welcome page never install at the same time.
  vxdispatch::SerialQueue runs_{"org.vantryx.vantryx.deploy"};
};

// The command that puts the installer in place: the shipped installer's
// "bless", through pkexec unless privileged, with the root when it is not
// the machine's own.
std::vector<std::string> BlessCommand(const vxpaths::PlatformPaths& paths, bool privileged);

}  // namespace vxapp
