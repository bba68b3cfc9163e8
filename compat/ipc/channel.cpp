// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/ipc/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vxipc {

namespace {

// Waits until fd is ready for `events`; false on a time-out.
bool WaitFor(int fd, short events, int timeoutMs) {
  if (timeoutMs < 0) return true;  // the blocking call waits
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the call itself report the error
  }
}

// Sorts errno into two answers: a packet or descriptor the kernel would not take is blamed on the
// data, and every other error counts as a peer that cannot be reached.
int32_t SendError(int err) {
  switch (err) {
    case EMSGSIZE:
    case EBADF:
    case EINVAL:
      return IPC_SEND_INVALID_DATA;
    default:
      // EPIPE, ECONNREFUSED, ECONNRESET, ENOTCONN: nobody at the other end.
      return IPC_SEND_INVALID_DEST;
  }
}

}  // namespace

int32_t SendFrame(int fd, const void* data, size_t size, int passFd, int timeoutMs) {
  // iovec has no const form; sendmsg only reads through this pointer, so the cast never leads to a
  // write.
  iovec iov{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  // With a negative passFd the control fields stay null and zero, and the receiver sees a frame
  // without descriptors.
  if (passFd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
  }
  // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that would end the process.
  // MSG_DONTWAIT keeps the time-out in force: if the room poll reported is gone again, sendmsg
  // answers EAGAIN and the loop goes back to waiting instead of blocking.
  const int flags = MSG_NOSIGNAL | (timeoutMs >= 0 ? MSG_DONTWAIT : 0);
  for (;;) {
    if (!WaitFor(fd, POLLOUT, timeoutMs)) return IPC_SEND_TIMED_OUT;
    const ssize_t n = ::sendmsg(fd, &msg, flags);
    if (n >= 0) return n == static_cast<ssize_t>(size) ? IPC_SUCCESS : IPC_SEND_INVALID_DATA;
    if (errno == EINTR || errno == EAGAIN) continue;
    return SendError(errno);
  }
}

int32_t ReceiveFrame(int fd, size_t maxSize, int timeoutMs, Frame* out) {
  out->bytes.assign(maxSize, 0);
  out->fds.clear();
  out->truncated = out->fdsTruncated = false;
  iovec iov{out->bytes.data(), maxSize};
  // Room for exactly the permitted number of descriptors. The kernel drops what does not fit and
  // sets MSG_CTRUNC, which becomes fdsTruncated below.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const int flags = MSG_CMSG_CLOEXEC | (timeoutMs >= 0 ? MSG_DONTWAIT : 0);
  ssize_t n = 0;
  for (;;) {
    if (!WaitFor(fd, POLLIN, timeoutMs)) return IPC_RCV_TIMED_OUT;
    n = ::recvmsg(fd, &msg, flags);
    if (n >= 0) break;
    if (errno == EINTR || errno == EAGAIN) continue;
    return errno == ECONNRESET || errno == ENOTCONN ? IPC_SERVER_DIED : IPC_RCV_INVALID_DATA;
  }
  // Received descriptors are already open in this process, so they go into owning UniqueFds before
  // any later return; otherwise they would leak.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The length includes the control header. Where that takes 16 bytes, a cmsg_len of 24 gives
    // (24 - 16) / 4 = 2 descriptors.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed = -1;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      out->fds.emplace_back(passed);
    }
  }
  out->fdsTruncated = (msg.msg_flags & MSG_CTRUNC) != 0;
  // A packet of no bytes cannot be told from the peer's end closing; no
  // frame is that short anyway.
  if (n == 0) {
    out->fds.clear();
    return IPC_SERVER_DIED;
  }
  // Without MSG_TRUNC among the request flags, n counts only the bytes copied: a 100-byte packet
  // read with maxSize 40 gives n = 40, and this flag alone shows the loss.
  out->truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  out->bytes.resize(static_cast<size_t>(n) < maxSize ? static_cast<size_t>(n) : maxSize);
  return IPC_SUCCESS;
}

void DrainFrames(int fd) {
  // A small buffer is enough, since the kernel discards the rest of a sequenced packet that is
  // longer than the read.
  char sink[64];
  for (;;) {
    iovec iov{sink, sizeof sink};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    // Ends on an empty queue (EAGAIN), on a closed peer and on any error alike; the caller is not
    // told which.
    if (n <= 0) return;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int passed = -1;
        std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        ::close(passed);
      }
    }
  }
}

int32_t MakeSocketPair(UniqueFd* a, UniqueFd* b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
    return IPC_SEND_INVALID_DATA;
  a->Reset(fds[0]);
  b->Reset(fds[1]);
  return IPC_SUCCESS;
}

// getsockopt fails for a closed descriptor or an ordinary file, so those answer false too. The
// address family is checked as well because other families also offer SOCK_SEQPACKET.
bool IsSeqPacketSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  sockaddr_storage addr{};
  socklen_t alen = sizeof addr;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) == 0 &&
         addr.ss_family == AF_UNIX;
}

}  // namespace vxipc
