// SPDX-License-Identifier: GPL-2.0-or-later
// A named service: a Unix sequenced-packet socket at a known path. The
// daemon that serves it is started on demand by the service manager, which
// holds the listening socket and hands it over on the first connection
// (LISTEN_FDS/LISTEN_PID), or binds the socket itself when started by hand
// (`--listen PATH`). A client looks the service up by its path and makes
// one connection per call, so a late reply can never reach a later call.
#pragma once
#include <sys/types.h>

#include <string>

#include "compat/ipc/channel.h"

namespace vxipc {

// Who is at the other end of a connection, as the kernel saw it connect.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Takes the socket the service manager passed (the first one, fd 3) when
  // LISTEN_PID names this process; the variables are removed so that
  // children do not take it too. False, with why, when none was passed or
  // it is no listening sequenced-packet socket.
  bool FromServiceManager(std::string* why);
  // Binds a socket at path (an old socket there is replaced; any other
  // file is left and refused), with the mode and, when group is not -1,
  // the group given. The socket file goes when the listener does.
  bool Bind(const std::string& path, mode_t mode, gid_t group, std::string* why);

  int fd() const { return fd_.get(); }
  // Waits for the next connection; timeoutMs negative waits for ever.
  // IPC_RCV_TIMED_OUT when none came in time.
  int32_t Accept(int timeoutMs, UniqueFd* connection, PeerCredentials* peer);

 private:
  UniqueFd fd_;
  std::string ownPath_;
  dev_t ownDev_ = 0;
  ino_t ownIno_ = 0;
};

// Looks the service up: IPC_SUCCESS when a socket is at path,
// IPC_UNKNOWN_SERVICE when nothing is there, IPC_SEND_INVALID_DEST when
// something else is.
int32_t LookUp(const std::string& path);
// Connects to the service: IPC_SEND_INVALID_DEST when nobody listens.
int32_t Connect(const std::string& path, UniqueFd* out);

// The credentials of a connected socket's peer.
bool GetPeerCredentials(int fd, PeerCredentials* out);
// Whether uid may change disks: root, or a member of the group named (by
// its primary group or its supplementary groups).
bool IsAdministrator(uid_t uid, const std::string& adminGroup);
// The id of a group by name, or -1.
gid_t GroupId(const std::string& name);

}  // namespace vxipc
