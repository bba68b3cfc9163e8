// SPDX-License-Identifier: GPL-2.0-or-later
// Frames over sequenced-packet sockets: whole frames with their
// descriptors, the time-outs, a peer that went away, and the service's
// socket as the daemon binds it or takes it from the service manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "compat/ipc/service.h"
#include "testsupport/tempdir.h"

namespace {

using namespace vxipc;

TEST(Frames, TravelWholeWithTheirDescriptor) {
  UniqueFd a, b;
  ASSERT_EQ(MakeSocketPair(&a, &b), 0);
  // The leading 12 matches the array's length, but neither SendFrame nor ReceiveFrame reads the
  // header; they carry the bytes as they are.
  const uint8_t bytes[12] = {12, 0, 0, 0, 0x35, 0x22, 0, 0, 1, 0, 0, 0};
  UniqueFd x, y;
  ASSERT_EQ(MakeSocketPair(&x, &y), 0);
  ASSERT_EQ(SendFrame(a.get(), bytes, sizeof bytes, x.get(), kWaitForever), 0);
  Frame f;
  ASSERT_EQ(ReceiveFrame(b.get(), 64, 1000, &f), 0);
  EXPECT_EQ(f.bytes, std::vector<uint8_t>(bytes, bytes + 12));
  ASSERT_EQ(f.fds.size(), 1u);
  EXPECT_TRUE(f.complex());
  EXPECT_TRUE(IsSeqPacketSocket(f.fds[0].get()));
  // The passed socket reaches the same peer as the original.
  const uint8_t ping[8] = {8, 0, 0, 0, 1, 0, 0, 0};
  // The received descriptor is a duplicate of x, so what is written to it arrives at y, the other
  // end of x's pair.
  ASSERT_EQ(SendFrame(f.fds[0].get(), ping, sizeof ping, -1, 1000), 0);
  Frame g;
  ASSERT_EQ(ReceiveFrame(y.get(), 64, 1000, &g), 0);
  EXPECT_EQ(g.bytes.size(), 8u);
  EXPECT_FALSE(g.complex());
}

TEST(Frames, ALongerPacketIsMarkedCut) {
  UniqueFd a, b;
  ASSERT_EQ(MakeSocketPair(&a, &b), 0);
  std::vector<uint8_t> big(100, 7);
  ASSERT_EQ(SendFrame(a.get(), big.data(), big.size(), -1, 1000), 0);
  Frame f;
  // 100 bytes were sent and 40 are allowed: the call still succeeds, and only the truncated flag
  // tells the caller that 60 bytes are gone.
  ASSERT_EQ(ReceiveFrame(b.get(), 40, 1000, &f), 0);
  EXPECT_TRUE(f.truncated);
  EXPECT_EQ(f.bytes.size(), 40u);
}

TEST(Frames, TimeOutsAndAGonePeerAnswerTheTransportsCodes) {
  UniqueFd a, b;
  ASSERT_EQ(MakeSocketPair(&a, &b), 0);
  Frame f;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveFrame(b.get(), 64, 100, &f), IPC_RCV_TIMED_OUT);
  // The bound is 90 ms for a 100 ms time-out, which leaves some slack for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  // A full socket: the send waits, then gives up.
  int small = 4096;
  ::setsockopt(a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> chunk(2048, 1);
  int32_t rc = 0;
  // Nobody reads from b, so the queue fills long before 10000 chunks of 2048 bytes have gone out.
  // The loop stops at the first failure and keeps its code.
  for (int i = 0; i < 10000 && rc == 0; ++i)
    rc = SendFrame(a.get(), chunk.data(), chunk.size(), -1, 100);
  EXPECT_EQ(rc, IPC_SEND_TIMED_OUT);
  b.Reset();
  // SendError gives the same answer for a broken pipe and for a reset connection, so the unread
  // chunks lost with b do not matter here.
  EXPECT_EQ(SendFrame(a.get(), chunk.data(), 8, -1, 100), IPC_SEND_INVALID_DEST);
  UniqueFd c, d;
  ASSERT_EQ(MakeSocketPair(&c, &d), 0);
  d.Reset();
  EXPECT_EQ(ReceiveFrame(c.get(), 64, 1000, &f), IPC_SERVER_DIED);
}

TEST(Frames, DrainThrowsAwayWhatWaits) {
  UniqueFd a, b;
  ASSERT_EQ(MakeSocketPair(&a, &b), 0);
  const uint8_t late[12] = {12, 0, 0, 0, 0x1a, 0xd9, 0, 0, 0, 0, 0, 0};
  // Each frame carries a descriptor as well, so DrainFrames also goes through its closing of
  // passed descriptors.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SendFrame(a.get(), late, sizeof late, a.get(), 1000), 0);
  DrainFrames(b.get());
  Frame f;
  // a is still open, so an emptied queue shows as a time-out and not as IPC_SERVER_DIED.
  EXPECT_EQ(ReceiveFrame(b.get(), 64, 50, &f), IPC_RCV_TIMED_OUT);
}

TEST(Service, LookUpTellsAnUnknownServiceFromADeadOne) {
  vxtest::TempDir dir;
  const std::string path = dir.file("helper.sock");
  EXPECT_EQ(LookUp(path), IPC_UNKNOWN_SERVICE);
  UniqueFd none;
  // Connect does not make LookUp's distinction: a missing path and a socket nobody listens on both
  // answer IPC_SEND_INVALID_DEST.
  EXPECT_EQ(Connect(path, &none), IPC_SEND_INVALID_DEST);
  {
    // The inner block ends the listener's life before the next lookup, because its destructor is
    // what removes the socket file.
    Listener l;
    std::string why;
    ASSERT_TRUE(l.Bind(path, 0660, static_cast<gid_t>(-1), &why)) << why;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Exact whatever the umask of the test run, since Bind sets the mode with chmod after binding.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(LookUp(path), 0);
    UniqueFd c;
    ASSERT_EQ(Connect(path, &c), 0);
    UniqueFd s;
    PeerCredentials peer;
    ASSERT_EQ(l.Accept(1000, &s, &peer), 0);
    EXPECT_EQ(peer.uid, ::getuid());
    EXPECT_EQ(peer.pid, ::getpid());
    // A second daemon does not take over a live socket.
    Listener other;
    // Bind probes the path with Connect, which succeeds while l listens. The refused listener
    // never records the path as its own, so its destructor leaves l's socket file in place.
    EXPECT_FALSE(other.Bind(path, 0660, static_cast<gid_t>(-1), &why));
  }
  // The listener's socket went with it.
  EXPECT_EQ(LookUp(path), IPC_UNKNOWN_SERVICE);
  // A file that is no socket is never removed or bound over.
  {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fclose(f);
  }
  EXPECT_EQ(LookUp(path), IPC_SEND_INVALID_DEST);
  Listener l;
  std::string why;
  // Bind refuses before it unlinks anything, and the lookup that follows confirms the ordinary
  // file is still there.
  EXPECT_FALSE(l.Bind(path, 0660, static_cast<gid_t>(-1), &why));
  EXPECT_EQ(LookUp(path), IPC_SEND_INVALID_DEST);
}

TEST(Service, AStaleSocketIsReplaced) {
  vxtest::TempDir dir;
  const std::string path = dir.file("helper.sock");
  {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // Binding creates the socket file, and closing the descriptor does not remove it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // nobody listens: a socket file left by a daemon that died
  }
  UniqueFd c;
  EXPECT_EQ(Connect(path, &c), IPC_SEND_INVALID_DEST);
  Listener l;
  std::string why;
  ASSERT_TRUE(l.Bind(path, 0600, static_cast<gid_t>(-1), &why)) << why;
  // No Accept is needed: the kernel completes the connection in the listen queue.
  EXPECT_EQ(Connect(path, &c), 0);
}

TEST(Service, TakesTheServiceManagersSocketOnlyWhenMeantForThisProcess) {
  vxtest::TempDir dir;
  struct Case {
    const char* what;
    std::string pid, fds;
    bool listening;
    bool taken;
  } cases[] = {
      {"passed to us", std::to_string(::getpid()), "1", true, true},
      {"passed to another process", std::to_string(::getpid() + 1), "1", true, false},
      {"no count", std::to_string(::getpid()), "", true, false},
      {"not listening", std::to_string(::getpid()), "1", false, false},
  };
  for (const Case& c : cases) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dir.file("sm.sock").c_str());
    ::unlink(addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (c.listening) {
      ASSERT_EQ(::listen(fd, 4), 0);
    }
    // The manager's socket is always the first after the standard streams.
    const int saved = fd == 3 ? -1 : ::dup(3);
    // FromServiceManager looks only at descriptor 3, so the socket is moved there; whatever held
    // that number before is kept in saved and put back at the end of the round.
    if (fd != 3) {
      ASSERT_EQ(::dup2(fd, 3), 3);
      ::close(fd);
    }
    ::setenv("LISTEN_PID", c.pid.c_str(), 1);
    ::setenv("LISTEN_FDS", c.fds.c_str(), 1);
    {
      Listener l;
      std::string why;
      EXPECT_EQ(l.FromServiceManager(&why), c.taken) << c.what << ": " << why;
      // Holds for the refused cases too, because the variables are removed before the checks
      // decide.
      EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr) << c.what;
      // A listener that took the socket closes it in its destructor; a refused one leaves
      // descriptor 3 open, so the test closes it.
      if (!c.taken) ::close(3);
    }
    if (saved >= 0) {
      ::dup2(saved, 3);
      ::close(saved);
    }
  }
}

TEST(Service, RootIsAnAdministratorAndNobodyIsNot) {
  // uid 0 is accepted before the group is looked up, so a group that does not exist does no harm.
  EXPECT_TRUE(IsAdministrator(0, "no-such-group"));
  // An unknown group gives -1 from GroupId, which IsAdministrator treats as a refusal and never
  // compares with a user's groups.
  EXPECT_FALSE(IsAdministrator(65534, "no-such-group"));
  EXPECT_FALSE(IsAdministrator(65534, "root"));
  EXPECT_EQ(GroupId("root"), 0u);
}

}  // namespace
