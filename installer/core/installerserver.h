// SPDX-License-Identifier: GPL-2.0-or-later
// The installer's server: one connection at a time, one request each,
// until it has been idle for its time: from its start, or from the end of
// its last installation (a version request does not count). Installations
// are taken only from a peer that may install (PeerMayInstall).
#pragma once
#include <chrono>
#include <string>

#include "compat/ipc/service.h"
#include "helper/paths/adminsetting.h"
#include "helper/paths/platformpaths.h"
#include "installer/protocol/installermessages.h"

namespace vxinstall {

struct ServeOptions {
  vxpaths::PlatformPaths paths;
  std::string adminGroup = vxpaths::kDefaultAdminGroup;
  std::chrono::milliseconds idle{30000};
  // How long a peer may take to send its request and take the reply.
  int peerTimeoutMs = 5000;
};

// Serves until the installer has been idle for options.idle.
void ServeInstaller(vxipc::Listener& listener, InstallerRequests& installer,
                    const ServeOptions& options);

}  // namespace vxinstall
