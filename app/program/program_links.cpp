// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/program/program_links.h"

#include <unistd.h>
#include <climits>
#include <cstdlib>

#include "app/deploy/helperdeployer.h"
#include "app/logbundle/applogbundle.h"
#include "helper/paths/platformpaths.h"

namespace vxapp {

namespace {

// The log bundle behind the delegate's sheet: the sheet is the window's,
// so the bundle only reports the zip it made.
class LinkedLogBundle : public LogBundleMaker {
 public:
  LinkedLogBundle(HelperClient& client, MainLoop& main) : bundle_(main, client, Options()) {}

  void start(std::function<void(const std::string& zipPath)> done) override {
    done_ = std::move(done);
    bundle_.saveLogFilesContinue();
  }

 private:
  AppLogBundleOptions Options() {
    AppLogBundleOptions options;
    options.paths = vxpaths::PlatformPaths::FromEnvironment();
    options.reveal = [this](const std::string& zip) {
      if (done_) done_(zip);
    };
    options.closeSheet = [] {};
    return options;
  }

  std::function<void(const std::string&)> done_;
  AppLogBundle bundle_;
};

bool IsInstalledApplication(const vxpaths::PlatformPaths& paths) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  char* installed = realpath(paths.AppProgram().c_str(), nullptr);
  if (!installed) return false;
  const bool same = std::string(installed) == self;
  std::free(installed);
  return same;
}

}  // namespace

std::shared_ptr<LogBundleMaker> MakeAppLogBundle(HelperClient& client, MainLoop& main) {
  return std::make_shared<LinkedLogBundle>(client, main);
}

std::shared_ptr<void> StartHelperDeployment(
    PagesController& controller, MainLoop& main,
    const std::function<void(const std::optional<std::string>& error)>& finished) {
  DeployerOptions options;
  options.paths = vxpaths::PlatformPaths::FromEnvironment();
  if (!IsInstalledApplication(options.paths)) {
    finished(std::nullopt);
    return nullptr;
  }
  options.privileged = geteuid() == 0;
  auto deployer = std::make_shared<VQHelperDeployer>(
      main, options, [finished](const std::optional<DeployError>& error) {
        if (error) return finished(error->description);
        finished(std::nullopt);
      });
  std::weak_ptr<VQHelperDeployer> weak = deployer;
  controller.addDidAllowInteractionObserver([weak] {
    if (auto d = weak.lock()) d->didAllowedInteraction();
  });
  // Try Again after a failed run: one more run, consent already given.
  controller.addRetryDeploymentObserver([weak] {
    if (auto d = weak.lock()) d->didAllowedInteraction();
  });
  deployer->applicationDidFinishLaunching();
  return deployer;
}

}  // namespace vxapp
