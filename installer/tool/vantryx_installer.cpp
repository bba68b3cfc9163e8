// SPDX-License-Identifier: GPL-2.0-or-later
// vantryx-installer: installs the helper daemon's files and units on the
// application's request.
//
//   vantryx-installer [--root DIR] [--listen PATH]
//   vantryx-installer [--root DIR] bless
//   vantryx-installer --version
//
// Started by the service manager, it takes the socket the manager passes;
// with --listen it binds the socket at PATH itself (mode 0660, the
// administrators' group). It serves until it has been idle for 30 seconds
// (from its start, or from its last installation), then exits with 0.
// "bless", run as root (the application runs it through pkexec), puts this
// program in place as the installer's service and starts its socket; it
// exits with 0 when that worked, else with 1 and the error on standard
// error. --version prints the installer's version. Everything lies under
// the root DIR (VANTRYX_ROOT, "/" by default). The administrators' group
// is admin_group in org.vantryx.vantryx.helper.conf (default sudo).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "compat/ipc/service.h"
#include "helper/paths/adminsetting.h"
#include "installer/core/bless.h"
#include "installer/core/installer.h"
#include "installer/core/installerserver.h"
#include "installer/core/servicemanager.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vantryx-installer [--root DIR] [--listen PATH]\n"
               "       vantryx-installer [--root DIR] bless\n"
               "       vantryx-installer --version\n");
  return 2;
}

std::string SelfProgram() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void Say(const vxinstall::InstallError& e) {
  std::fprintf(stderr, "%s %d: %s\n", e.domain.c_str(), e.code, e.description.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  vxpaths::PlatformPaths paths = vxpaths::PlatformPaths::FromEnvironment();
  std::string listenPath;
  bool bless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--version" && argc == 2) {
      std::printf("%d\n", vxinstall::kInstallerCurrentVersion);
      return 0;
    }
    if (a == "--root" && i + 1 < argc && argv[i + 1][0] == '/')
      paths = vxpaths::PlatformPaths(argv[++i]);
    else if (a == "--listen" && i + 1 < argc)
      listenPath = argv[++i];
    else if (a == "bless")
      bless = true;
    else
      return Usage();
  }
  vxinstall::Systemctl manager(paths.Systemctl());
  if (bless) {
    if (::geteuid() != 0) {
      std::fprintf(stderr, "vantryx-installer: bless needs root\n");
      return 1;
    }
    const std::optional<vxinstall::InstallError> e =
        vxinstall::BlessInstaller(paths, manager, SelfProgram(), vxpaths::AdminGroup());
    if (e) Say(*e);
    return e ? 1 : 0;
  }

  vxinstall::ServeOptions options;
  options.paths = paths;
  options.adminGroup = vxpaths::AdminGroup();
  vxipc::Listener listener;
  std::string why;
  const bool checkedIn =
      listenPath.empty()
          ? listener.FromServiceManager(&why)
          : listener.Bind(listenPath, 0660, vxipc::GroupId(options.adminGroup), &why);
  if (!checkedIn) {
    std::fprintf(stderr, "checkin: %s\n", why.c_str());
    return 1;
  }
  vxinstall::Installer installer(paths, manager, options.adminGroup);
  vxinstall::ServeInstaller(listener, installer, options);
  return 0;
}
