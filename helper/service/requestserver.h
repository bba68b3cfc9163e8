// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's request server: one connection at a time, one request per
// connection, served on the calling thread in arrival order. A request
// that changes a disk (or steers the daemon that does) is taken only from
// root or a member of the administrators' group, by the identity the
// kernel gives for the connection; the socket's own mode and group keep
// everybody else from asking anything.
#pragma once
#include <atomic>
#include <string>

#include "compat/ipc/service.h"
#include "helper/paths/adminsetting.h"
#include "helper/protocol/helperserver.h"

namespace vxhelper {

struct ServerOptions {
  std::string adminGroup = vxpaths::kDefaultAdminGroup;
  // How long a connection may take to send its request, and to take the
  // reply: one slow peer must not stop the server.
  int peerTimeoutMs = 5000;
};

class RequestServer {
 public:
  RequestServer(vxipc::Listener& listener, vxproto::HelperRequests& handlers,
                ServerOptions options);
  ~RequestServer();
  // Serves until Stop is called (from any thread).
  void Serve();
  void Stop();

 private:
  void ServeOne(vxipc::UniqueFd connection, const vxipc::PeerCredentials& peer);

  vxipc::Listener& listener_;
  vxproto::HelperRequests& handlers_;
  ServerOptions options_;
  int stopFd_ = -1;
};

}  // namespace vxhelper
