// SPDX-License-Identifier: GPL-2.0-or-later
// The installer in a temporary root, judged by outside tools: sha1sum of
// what it installed against its source, stat for owner and mode, and
// systemd-analyze for the units it wrote. A request for anything but the
// daemon's own names from the application's own folder is refused with
// nothing changed; a failure stops before the job is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/paths/adminsetting.h"
#include "helper/paths/components.h"
#include "installer/core/bless.h"
#include "installer/core/installer.h"
#include "installer/core/rootfiles.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

using vxinstall::InstallError;
using vxtest::RunShell;
using vxtest::ShellQuote;

// The service manager as the installer drives it, recorded.
struct RecordingManager : vxinstall::ServiceManager {
  std::vector<std::string> calls;
  bool loads = true;
  void Unload(const std::vector<std::string>& units) override {
    std::string c = "unload";
    for (const std::string& u : units) c += " " + u;
    calls.push_back(c);
  }
  bool Load(const std::string& unit) override {
    calls.push_back("load " + unit);
    return loads;
  }
};

std::vector<std::string> AllNames() {
  std::vector<std::string> names;
  for (const auto& c : vxpaths::kHelperComponents) names.push_back(c.name);
  return names;
}

class InstallerInRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) VX_MISSING() << "the installer gives its files to root";
    // The application's helper folder, its files with any modes.
    ASSERT_EQ(RunShell("mkdir -p " + Q(paths_.AppHelperFolder()) + " && echo ok"), "ok\n");
    mode_t odd[] = {0600, 0777, 0640, 0700, 0604, 0755, 0666, 0500};
    size_t i = 0;
    for (const std::string& name : AllNames()) {
      const std::string content =
          name == "vantryx-helper" ? "#!/bin/sh\nexit 0\n" : "content of " + name + "\n";
      ASSERT_TRUE(vxtest::WriteFileBytes(paths_.AppHelperFolder() + "/" + name, content));
      ::chmod((paths_.AppHelperFolder() + "/" + name).c_str(), odd[i++ % 8]);
    }
  }
  static std::string Q(const std::string& s) { return ShellQuote(s); }
  // Every file under the root with its size, mode and content digest.
  std::string Tree() {
    return RunShell(
        "cd " + Q(root_.path()) +
        " && find . -printf '%p %y %m %s\\n' | sort && find . -type f -exec sha1sum {} + | sort");
  }
  std::optional<InstallError> Install(const std::vector<std::string>& names,
                                      const std::string& from) {
    vxinstall::Installer installer(paths_, manager_);
    testing::internal::CaptureStderr();
    std::optional<InstallError> e = installer.installComponents(names, from);
    testing::internal::GetCapturedStderr();
    return e;
  }
  vxtest::TempDir root_;
  vxpaths::PlatformPaths paths_{root_.path()};
  RecordingManager manager_;
};

TEST_F(InstallerInRoot, InstallsEveryComponentAsRootWithItsModeAndAJobSystemdAccepts) {
  VX_NEED_TOOLS("sha1sum", "stat", "systemd-analyze");
  ASSERT_EQ(Install(AllNames(), paths_.AppHelperFolder()), std::nullopt);
  const std::string lib = paths_.LibraryFolder();
  for (const auto& c : vxpaths::kHelperComponents) {
    SCOPED_TRACE(c.name);
    const std::string installed = lib + "/" + c.name,
                      shipped = paths_.AppHelperFolder() + "/" + c.name;
    EXPECT_EQ(RunShell("sha1sum < " + Q(installed)), RunShell("sha1sum < " + Q(shipped)));
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(RunShell("stat -c '%U:%G %a' " + Q(installed)),
              std::string("root:root ") + mode + "\n");
  }
  EXPECT_EQ(RunShell("stat -c '%U:%G %a' " + Q(lib)), "root:root 755\n");
  const std::string units = paths_.UnitFolder() + "/org.vantryx.vantryx.helper.";
  EXPECT_EQ(RunShell("stat -c '%U:%G %a' " + Q(units + "socket") + " " + Q(units + "service")),
            "root:root 644\nroot:root 644\n");
  EXPECT_EQ(manager_.calls,
            (std::vector<std::string>{
                "unload org.vantryx.vantryx.helper.socket org.vantryx.vantryx.helper.service",
                "load org.vantryx.vantryx.helper.socket"}));
  // The service manager's own check, with its standard units in the root.
  ASSERT_EQ(
      RunShell("mkdir -p " + Q(root_.file("usr/lib/systemd")) + " && cp -r /lib/systemd/system " +
               Q(root_.file("usr/lib/systemd/")) + " && echo ok"),
      "ok\n");
  int st = 0;
  const std::string out = RunShell("systemd-analyze verify --root=" + Q(root_.path()) + " " +
                                       Q(units + "socket") + " " + Q(units + "service") + " 2>&1",
                                   &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(out, "");
  // Without the daemon's program in place the job is no good.
  ::unlink((lib + "/vantryx-helper").c_str());
  RunShell("systemd-analyze verify --root=" + Q(root_.path()) + " " + Q(units + "service") +
               " >/dev/null 2>&1",
           &st);
  EXPECT_NE(st, 0);
}

TEST_F(InstallerInRoot, ASecondInstallationRebuildsTheFolderAndAnEmptyOneLeavesItEmpty) {
  ASSERT_EQ(Install(AllNames(), paths_.AppHelperFolder()), std::nullopt);
  const std::string lib = paths_.LibraryFolder();
  vxtest::WriteFileBytes(lib + "/left-over", std::string("old"));
  // The daemon's folder replaced by a link to somewhere else: the link
  // goes, what it points at stays.
  vxtest::TempDir elsewhere;
  vxtest::WriteFileBytes(elsewhere.file("keep"), std::string("keep"));
  ASSERT_EQ(Install({"libjrv.so"}, paths_.AppHelperFolder()), std::nullopt);
  EXPECT_EQ(RunShell("ls " + Q(lib)), "libjrv.so\n");
  RunShell("rm -rf " + Q(lib) + " && ln -s " + Q(elsewhere.path()) + " " + Q(lib));
  manager_.calls.clear();
  ASSERT_EQ(Install({}, paths_.AppHelperFolder()), std::nullopt);
  EXPECT_EQ(RunShell("stat -c %F " + Q(lib) + " && ls -A " + Q(lib)), "directory\n");
  EXPECT_EQ(RunShell("cat " + Q(elsewhere.file("keep"))), "keep");
  EXPECT_EQ(manager_.calls.size(), 2u) << "the job is written and loaded all the same";
}

TEST_F(InstallerInRoot, AFailureStopsTheInstallationBeforeTheJob) {
  // A component missing from the source: the copies stop there.
  ::unlink((paths_.AppHelperFolder() + "/libobr.so").c_str());
  std::optional<InstallError> e = Install(AllNames(), paths_.AppHelperFolder());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain, "POSIX");
  EXPECT_EQ(e->code, ENOENT);
  EXPECT_EQ(RunShell("ls " + Q(paths_.LibraryFolder())),
            "libjrv.so\nlibmirel.so\nlibpolder.so\nlibunitext.so\nvantryx-helper\n");
  EXPECT_FALSE(vxtest::RunCommand("test -e " +
                                  Q(paths_.UnitFile("org.vantryx.vantryx.helper.socket"))) == 0);
  EXPECT_EQ(manager_.calls.size(), 1u) << "unloaded, never loaded";
  // A source that is a link to another file is not copied.
  ASSERT_EQ(::symlink("/etc/passwd", (paths_.AppHelperFolder() + "/libobr.so").c_str()), 0);
  e = Install(AllNames(), paths_.AppHelperFolder());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, ELOOP) << e->description;
  // The service manager does not take the job.
  ::unlink((paths_.AppHelperFolder() + "/libobr.so").c_str());
  vxtest::WriteFileBytes(paths_.AppHelperFolder() + "/libobr.so", std::string("obr"));
  manager_.loads = false;
  e = Install(AllNames(), paths_.AppHelperFolder());
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (InstallError{"VQInstallerErrorDomain", -1, "Failed to load helper"}));
}

// Root copies nothing but the daemon's own files from the application's
// own folder: any other request changes nothing at all.
TEST_F(InstallerInRoot, OtherNamesAndOtherFoldersAreRefusedAndNothingIsWritten) {
  vxtest::TempDir foreign;
  RunShell("cp -a " + Q(paths_.AppHelperFolder()) + "/. " + Q(foreign.path()));
  ASSERT_EQ(::symlink(paths_.AppHelperFolder().c_str(), root_.file("link-to-helper").c_str()), 0);
  const struct {
    std::vector<std::string> names;
    std::string from;
  } cases[] = {
      {{"vantryx-helper", "../../../../etc/cron.d/x"}, paths_.AppHelperFolder()},
      {{"sub/libjrv.so"}, paths_.AppHelperFolder()},
      {{"libjrv.so/"}, paths_.AppHelperFolder()},
      {{"/etc/passwd"}, paths_.AppHelperFolder()},
      {{"bash"}, paths_.AppHelperFolder()},
      {{""}, paths_.AppHelperFolder()},
      {AllNames(), foreign.path()},
      {AllNames(), root_.file("nowhere")},
      {AllNames(), paths_.AppHelperFolder() + "/.."},
      {{}, foreign.path()},
  };
  const std::string before = Tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " " + (c.names.empty() ? "(none)" : c.names.back()));
    const std::optional<InstallError> e = Install(c.names, c.from);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain, "VQInstallerErrorDomain");
    EXPECT_EQ(e->code, -1);
  }
  EXPECT_EQ(Tree(), before);
  EXPECT_TRUE(manager_.calls.empty());
  // The same folder reached through a link is the application's own.
  EXPECT_EQ(Install({"libjrv.so"}, root_.file("link-to-helper")), std::nullopt);
}

// The daemon's and the installer's sockets let in the administrators'
// group the setting names (the default without one), the very group the
// programs behind them take requests from; systemd accepts the units.
TEST_F(InstallerInRoot, TheSocketUnitsLetInTheAdministratorsGroupOfTheSetting) {
  VX_NEED_TOOLS("systemd-analyze");
  ASSERT_EQ(
      RunShell("mkdir -p " + Q(root_.file("usr/lib/systemd")) + " && cp -r /lib/systemd/system " +
               Q(root_.file("usr/lib/systemd/")) + " && echo ok"),
      "ok\n");
  vxtest::TempDir prefs;
  const std::string conf = prefs.file("org.vantryx.vantryx.helper.conf");
  const struct {
    const char* setting;  // the file's text, or none
    const char* group;
  } cases[] = {{nullptr, "sudo"}, {"admin_group = adm\n", "adm"}, {"admin_group =\n", "sudo"}};
  ::setenv("VANTRYX_PREFS_DIR", prefs.path().c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "no setting");
    ::unlink(conf.c_str());
    if (c.setting) vxtest::WriteFileBytes(conf, std::string(c.setting));
    vxinstall::Installer installer(paths_, manager_, vxpaths::AdminGroup());
    testing::internal::CaptureStderr();
    EXPECT_EQ(installer.installComponents(AllNames(), paths_.AppHelperFolder()), std::nullopt);
    EXPECT_EQ(vxinstall::BlessInstaller(paths_, manager_, paths_.AppHelperFolder() + "/libjrv.so",
                                        vxpaths::AdminGroup()),
              std::nullopt);
    testing::internal::GetCapturedStderr();
    std::string units;
    for (const std::string unit : {"org.vantryx.vantryx.helper", "org.vantryx.vantryx.installer"}) {
      const std::string socket = paths_.UnitFile(unit + ".socket");
      EXPECT_EQ(RunShell("grep '^SocketGroup=' " + Q(socket)),
                std::string("SocketGroup=") + c.group + "\n")
          << unit;
      units += " " + Q(socket) + " " + Q(paths_.UnitFile(unit + ".service"));
    }
    int st = 0;
    const std::string out =
        RunShell("systemd-analyze verify --root=" + Q(root_.path()) + units + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, "");
  }
  ::unsetenv("VANTRYX_PREFS_DIR");
}

TEST(InstallerPeers, OnlyRootOrAnAdministratorRunningTheInstalledApplicationMayInstall) {
  vxtest::TempDir root;
  const vxpaths::PlatformPaths paths(root.path());
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  ASSERT_EQ(RunShell("mkdir -p " + ShellQuote(root.file("usr/local/bin")) + " && echo ok"), "ok\n");
  // The installed application is this very program (through a link, as a
  // packaged program may be).
  ASSERT_EQ(::symlink(self, paths.AppProgram().c_str()), 0);
  const pid_t me = ::getpid();
  const struct {
    const char* what;
    uid_t uid;
    pid_t pid;
    std::string group;
    bool may;
  } cases[] = {
      {"root running the application", 0, me, "sudo", true},
      {"an administrator running it", 65534, me, "nogroup", true},
      {"a user not in the group", 65534, me, "sudo", false},
      {"no such group", 65534, me, "no-such-group-here", false},
      {"root running another program", 0, ::getppid(), "sudo", false},
      {"no process", 0, 0, "sudo", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vxipc::PeerCredentials peer;
    peer.uid = c.uid;
    peer.pid = c.pid;
    std::string why;
    EXPECT_EQ(vxinstall::PeerMayInstall(peer, paths, c.group, &why), c.may) << why;
    EXPECT_EQ(why.empty(), c.may);
  }
  // Without an installed application nobody may.
  ::unlink(paths.AppProgram().c_str());
  vxipc::PeerCredentials peer;
  peer.uid = 0;
  peer.pid = me;
  std::string why;
  EXPECT_FALSE(vxinstall::PeerMayInstall(peer, paths, "sudo", &why));
}

}  // namespace
