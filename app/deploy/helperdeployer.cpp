// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/deploy/helperdeployer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/client/applog.h"
#include "compat/ipc/service.h"
#include "installer/protocol/installermessages.h"

// Puts the helper in place by checking, repairing and checking again. startDeploy compares the
// installed files with their digests, asks the installer over its socket to copy them when they
// differ, and first runs the installer program with "bless" when no usable installer answers. Runs
// start through runs_, at launch and again once interaction is allowed. EndRun passes a result to
// the main loop, where installedHelper_ is set and finished_ is called.
extern char** environ;

namespace vxapp {

namespace {

DeployError Own(const char* text) { return DeployError{kDeployErrorDomain, 1, text}; }

// pkexec's own exit statuses: the user dismissed the dialog, or may not
// (127 is also what it answers when the program it was to run is
// missing, which is told apart by looking).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// A regular file this user may run.
bool Runnable(const std::string& path) {
  // The file type is tested as well because a directory that may be searched also passes X_OK.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

DeployError MissingProgram(const std::string& path) {
  return DeployError{kDeployErrorDomain, 1, std::string(kMissingProgram) + ": " + path};
}

// A failed pipe or spawn leaves the defaults, so status -1 means a signal only when started is
// true.
struct Ran {
  bool started = false;
  int status = -1;        // exit status, -1 when a signal ended it
  std::string lastError;  // the last line it wrote on standard error
};

// Runs argv, passing its standard error through and keeping the last line.
Ran RunPassingErrors(const std::vector<std::string>& argv) {
  Ran ran;
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made as descriptor 2 does not
  // inherit the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return ran;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which must stay unchanged until the spawn returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn does not search PATH, so args[0] must be a usable path. It returns the error
  // number instead of setting errno.
  const int rc = ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    AppLog("run %s: %s", args[0], std::strerror(rc));
    return ran;
  }
  ran.started = true;
  std::string pending;
  char buffer[4096];
  // End of file comes only when every write end is closed, which is why the parent has already
  // closed its own. Reading before waitpid also keeps a child with much output from blocking on a
  // full pipe.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    (void)!::write(2, buffer, static_cast<size_t>(n));
    pending.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  while (!pending.empty() && pending.back() == '\n') pending.pop_back();
  // With "a\nb" left after trimming, the last newline is at 1 and the result is "b"; without a
  // newline the whole text is kept.
  ran.lastError =
      pending.substr(pending.rfind('\n') == std::string::npos ? 0 : pending.rfind('\n') + 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// The installer says its error as "DOMAIN CODE: description".
DeployError BlessError(const std::string& line) {
  // For "dom 5: text" the space is at 3 and the colon at 5, giving domain "dom", code 5 and
  // description "text". The number must end exactly at the colon, so "dom 5x: text" falls through
  // to kBadInstaller.
  const size_t space = line.find(' '), colon = line.find(": ");
  if (space != std::string::npos && colon != std::string::npos && space < colon) {
    char* end = nullptr;
    const long code = std::strtol(line.c_str() + space + 1, &end, 10);
    if (end == line.c_str() + colon)
      return DeployError{line.substr(0, space), static_cast<int32_t>(code), line.substr(colon + 2)};
  }
  return Own(kBadInstaller);
}

}  // namespace

// The first element is the program to spawn: pkexec, or the installer itself when already
// privileged. Unprivileged with another root, the order is pkexec, installer, --root, the root,
// bless.
std::vector<std::string> BlessCommand(const vxpaths::PlatformPaths& paths, bool privileged) {
  std::vector<std::string> argv;
  if (!privileged) argv.push_back(paths.Pkexec());
  argv.push_back(paths.AppInstaller());
  if (!paths.IsSystemRoot()) {
    argv.push_back("--root");
    argv.push_back(paths.Root());
  }
  argv.push_back("bless");
  return argv;
}

VQHelperDeployer::VQHelperDeployer(MainLoop& main, DeployerOptions options, Finished finished)
    : main_(main), options_(std::move(options)), finished_(std::move(finished)) {
  if (options_.components.empty()) options_.components = helper_components(options_.paths);
}

// Results already posted to the main loop test this flag before they touch the object.
VQHelperDeployer::~VQHelperDeployer() { alive_->store(false); }

void VQHelperDeployer::applicationDidFinishLaunching() {
  runs_.Async([this] { startDeploy(); });
}

void VQHelperDeployer::didAllowedInteraction() {
  AppLog("did allowed interaction");
  // Set before the new run is started, so that run can get past the consent check.
  interactionAllowed_ = true;
  if (!installedHelper_) runs_.Async([this] { startDeploy(); });
}

void VQHelperDeployer::EndRun(const std::optional<DeployError>& error) {
  // Held weakly, so a closure that outlives the deployer finds the token expired or false and
  // returns before using any member.
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  main_.Post([this, alive, error] {
    const auto token = alive.lock();
    if (!token || !token->load()) return;
    if (!error) installedHelper_ = true;
    if (finished_) finished_(error);
  });
}

void VQHelperDeployer::startDeploy() {
  // One flag serves both repairs. A first run may go: helper no, installer no, bless, installer
  // yes, install, helper yes. Any check that still fails after the repair meant to cure it ends
  // the run, so neither repair is repeated.
  bool attempted = false;
  for (;;) {
    const bool helperOk = checkHelper();
    AppLog("check_helper: %s", helperOk ? "yes" : "no");
    if (helperOk) return EndRun(std::nullopt);
    if (attempted) return EndRun(Own(kBadHelper));
    // Until the installer answers: put it in place once.
    for (;;) {
      const bool installerOk = checkInstaller();
      AppLog("check_installer: %s", installerOk ? "yes" : "no");
      if (installerOk) break;
      if (attempted) return EndRun(Own(kBadInstaller));
      // Without consent the run stops here without EndRun, so finished_ hears nothing of it.
      AppLog("deploy installer");
      // Consent may not be asked for yet: the run that starts when the
      // user leaves the welcome page goes on from here.
      if (!interactionAllowed_) return;
      const std::optional<DeployError> e = deployInstaller();
      attempted = true;
      if (e) return EndRun(e);
    }
    AppLog("install helper");
    const std::optional<DeployError> e = installHelper();
    attempted = true;
    if (e) return EndRun(e);
  }
}

bool VQHelperDeployer::checkHelper() { return gencomps_check(options_.components) == 0; }

// The block runs only when the look-up succeeds. False covers both an absent installer and a
// nonzero result from the block; only the log tells them apart.
bool VQHelperDeployer::_installerAction(
    const std::function<int32_t(const std::string& socket)>& block) {
  std::string names;
  for (const HelperComponent& c : options_.components)
    names += (names.empty() ? "" : ", ") + c.name;
  AppLog("install components: (%s)", names.c_str());
  const std::string socket = options_.paths.InstallerSocket();
  const bool got = vxipc::LookUp(socket) == IPC_SUCCESS;
  AppLog("got installer: %s", got ? "yes" : "no");
  if (!got) return false;
  const int32_t rc = block(socket);
  if (rc != 0) {
    AppLog("exc: %s", IpcErrorString(rc));
    return false;
  }
  return true;
}

bool VQHelperDeployer::checkInstaller() {
  int32_t version = 0;
  if (!_installerAction([&](const std::string& socket) {
        return vxinstall::installer_version(socket, &version);
      }))
    return false;
  // Version 1 is refused and 2 accepted. A refusal leads startDeploy to bless, just as no answer
  // does.
  if (version > 1) return true;
  AppLog("installer is too old");
  return false;
}

std::optional<DeployError> VQHelperDeployer::deployInstaller() {
  AppLog("deploy installer...");
  const std::vector<std::string> command = BlessCommand(options_.paths, options_.privileged);
  // A program that is not there is said as such, never as a refusal.
  for (const std::string& program : {command.front(), options_.paths.AppInstaller()})
    if (!Runnable(program)) return MissingProgram(program);
  const Ran ran = RunPassingErrors(command);
  // Has to come before the next test, which would report the same status 127 as a refused
  // authorization.
  if (ran.status == kPkexecNotAuthorized && !Runnable(options_.paths.AppInstaller()))
    return MissingProgram(options_.paths.AppInstaller());
  if (!options_.privileged &&
      (!ran.started || ran.status == kPkexecDismissed || ran.status == kPkexecNotAuthorized))
    return Own(kAuthorizationError);
  if (ran.started && ran.status == 0) return std::nullopt;
  // When privileged, 126 and 127 carry no pkexec meaning and end up here too. A spawn that failed
  // has no last line, which gives kBadInstaller.
  return BlessError(ran.lastError);
}

std::optional<DeployError> VQHelperDeployer::installHelper() {
  std::vector<std::string> names;
  for (const HelperComponent& c : options_.components) names.push_back(c.name);
  std::optional<vxinstall::InstallError> kept;
  bool answered = false;
  const bool ok = _installerAction([&](const std::string& socket) {
    const int32_t rc = vxinstall::installer_install_components(
        socket, names, options_.paths.AppHelperFolder(), &kept);
    answered = rc == 0;
    return rc;
  });
  // A failed look-up or call is reported as kFailedToInstallHelper; after a completed call, kept
  // holds the error the installer itself gave, if there was one.
  if (!ok && !answered) return Own(kFailedToInstallHelper);
  // Not yet the final word: startDeploy checks the digests again after this.
  if (!kept) return std::nullopt;
  return DeployError{kept->domain, kept->code, kept->description};
}

}  // namespace vxapp
