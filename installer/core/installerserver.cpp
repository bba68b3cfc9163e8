// SPDX-License-Identifier: GPL-2.0-or-later
#include "installer/core/installerserver.h"

#include <cstdio>

#include "installer/core/installer.h"

namespace vxinstall {

namespace {

using Clock = std::chrono::steady_clock;

// Serves one connection; true when it was an installation the installer ran.
bool ServeOne(vxipc::UniqueFd connection, const vxipc::PeerCredentials& peer,
              InstallerRequests& installer, const ServeOptions& options) {
  vxipc::Frame request;
  if (vxipc::ReceiveFrame(connection.get(), kInstallRequestMax, options.peerTimeoutMs, &request) !=
      0)
    return false;
  const int32_t id = RequestId(request);
  std::vector<uint8_t> reply;
  std::string why;
  bool installed = false;
  if (id == kInstallerInstall && !PeerMayInstall(peer, options.paths, options.adminGroup, &why)) {
    std::fprintf(stderr, "refused installation for pid %d: %s\n", static_cast<int>(peer.pid),
                 why.c_str());
    reply = EncodeCodeReply(id, IPC_NO_ACCESS);
  } else {
    installer_server(request, installer, &reply);
    installed = id == kInstallerInstall;
  }
  if (!reply.empty())
    vxipc::SendFrame(connection.get(), reply.data(), reply.size(), -1, options.peerTimeoutMs);
  return installed;
}

}  // namespace

void ServeInstaller(vxipc::Listener& listener, InstallerRequests& installer,
                    const ServeOptions& options) {
  Clock::time_point deadline = Clock::now() + options.idle;
  for (;;) {
    // Rounded up, so that the server never ends before its idle time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    vxipc::UniqueFd connection;
    vxipc::PeerCredentials peer;
    const int32_t rc = listener.Accept(static_cast<int>(left), &connection, &peer);
    if (rc != IPC_SUCCESS) continue;  // a time-out ends the loop at its next look at the deadline
    if (ServeOne(std::move(connection), peer, installer, options))
      deadline = Clock::now() + options.idle;
  }
}

}  // namespace vxinstall
