// SPDX-License-Identifier: GPL-2.0-or-later
// The installer's server ends by itself once idle: from its start, or
// from the end of its last installation; a version request keeps nothing
// alive. This process plays the installed application.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "installer/core/installerserver.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace {

using namespace std::chrono;
using Clock = steady_clock;

// Runs the real server loop on a thread against a stub installer and measures when the loop ends.
// Served binds a socket in a temporary root, starts the server and offers client calls timed from
// one common start. The stub only counts installations, in an atomic because the server thread
// writes the count and the test thread reads it.
struct Counting : vxinstall::InstallerRequests {
  std::atomic<int> installs{0};
  int32_t version(int32_t* v) override { return *v = 2, 0; }
  std::optional<vxinstall::InstallError> installComponents(const std::vector<std::string>&,
                                                           const std::string&) override {
    ++installs;
    return std::nullopt;
  }
};

class Served {
 public:
  explicit Served(milliseconds idle) {
    const vxpaths::PlatformPaths paths(root_.path());
    vxtest::RunShell("mkdir -p " + vxtest::ShellQuote(root_.file("usr/local/bin")));
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminator; the buffer keeps one byte free for it.
    self[n > 0 ? n : 0] = 0;
    ::symlink(self, paths.AppProgram().c_str());
    socket_ = root_.file("installer.sock");
    std::string why;
    ok_ = listener_.Bind(socket_, 0600, static_cast<gid_t>(-1), &why);
    options_.paths = paths;
    options_.idle = idle;
    // Taken before the thread starts, so the server's own idle time begins no earlier and the
    // tests' lower bounds hold.
    started_ = Clock::now();
    thread_ = std::thread([this] {
      vxinstall::ServeInstaller(listener_, installer_, options_);
      ended_ = Clock::now();
    });
  }
  // Waits for the server to end by its idle time; nothing here stops it sooner.
  ~Served() { thread_.join(); }
  bool ok() const { return ok_; }
  milliseconds Since() const { return duration_cast<milliseconds>(Clock::now() - started_); }
  // Sleeps to a point counted from the start, so time spent in earlier requests does not add up.
  void At(milliseconds when) { std::this_thread::sleep_until(started_ + when); }
  int32_t Version() {
    int32_t v = 0;
    return vxinstall::installer_version(socket_, &v);
  }
  int32_t Install() {
    // The stub ignores names and folder, so /x need not exist.
    std::optional<vxinstall::InstallError> e;
    return vxinstall::installer_install_components(socket_, {"libjrv.so"}, "/x", &e);
  }
  // When the server ended, after it has.
  milliseconds Ended() {
    // The join also makes ended_ readable here, as the server thread writes it last.
    thread_.join();
    // An empty thread takes the place of the joined one, because the destructor joins again and
    // joining twice would throw.
    thread_ = std::thread([] {});
    return duration_cast<milliseconds>(ended_ - started_);
  }
  Counting installer_;

 private:
  vxtest::TempDir root_;
  std::string socket_;
  vxipc::Listener listener_;
  vxinstall::ServeOptions options_;
  bool ok_ = false;
  Clock::time_point started_, ended_;
  std::thread thread_;
};

TEST(InstallerService, VersionRequestsKeepNothingAliveAndAnInstallationStartsTheIdleTimeAgain) {
  {
    Served s(milliseconds(1000));
    ASSERT_TRUE(s.ok());
    s.At(milliseconds(100));
    EXPECT_EQ(s.Version(), 0);
    s.At(milliseconds(800));
    EXPECT_EQ(s.Version(), 0);
    const milliseconds ended = s.Ended();
    EXPECT_GE(ended, milliseconds(1000));
    // Had the request at 800 ms counted, the end would have come at about 1800 ms.
    EXPECT_LT(ended, milliseconds(1600)) << "a version request postponed the end";
  }
  {
    Served s(milliseconds(1000));
    ASSERT_TRUE(s.ok());
    s.At(milliseconds(500));
    EXPECT_EQ(s.Install(), 0);
    EXPECT_EQ(s.installer_.installs.load(), 1);
    // Past the first second the installer still answers.
    s.At(milliseconds(1200));
    EXPECT_EQ(s.Version(), 0);
    const milliseconds ended = s.Ended();
    // The installation at 500 ms moves the deadline from 1000 to at least 1500 ms.
    EXPECT_GE(ended, milliseconds(1500));
    EXPECT_LT(ended, milliseconds(2300));
  }
}

}  // namespace
