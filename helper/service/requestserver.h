// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's request server: one request per connection, each
// connection served on a thread of its own, so that a peer that is slow to
// ask or to take its reply holds up only itself. A request that changes a
// disk (or steers the daemon that does) is taken only from root or a
// member of the administrators' group, by the identity the kernel gives
// for the connection; the socket's own mode and group keep everybody else
// from asking anything.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "compat/ipc/service.h"
#include "helper/paths/adminsetting.h"
#include "helper/protocol/helperserver.h"

namespace vxhelper {

struct ServerOptions {
  std::string adminGroup = vxpaths::kDefaultAdminGroup;
  // How long a connection may take to send its request, and to take the
  // reply.
  int peerTimeoutMs = 5000;
  // How many connections are served at once; one more is closed unanswered
  // (a thread each, and never a thread that cannot be had).
  size_t maxConnections = 32;
};

class RequestServer {
 public:
  RequestServer(vxipc::Listener& listener, vxproto::HelperRequests& handlers,
                ServerOptions options);
  // Waits for the connections still served.
  ~RequestServer();
  // Serves until Stop is called (from any thread); returns once every
  // connection has ended.
  void Serve();
  void Stop();

 private:
  void Start(vxipc::UniqueFd connection, const vxipc::PeerCredentials& peer);
  void ServeOne(int connection, const vxipc::PeerCredentials& peer);
  void Ended(vxipc::UniqueFd connection);
  // Ends the waits of every open connection and waits for their threads.
  void EndConnections();

  vxipc::Listener& listener_;
  vxproto::HelperRequests& handlers_;
  ServerOptions options_;
  int stopFd_ = -1;
  std::mutex lock_;
  std::condition_variable ended_;
  std::set<int> open_;
};

}  // namespace vxhelper
