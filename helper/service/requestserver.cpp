// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/service/requestserver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "helper/protocol/messages.h"

namespace vxhelper {

namespace {

void SayFailure(int32_t rc) {
  std::printf("sr: 0x%08x: %s\n", static_cast<uint32_t>(rc), IpcErrorString(rc));
  // When stdout is a pipe or a file it is fully buffered, so without the flush the line could sit
  // unseen for a long time.
  std::fflush(stdout);
}

}  // namespace

RequestServer::RequestServer(vxipc::Listener& listener, vxproto::HelperRequests& handlers,
                             ServerOptions options)
    : listener_(listener), handlers_(handlers), options_(std::move(options)) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
}

RequestServer::~RequestServer() {
  // After Serve has returned this finds open_ empty and passes at once.
  EndConnections();
  if (stopFd_ >= 0) ::close(stopFd_);
}

// The eventfd's count is never read back, so it stays readable: a Stop that comes before Serve
// makes Serve return on its first poll.
void RequestServer::Stop() {
  const uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) < 0) std::perror("stop");
}

void RequestServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    // A failed poll, for instance one a signal interrupted, leaves revents unusable; the array is
    // built afresh on the next turn.
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listener, so once a stop is seen no waiting connection is accepted.
    if (fds[0].revents & POLLIN) break;
    if (!(fds[1].revents & POLLIN)) continue;
    vxipc::UniqueFd connection;
    vxipc::PeerCredentials peer;
    if (listener_.Accept(0, &connection, &peer) == IPC_SUCCESS) Start(std::move(connection), peer);
  }
  EndConnections();
}

void RequestServer::Start(vxipc::UniqueFd connection, const vxipc::PeerCredentials& peer) {
  // Kept apart because the lambda's capture empties connection, and the catch below still needs
  // the number.
  const int fd = connection.get();
  {
    std::lock_guard<std::mutex> lock(lock_);
    // With a limit of 32 and 32 entries in open_, the next connection is refused; it never enters
    // the set and closes on return.
    if (open_.size() >= options_.maxConnections) {
      std::fprintf(stderr, "refused a connection of pid %d: %zu are served already\n",
                   static_cast<int>(peer.pid), open_.size());
      return;
    }
    // Entered before the thread exists, so that Ended finds the entry and EndConnections waits for
    // a thread that has yet to run.
    open_.insert(fd);
  }
  try {
    // Detached, so open_ is the only record that the thread still uses this object. The lambda is
    // mutable because it moves the connection out of its own capture.
    std::thread([this, connection = std::move(connection), peer]() mutable {
      ServeOne(connection.get(), peer);
      // Must stay the thread's last use of this object: once open_ is empty the destructor may
      // finish.
      Ended(std::move(connection));
    }).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: this one connection goes unanswered (its
    // descriptor closes with the lambda that never ran).
    std::fprintf(stderr, "no thread for a connection: %s\n", e.what());
    std::lock_guard<std::mutex> lock(lock_);
    // An entry left here would use up a place for good and keep EndConnections waiting forever.
    open_.erase(fd);
    ended_.notify_all();
  }
}

void RequestServer::Ended(vxipc::UniqueFd connection) {
  std::lock_guard<std::mutex> lock(lock_);
  // Closed under the lock: EndConnections never shuts a number down that
  // another connection has taken since.
  open_.erase(connection.get());
  connection.Reset();
  // Notified with the lock held, so the waiter cannot return and destroy the condition variable
  // during the call.
  ended_.notify_all();
}

void RequestServer::EndConnections() {
  std::unique_lock<std::mutex> lock(lock_);
  // Shut down, not closed: this wakes a thread blocked on the socket, while the descriptor stays
  // that thread's to close.
  for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
  // The wait gives up the lock, which Ended needs. A handler already running is not cut short but
  // waited for.
  ended_.wait(lock, [this] { return open_.empty(); });
}

void RequestServer::ServeOne(int connection, const vxipc::PeerCredentials& peer) {
  vxipc::Frame request;
  int32_t rc =
      vxipc::ReceiveFrame(connection, vxproto::kRequestMax, options_.peerTimeoutMs, &request);
  if (rc != 0) return SayFailure(rc);
  std::vector<uint8_t> reply;
  // The routine's number is at byte 4 of the header; a frame too short to hold a header counts as
  // 0 instead of being read past its end.
  const int32_t id =
      request.bytes.size() >= vxproto::kHeader ? le::get<int32_t>(request.bytes.data() + 4) : 0;
  // Decided before the dispatch, so a refused request never reaches the handlers; its sender still
  // gets a reply, carrying IPC_NO_ACCESS.
  if (vxproto::ChangesDisks(id) && !vxipc::IsAdministrator(peer.uid, options_.adminGroup)) {
    std::fprintf(stderr, "refused %s from uid %u (pid %d): not root nor in group %s\n",
                 vxproto::RoutineName(id), static_cast<unsigned>(peer.uid),
                 static_cast<int>(peer.pid), options_.adminGroup.c_str());
    reply.assign(vxproto::kCodeReplySize, 0);
    vxproto::PutCodeReply(reply.data(), id, IPC_NO_ACCESS);
  } else {
    vxproto::vq_helper_server(request, handlers_, &reply);
  }
  rc = vxipc::SendFrame(connection, reply.data(), reply.size(), -1, options_.peerTimeoutMs);
  if (rc != 0) SayFailure(rc);
}

}  // namespace vxhelper
