// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/ipc/service.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vxipc {

namespace {

constexpr int kFirstPassedFd = 3;  // the service manager's first socket

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

bool ParseNumber(const char* text, long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

Listener::~Listener() {
  if (ownPath_.empty()) return;
  // Only the socket this listener made: another daemon may have bound a
  // new one at the same path since.
  struct stat st {};
  if (::lstat(ownPath_.c_str(), &st) == 0 && st.st_dev == ownDev_ && st.st_ino == ownIno_)
    ::unlink(ownPath_.c_str());
}

bool Listener::FromServiceManager(std::string* why) {
  long pid = 0, count = 0;
  const bool ours = ParseNumber(std::getenv("LISTEN_PID"), &pid) && pid == ::getpid();
  const bool have = ParseNumber(std::getenv("LISTEN_FDS"), &count) && count >= 1;
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!ours || !have) {
    *why = "no socket passed by the service manager (LISTEN_FDS/LISTEN_PID)";
    return false;
  }
  // Sockets beyond the first are not ours to keep.
  for (long i = 1; i < count; ++i) ::close(kFirstPassedFd + static_cast<int>(i));
  int accepting = 0;
  socklen_t len = sizeof accepting;
  if (!IsSeqPacketSocket(kFirstPassedFd) ||
      ::getsockopt(kFirstPassedFd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 ||
      !accepting) {
    *why = "the passed socket is no listening Unix sequenced-packet socket";
    return false;
  }
  ::fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC);
  fd_.Reset(kFirstPassedFd);
  return true;
}

bool Listener::Bind(const std::string& path, mode_t mode, gid_t group, std::string* why) {
  // The socket is bound under a name of its own beside the final one, given
  // its group and mode, set listening, and only then renamed into place: a
  // client that finds the path finds a daemon that answers. Bound at the
  // path itself, a client that looked in between found the file and was
  // refused (nothing listened yet).
  const std::string staging = path + ".new";
  sockaddr_un addr;
  if (!MakeAddress(path, &addr) || !MakeAddress(staging, &addr)) {
    *why = "bad socket path " + path;
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *why = path + " exists and is not a socket";
      return false;
    }
    // A live daemon answers a connection; a stale socket file does not.
    UniqueFd probe;
    if (Connect(path, &probe) == IPC_SUCCESS) {
      *why = "a daemon already listens at " + path;
      return false;
    }
    ::unlink(path.c_str());
  }
  // A staging name left by a daemon that died while setting up.
  if (::lstat(staging.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *why = staging + " exists and is not a socket";
      return false;
    }
    ::unlink(staging.c_str());
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // Made with no access at all, then opened up: nobody connects before the
  // mode and the group are right.
  const mode_t old = ::umask(0777);
  const int rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0) {
    *why = "bind " + staging + ": " + std::strerror(errno);
    return false;
  }
  if ((group != static_cast<gid_t>(-1) &&
       ::chown(staging.c_str(), static_cast<uid_t>(-1), group) != 0) ||
      ::chmod(staging.c_str(), mode) != 0 || ::listen(fd.get(), 16) != 0 ||
      ::rename(staging.c_str(), path.c_str()) != 0 || ::lstat(path.c_str(), &st) != 0) {
    *why = "set up " + path + ": " + std::strerror(errno);
    ::unlink(staging.c_str());
    return false;
  }
  ownPath_ = path;
  ownDev_ = st.st_dev;
  ownIno_ = st.st_ino;
  fd_ = std::move(fd);
  return true;
}

int32_t Listener::Accept(int timeoutMs, UniqueFd* connection, PeerCredentials* peer) {
  for (;;) {
    if (timeoutMs >= 0) {
      pollfd p{fd_.get(), POLLIN, 0};
      const int n = ::poll(&p, 1, timeoutMs);
      if (n == 0) return IPC_RCV_TIMED_OUT;
      if (n < 0 && errno == EINTR) continue;
    }
    const int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return IPC_RCV_INVALID_DATA;
    }
    connection->Reset(c);
    if (!GetPeerCredentials(c, peer)) *peer = PeerCredentials{};
    return IPC_SUCCESS;
  }
}

int32_t LookUp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return IPC_UNKNOWN_SERVICE;
  return S_ISSOCK(st.st_mode) ? IPC_SUCCESS : IPC_SEND_INVALID_DEST;
}

int32_t Connect(const std::string& path, UniqueFd* out) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) return IPC_SEND_INVALID_DEST;
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return IPC_SEND_INVALID_DATA;
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    if (errno != EINTR) return IPC_SEND_INVALID_DEST;
  *out = std::move(fd);
  return IPC_SUCCESS;
}

bool GetPeerCredentials(int fd, PeerCredentials* out) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  out->pid = cred.pid;
  out->uid = cred.uid;
  out->gid = cred.gid;
  return true;
}

gid_t GroupId(const std::string& name) {
  if (name.empty()) return static_cast<gid_t>(-1);
  std::vector<char> buf(16384);
  group g{}, *found = nullptr;
  if (::getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found) != 0 || !found)
    return static_cast<gid_t>(-1);
  return found->gr_gid;
}

bool IsAdministrator(uid_t uid, const std::string& adminGroup) {
  if (uid == 0) return true;
  const gid_t admin = GroupId(adminGroup);
  if (admin == static_cast<gid_t>(-1)) return false;
  std::vector<char> buf(16384);
  passwd pw{}, *user = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &user) != 0 || !user) return false;
  if (user->pw_gid == admin) return true;
  int count = 64;
  std::vector<gid_t> groups(count);
  if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
    groups.resize(count);
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i)
    if (groups[i] == admin) return true;
  return false;
}

}  // namespace vxipc
