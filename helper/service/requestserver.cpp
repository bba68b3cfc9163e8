// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/service/requestserver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>

#include "helper/protocol/messages.h"

namespace vxhelper {

RequestServer::RequestServer(vxipc::Listener& listener, vxproto::HelperRequests& handlers,
                             ServerOptions options)
    : listener_(listener), handlers_(handlers), options_(std::move(options)) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
}

RequestServer::~RequestServer() {
  if (stopFd_ >= 0) ::close(stopFd_);
}

void RequestServer::Stop() {
  const uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) < 0) std::perror("stop");
}

void RequestServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & POLLIN) return;
    if (!(fds[1].revents & POLLIN)) continue;
    vxipc::UniqueFd connection;
    vxipc::PeerCredentials peer;
    const int32_t rc = listener_.Accept(0, &connection, &peer);
    if (rc == IPC_SUCCESS) ServeOne(std::move(connection), peer);
  }
}

void RequestServer::ServeOne(vxipc::UniqueFd connection, const vxipc::PeerCredentials& peer) {
  vxipc::Frame request;
  int32_t rc =
      vxipc::ReceiveFrame(connection.get(), vxproto::kRequestMax, options_.peerTimeoutMs, &request);
  if (rc != 0) {
    std::printf("sr: 0x%08x: %s\n", static_cast<uint32_t>(rc), IpcErrorString(rc));
    std::fflush(stdout);
    return;
  }
  std::vector<uint8_t> reply;
  const int32_t id =
      request.bytes.size() >= vxproto::kHeader ? le::get<int32_t>(request.bytes.data() + 4) : 0;
  if (vxproto::ChangesDisks(id) && !vxipc::IsAdministrator(peer.uid, options_.adminGroup)) {
    std::fprintf(stderr, "refused %s from uid %u (pid %d): not root nor in group %s\n",
                 vxproto::RoutineName(id), static_cast<unsigned>(peer.uid),
                 static_cast<int>(peer.pid), options_.adminGroup.c_str());
    reply.assign(vxproto::kCodeReplySize, 0);
    vxproto::PutCodeReply(reply.data(), id, IPC_NO_ACCESS);
  } else {
    vxproto::vq_helper_server(request, handlers_, &reply);
  }
  rc = vxipc::SendFrame(connection.get(), reply.data(), reply.size(), -1, options_.peerTimeoutMs);
  if (rc != 0) {
    std::printf("sr: 0x%08x: %s\n", static_cast<uint32_t>(rc), IpcErrorString(rc));
    std::fflush(stdout);
  }
}

}  // namespace vxhelper
