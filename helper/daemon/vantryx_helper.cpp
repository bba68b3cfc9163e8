// SPDX-License-Identifier: GPL-2.0-or-later
// vantryx-helper: the privileged daemon that owns the disk engine and
// serves the application's requests.
//
//   vantryx-helper [--listen PATH] [--logs DIR] [--state DIR]
//
// Started by the service manager, it takes the listening socket the
// manager passes (LISTEN_FDS/LISTEN_PID); with --listen it binds the socket
// at PATH itself (mode 0660, the administrators' group). The engine writes
// its logs into DIR (/var/log/ by default); the daemon keeps its state
// (the engine's settings) in its state folder (/var/lib/vantryx as root).
// Both defaults, and the temporary folder of its log bundles, lie under
// the root that VANTRYX_ROOT sets. It serves until the application has
// gone and nothing runs, then ends the engine and exits with status 0.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "compat/disks/disklist.h"
#include "compat/diskwatch/diskwatcher.h"
#include "compat/ipc/service.h"
#include "helper/paths/adminsetting.h"
#include "helper/paths/platformpaths.h"
#include "helper/protocol/messages.h"
#include "helper/service/helperservice.h"
#include "helper/service/requestserver.h"
#include "helper/stub/stub.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: vantryx-helper [--listen PATH] [--logs DIR] [--state DIR]\n");
  return 2;
}

std::string DefaultStateFolder(const vxpaths::PlatformPaths& paths) {
  if (::geteuid() == 0) return paths.StateFolder();
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/')
    return std::string(x) + "/vantryx";
  if (const char* h = std::getenv("HOME"); h && *h == '/')
    return std::string(h) + "/.local/state/vantryx";
  return {};
}

// The state folder, made private when it is new; the engine keeps its
// settings in the working folder, so the daemon works there.
bool EnterStateFolder(const std::string& folder) {
  if (folder.empty()) return false;
  // Every folder on the way, the state folder itself last.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    if (::mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  return ::chdir(folder.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const vxpaths::PlatformPaths paths = vxpaths::PlatformPaths::FromEnvironment();
  std::string listenPath, logs = paths.LogFolder() + "/", state = DefaultStateFolder(paths);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    if (a == "--listen")
      listenPath = argv[++i];
    else if (a == "--logs")
      logs = argv[++i];
    else if (a == "--state")
      state = argv[++i];
    else
      return Usage();
  }
  if (logs.back() != '/') logs += '/';
  if (!EnterStateFolder(state)) {
    std::fprintf(stderr, "cannot use the state folder %s: %s\n", state.c_str(),
                 std::strerror(errno));
    return 1;
  }
  stub_set_log_folder(logs);

  const std::string adminGroup = vxpaths::AdminGroup();
  auto listener = std::make_unique<vxipc::Listener>();
  std::string why;
  const bool checkedIn = listenPath.empty()
                             ? listener->FromServiceManager(&why)
                             : listener->Bind(listenPath, 0660, vxipc::GroupId(adminGroup), &why);
  if (!checkedIn) {
    // Without a socket there is nothing to serve: say why and stop.
    std::fprintf(stderr, "checkin: %s\n", why.c_str());
    return 1;
  }
  std::printf("checkin: ok\nmax_size: %u\n", vxproto::kHelperMaxFixed);
  std::fflush(stdout);

  vxhelper::RequestServer* server = nullptr;
  vxhelper::ServiceOptions options;
  // The disks the engine sees: image files and devices are watched by
  // their paths too.
  if (const char* disks = std::getenv(compat::disks::kDisksEnv))
    options.watch.images = compat::disks::SplitDiskList(disks);
  options.onExit = [&server] { server->Stop(); };
  options.paths = paths;
  options.logFolder = logs;
  vxhelper::HelperService service(std::move(options));
  vxhelper::ServerOptions serverOptions;
  serverOptions.adminGroup = adminGroup;
  vxhelper::RequestServer requestServer(*listener, service, serverOptions);
  server = &requestServer;
  service.helper_run();
  requestServer.Serve();
  // The application has gone and nothing runs: the engine closes its logs
  // and gives its disks back, then the daemon leaves at once, without
  // waiting for the queues' threads.
  stub_done();
  std::fflush(stdout);
  std::fflush(stderr);
  listener.reset();  // its socket file goes with it
  ::_exit(0);
}
