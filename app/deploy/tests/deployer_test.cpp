// SPDX-License-Identifier: GPL-2.0-or-later
// The deployment's runs over a stand-in installer (served here) and a
// stand-in for the installer's "bless" (a script): which step each
// answer leads to, and the error a run ends with. Each run blesses at
// most once and installs at most once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/deploy/helperdeployer.h"
#include "compat/ipc/service.h"
#include "installer/protocol/installermessages.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

using namespace std::chrono;
using vxapp::DeployError;
using vxtest::RunShell;
using vxtest::ShellQuote;

// The installer's socket served by a thread of this test, once started.
class StandInInstaller : public vxinstall::InstallerRequests {
 public:
  int32_t answerVersion = 2;
  std::optional<vxinstall::InstallError> answerInstall;
  std::function<void()> onInstall;
  std::atomic<int> installs{0};
  std::vector<std::string> names;
  std::string from;

  void Start(const std::string& socket) {
    std::string why;
    ASSERT_TRUE(listener_.Bind(socket, 0600, static_cast<gid_t>(-1), &why)) << why;
    thread_ = std::thread([this] {
      while (!stop_) {
        vxipc::UniqueFd c;
        vxipc::PeerCredentials peer;
        if (listener_.Accept(50, &c, &peer) != IPC_SUCCESS) continue;
        vxipc::Frame request;
        if (vxipc::ReceiveFrame(c.get(), vxinstall::kInstallRequestMax, 2000, &request) != 0)
          continue;
        std::vector<uint8_t> reply;
        vxinstall::installer_server(request, *this, &reply);
        vxipc::SendFrame(c.get(), reply.data(), reply.size(), -1, 2000);
      }
    });
  }
  ~StandInInstaller() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int32_t version(int32_t* v) override { return *v = answerVersion, 0; }
  std::optional<vxinstall::InstallError> installComponents(const std::vector<std::string>& n,
                                                           const std::string& f) override {
    ++installs;
    names = n;
    from = f;
    if (onInstall) onInstall();
    return answerInstall;
  }

 private:
  vxipc::Listener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Deployer : public ::testing::Test {
 protected:
  void SetUp() override {
    RunShell("mkdir -p " + Q(root_.file("run")) + " " + Q(root_.file("usr/local/lib/vantryx")) +
             " " + Q(root_.file("lib")));
    vxtest::WriteFileBytes(root_.file("lib/component"), std::string("shipped"));
    component_ = root_.file("lib/component");
    // The table holds the digest of "shipped".
    vxapp::HelperComponent row;
    row.name = "component";
    row.folder = root_.file("lib");
    const std::string hex = RunShell("printf shipped | sha1sum");
    for (size_t i = 0; i < 20; ++i)
      row.sha1[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    options_.paths = paths_;
    options_.components = {row};
    options_.privileged = true;
    Bless("exit 0");
  }
  static std::string Q(const std::string& s) { return ShellQuote(s); }
  // What the shipped installer's "bless" does: the shell text given,
  // after counting the call.
  void Bless(const std::string& body) {
    vxtest::WriteFileBytes(
        paths_.AppInstaller(),
        "#!/bin/sh\necho \"$*\" >> " + Q(root_.file("bless.calls")) + "\n" + body + "\n");
    ::chmod(paths_.AppInstaller().c_str(), 0755);
  }
  size_t Blessed() {
    const std::string calls = RunShell("cat " + Q(root_.file("bless.calls")) + " 2>/dev/null");
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), '\n'));
  }
  void Break() { vxtest::WriteFileBytes(component_, std::string("changed")); }
  // Starts the runs and gives the first error a run ends with (none:
  // success); unset when no run ended in time.
  std::optional<std::optional<DeployError>> Deploy(bool allowed,
                                                   milliseconds most = milliseconds(10000)) {
    std::mutex lock;
    std::condition_variable ended;
    std::optional<std::optional<DeployError>> result;
    vxapp::QueueMainLoop main;
    {
      vxapp::VQHelperDeployer deployer(main, options_, [&](const std::optional<DeployError>& e) {
        std::lock_guard<std::mutex> hold(lock);
        if (!result) result = e;
        ended.notify_all();
      });
      testing::internal::CaptureStderr();
      testing::internal::CaptureStdout();
      if (allowed)
        deployer.didAllowedInteraction();
      else
        deployer.applicationDidFinishLaunching();
      std::unique_lock<std::mutex> hold(lock);
      ended.wait_for(hold, most, [&] { return result.has_value(); });
      hold.unlock();
      main.Drain();
      if (result && !*result) {
        EXPECT_TRUE(deployer.installedHelper());
      }
    }
    log_ = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return result;
  }
  vxtest::TempDir root_;
  vxpaths::PlatformPaths paths_{root_.path()};
  vxapp::DeployerOptions options_;
  std::string component_;
  std::string log_;
};

TEST_F(Deployer, AnInstalledHelperEndsTheRunAtOnceEvenBeforeConsent) {
  const auto r = Deploy(false);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_EQ(Blessed(), 0u);
  EXPECT_NE(log_.find("check_helper: yes"), std::string::npos) << log_;
}

TEST_F(Deployer, BeforeConsentARunStopsQuietlyWhereItWouldAskForIt) {
  Break();
  EXPECT_FALSE(Deploy(false, milliseconds(500))) << "nothing is posted";
  EXPECT_EQ(Blessed(), 0u);
  EXPECT_NE(log_.find("deploy installer"), std::string::npos) << log_;
}

TEST_F(Deployer, AnInstallerThatAnswersIsAskedToInstallFromTheHelperFolderWithoutBlessing) {
  Break();
  StandInInstaller installer;
  // Its installation mends the component.
  installer.onInstall = [&] { vxtest::WriteFileBytes(component_, std::string("shipped")); };
  installer.Start(paths_.InstallerSocket());
  const auto r = Deploy(true);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt) << log_;
  EXPECT_EQ(Blessed(), 0u) << "an installer that answers is not blessed again";
  EXPECT_EQ(installer.installs.load(), 1);
  EXPECT_EQ(installer.names, std::vector<std::string>{"component"});
  EXPECT_EQ(installer.from, paths_.AppHelperFolder());
}

TEST_F(Deployer, EachWayARunFailsEndsItWithItsError) {
  const struct {
    const char* what;
    std::string bless;  // the bless stand-in's body
    bool installer;     // an installer answers
    int32_t version;
    std::optional<vxinstall::InstallError> install;
    DeployError error;
    size_t blessed;
    int installs;
  } cases[] = {
      {"no installer comes up after blessing",
       "exit 0",
       false,
       2,
       {},
       {"VQHD", 1, "Bad installer"},
       1,
       0},
      {"an installer of version 1 counts as none",
       "exit 0",
       true,
       1,
       {},
       {"VQHD", 1, "Bad installer"},
       1,
       0},
      {"the blessing fails with its error",
       "echo 'VQInstallerErrorDomain -1: Failed to load installer' >&2; exit 1",
       false,
       2,
       {},
       {"VQInstallerErrorDomain", -1, "Failed to load installer"},
       1,
       0},
      {"the installer's own error",
       "exit 0",
       true,
       2,
       vxinstall::InstallError{"POSIX", 28, "copy: No space"},
       {"POSIX", 28, "copy: No space"},
       0,
       1},
      {"installed, and the component still differs",
       "exit 0",
       true,
       2,
       {},
       {"VQHD", 1, "Bad helper"},
       0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunShell("rm -f " + Q(root_.file("bless.calls")) + " " + Q(paths_.InstallerSocket()));
    Break();
    Bless(c.bless);
    StandInInstaller installer;
    installer.answerVersion = c.version;
    installer.answerInstall = c.install;
    if (c.installer) installer.Start(paths_.InstallerSocket());
    const auto r = Deploy(true);
    ASSERT_TRUE(r) << log_;
    ASSERT_TRUE(*r) << log_;
    EXPECT_EQ(**r, c.error) << log_;
    EXPECT_EQ(Blessed(), c.blessed);
    EXPECT_EQ(installer.installs.load(), c.installs);
  }
}

// pkexec answers 127 both when the user may not and when the program it
// is to run is missing: a missing program (pkexec itself, or the
// installer) is said as such, naming it; a refusal stays an authorization
// error.
TEST_F(Deployer, AMissingProgramIsSaidAsSuchAndARefusalAsAnAuthorizationError) {
  const std::string pkexec = paths_.Pkexec(), installer = paths_.AppInstaller();
  RunShell("mkdir -p " + Q(root_.file("usr/bin")));
  const struct {
    const char* what;
    bool privileged;
    const char* pkexec;  // the stand-in's body, or none
    bool installer;      // the shipped installer is there
    std::string error;
  } cases[] = {
      // As pkexec does: 127 when it cannot run its program, else it runs it.
      {"the installer is missing", false,
       "[ -x \"$1\" ] || { echo \"Cannot run program $1\" >&2; exit 127; }; exec \"$@\"", false,
       "Missing program: " + installer},
      {"pkexec is missing", false, nullptr, true, "Missing program: " + pkexec},
      {"the user may not", false, "exit 127", true, "Authorization error"},
      {"the user dismissed the dialog", false, "exit 126", true, "Authorization error"},
      {"root, and the installer is missing", true, nullptr, false, "Missing program: " + installer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunShell("rm -f " + Q(pkexec) + " " + Q(root_.file("bless.calls")));
    if (c.pkexec) {
      vxtest::WriteFileBytes(pkexec, std::string("#!/bin/sh\n") + c.pkexec + "\n");
      ::chmod(pkexec.c_str(), 0755);
    }
    Bless("exit 0");
    if (!c.installer) ::unlink(installer.c_str());
    options_.privileged = c.privileged;
    Break();
    const auto r = Deploy(true);
    ASSERT_TRUE(r) << log_;
    ASSERT_TRUE(*r) << log_;
    EXPECT_EQ((*r)->description, c.error) << log_;
    EXPECT_EQ((*r)->domain, "VQHD");
    EXPECT_EQ((*r)->code, 1);
    EXPECT_EQ(Blessed(), 0u);
  }
}

TEST(DeployerCommand, ConsentGoesThroughPkexecAndTheRootFollows) {
  const vxpaths::PlatformPaths system, other("/srv/r");
  EXPECT_EQ(vxapp::BlessCommand(system, false),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/local/lib/vantryx/vantryx-installer",
                                      "bless"}));
  EXPECT_EQ(vxapp::BlessCommand(system, true),
            (std::vector<std::string>{"/usr/local/lib/vantryx/vantryx-installer", "bless"}));
  EXPECT_EQ(vxapp::BlessCommand(other, false),
            (std::vector<std::string>{"/srv/r/usr/bin/pkexec",
                                      "/srv/r/usr/local/lib/vantryx/vantryx-installer", "--root",
                                      "/srv/r", "bless"}));
}

}  // namespace
