// SPDX-License-Identifier: GPL-2.0-or-later
// The whole deployment in a temporary root, as on a machine where the
// application was just installed the documented way (cmake --install
// --component app): the shell client stands in as the installed
// application (its deployment is the application's), pkexec and
// systemctl are stand-ins that record their calls (the latter starts the
// units' programs by their sockets, as the service manager does), and the
// installer and the daemon are the real programs. Judged by sha1sum
// against the component table, stat, systemd-analyze, readelf for the run
// paths, and the daemon answering once installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/deploy/gencomps.h"
#include "helper/paths/platformpaths.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using vxtest::RunShell;
using vxtest::ShellQuote;

std::string Q(const std::string& s) { return ShellQuote(s); }

std::string Hex(const std::array<uint8_t, 20>& digest) {
  char text[41];
  for (size_t i = 0; i < 20; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// The entries of the run paths (RUNPATH, RPATH) of every ELF file under
// folder that do not start at the file's own folder ($ORIGIN), one line
// each ("file: entry"). A file that loads the sanitizer's runtime (a
// sanitized tree, never shipped) may name that runtime's folder.
std::string ForeignRunPaths(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    char magic[4] = {};
    if (in.read(magic, 4) && std::memcmp(magic,
                                         "\x7f"
                                         "ELF",
                                         4) == 0)
      files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  std::string found;
  for (const std::string& file : files) {
    const std::string dynamic = RunShell("readelf -d " + Q(file));
    const bool sanitized = dynamic.find("libclang_rt") != std::string::npos;
    std::istringstream lines(dynamic);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos)
        continue;
      const size_t open = line.find('['), close = line.rfind(']');
      std::istringstream entries(line.substr(open + 1, close - open - 1));
      for (std::string entry; std::getline(entries, entry, ':');) {
        if (entry.rfind("$ORIGIN", 0) == 0) continue;
        if (sanitized && entry.find("/clang/") != std::string::npos) continue;
        found.append(file).append(": ").append(entry).append("\n");
      }
    }
  }
  return found;
}

class DeployInRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("cmake", "readelf", "systemd-socket-activate", "systemd-analyze", "sha1sum",
                  "stat", "setpriv");
    if (::geteuid() != 0) VX_MISSING() << "the installer and its checks need root";
    const std::string &bin = vxtest::BinaryDir(), &src = vxtest::SourceDir();
    // The application as installed; the shell client in its place, and the
    // stand-ins.
    int st = 0;
    const std::string installed =
        RunShell("cmake --install " + Q(bin) + " --component app --prefix " +
                     Q(root_.file("usr/local")) + " 2>&1",
                 &st);
    ASSERT_EQ(st, 0) << installed;
    installedRunPaths_ = ForeignRunPaths(root_.file("usr/local"));
    const std::string out =
        RunShell("set -e; cd " + Q(root_.path()) +
                 "; chmod 755 .; mkdir -p usr/bin run tmp var/log usr/lib/systemd; cp " +
                 Q(bin + "/tools/vantryx-helper-ask") + " usr/local/bin/vantryx-app; cp " +
                 Q(src + "/app/deploy/tests/fake_systemctl.sh") + " usr/bin/systemctl; cp " +
                 Q(src + "/app/deploy/tests/fake_pkexec.sh") +
                 " usr/bin/pkexec; cp -r /lib/systemd/system usr/lib/systemd/; "
                 "echo ok 2>&1");
    ASSERT_EQ(out, "ok\n");
  }
  void TearDown() override {
    // Whatever the stand-in service manager started.
    RunShell("for f in " + Q(root_.path()) +
             "/run/*.pid; do [ -f \"$f\" ] && kill $(cat \"$f\") 2>/dev/null; done; true");
  }
  // Runs the installed application's shell client under the root.
  std::string App(const std::string& args, int* status, const std::string& env = {}) {
    return RunShell("VANTRYX_ROOT=" + Q(root_.path()) + " VANTRYX_DISKS= " + env + " " +
                        Q(paths_.AppProgram()) + " " + args + " 2>&1",
                    status);
  }
  std::string Calls(const char* what) {
    return RunShell("cat " + Q(root_.file(what)) + " 2>/dev/null");
  }
  // What the installation may change: the daemon's folder, the units, the tool.
  std::string Installed() {
    return RunShell(
        "cd " + Q(root_.path()) +
        " && find usr/local/lib/org.vantryx.vantryx etc usr/local/libexec "
        "-printf '%p %y %m %s\\n' 2>/dev/null | sort; find usr/local/lib/org.vantryx.vantryx etc "
        "-type f -exec sha1sum {} + 2>/dev/null | sort");
  }
  // sha1sum of every installed component against the application's table.
  void ExpectInstalledAsShipped() {
    for (const vxapp::HelperComponent& c : vxapp::helper_components(paths_)) {
      SCOPED_TRACE(c.name);
      const std::string file = c.folder + "/" + c.name;
      EXPECT_EQ(RunShell("sha1sum < " + Q(file)).substr(0, 40), Hex(c.sha1));
      const bool program = c.name == "vantryx-helper" || c.name == "vantryx-fsck-hfs";
      EXPECT_EQ(RunShell("stat -c '%U:%G %a' " + Q(file)),
                program ? "root:root 755\n" : "root:root 644\n");
    }
  }
  vxtest::TempDir root_;
  vxpaths::PlatformPaths paths_{root_.path()};
  // What ForeignRunPaths found in what cmake installed.
  std::string installedRunPaths_;
};

// What the application installs and ships, and the daemon once
// installed, load libraries from their own folder and the system's, never
// from a folder of the build tree: whoever could write there would run
// code as root.
TEST_F(DeployInRoot, NothingInstalledOrShippedLooksForLibrariesInTheBuildTree) {
  EXPECT_EQ(ForeignRunPaths(vxtest::BinaryDir() + "/app/deploy/Helper"), "");
  EXPECT_EQ(installedRunPaths_, "");
  int st = 0;
  const std::string out = App("deploy --as-user", &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_EQ(ForeignRunPaths(paths_.LibraryFolder()), "");
  EXPECT_EQ(ForeignRunPaths(paths_.ToolFolder()), "");
  // The installed daemon's libraries are those of its folder.
  const std::string lib = paths_.LibraryFolder();
  EXPECT_EQ(RunShell("ldd " + Q(lib + "/vantryx-helper") + " | grep -c '=> " + lib + "/lib'"),
            "6\n")
      << RunShell("ldd " + Q(lib + "/vantryx-helper"));
}

TEST_F(DeployInRoot, ThroughPkexecTheInstallerInstallsADaemonThatAnswersAndRefusesAnyOtherRequest) {
  int st = 0;
  std::string out = App("deploy --as-user", &st);
  ASSERT_EQ(st, 0) << out << Calls("systemctl.calls");
  EXPECT_NE(out.find("deploy: installed"), std::string::npos) << out;
  // Consent was asked once, for the installer's own installation.
  EXPECT_EQ(Calls("pkexec.calls"), paths_.AppInstaller() + " --root " + root_.path() + " bless\n");
  EXPECT_EQ(
      Calls("systemctl.calls"),
      "disable --now org.vantryx.vantryx.installer.socket org.vantryx.vantryx.installer.service\n"
      "daemon-reload\nenable --now org.vantryx.vantryx.installer.socket\n"
      "disable --now org.vantryx.vantryx.helper.socket org.vantryx.vantryx.helper.service\n"
      "daemon-reload\nenable --now org.vantryx.vantryx.helper.socket\n");
  ExpectInstalledAsShipped();
  EXPECT_EQ(RunShell("stat -c '%U:%G %a' " + Q(paths_.InstallerTool())), "root:root 755\n");
  EXPECT_EQ(RunShell("cmp " + Q(paths_.InstallerTool()) + " " + Q(paths_.AppInstaller()) +
                     " && echo same"),
            "same\n");
  std::string units;
  for (const char* u :
       {"org.vantryx.vantryx.helper.socket", "org.vantryx.vantryx.helper.service",
        "org.vantryx.vantryx.installer.socket", "org.vantryx.vantryx.installer.service"}) {
    units += " " + Q(paths_.UnitFile(u));
    EXPECT_EQ(RunShell("stat -c '%U:%G %a' " + Q(paths_.UnitFile(u))), "root:root 644\n") << u;
  }
  const std::string verify =
      RunShell("systemd-analyze verify --root=" + Q(root_.path()) + units + " 2>&1", &st);
  EXPECT_EQ(st, 0) << verify;
  EXPECT_EQ(verify, "");
  // The daemon, started by its socket from its own folder, answers.
  out = RunShell(Q(vxtest::BinaryDir() + "/tools/vantryx-helper-ask") + " --socket " +
                 Q(paths_.HelperSocket()) + " --no-callbacks alive 2>&1");
  EXPECT_EQ(out, "rc=0 alive=0\n")
      << RunShell("cat " + Q(root_.file("org.vantryx.vantryx.helper.out")));
  EXPECT_NE(RunShell("grep -c '^checkin: ok' " + Q(root_.file("org.vantryx.vantryx.helper.out"))),
            "0\n");

  // The installer takes nothing else, from nobody else, and changes
  // nothing when it refuses.
  const std::string before = Installed();
  const std::string helper = paths_.AppHelperFolder();
  out = App("install " + Q(helper) + " libjrv.so ../../../../etc/cron.d/x", &st);
  EXPECT_NE(out.find("rc=0 error VQInstallerErrorDomain -1 \"Not a component of the helper: "
                     "../../../../etc/cron.d/x\""),
            std::string::npos)
      << out;
  out = App("install " + Q(root_.path() + "/tmp") + " libjrv.so", &st);
  EXPECT_NE(out.find("rc=0 error VQInstallerErrorDomain -1 \"Components are installed only from"),
            std::string::npos)
      << out;
  // A program other than the installed application, even as root.
  out = RunShell("VANTRYX_ROOT=" + Q(root_.path()) + " " +
                 Q(vxtest::BinaryDir() + "/tools/vantryx-helper-ask") + " install " + Q(helper) +
                 " libjrv.so 2>&1");
  EXPECT_EQ(out, "rc=8\n");
  // The installed application run by a user who is no administrator (the
  // socket opened to all for this: the installer checks by itself).
  ::chmod(paths_.InstallerSocket().c_str(), 0666);
  out = RunShell("VANTRYX_ROOT=" + Q(root_.path()) +
                 " setpriv --reuid=65534 --regid=65534 --clear-groups " + Q(paths_.AppProgram()) +
                 " install " + Q(helper) + " libjrv.so 2>&1");
  EXPECT_EQ(out, "rc=8\n");
  EXPECT_EQ(Installed(), before);
  const std::string said = RunShell("cat " + Q(root_.file("org.vantryx.vantryx.installer.out")));
  EXPECT_NE(said.find("runs " + vxtest::BinaryDir() + "/tools/vantryx-helper-ask, not " +
                      paths_.AppProgram()),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("uid 65534 is neither root nor in group"), std::string::npos) << said;

  // Deployed once, a new launch finds everything in place and asks nobody.
  out = App("deploy --as-user", &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(Calls("pkexec.calls"), paths_.AppInstaller() + " --root " + root_.path() + " bless\n");
}

TEST_F(DeployInRoot, ADismissedDialogInstallsNothingAndRootNeedsNoneAndAChangedFileIsMended) {
  int st = 0;
  std::string out = App("deploy --as-user", &st, "FAKE_PKEXEC_STATUS=126");
  EXPECT_EQ(st, 1) << out;
  EXPECT_NE(out.find("deploy: error VQHD 1 \"Authorization error\""), std::string::npos) << out;
  EXPECT_EQ(Calls("systemctl.calls"), "");
  EXPECT_EQ(RunShell("ls -A " + Q(root_.path() + "/usr/local/lib")), "vantryx\n");

  // Root puts the installer in place itself.
  out = App("deploy", &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_EQ(Calls("pkexec.calls"), paths_.AppInstaller() + " --root " + root_.path() + " bless\n")
      << "only the dismissed call went through pkexec";
  ExpectInstalledAsShipped();

  // A component changed after installation (one byte longer) is installed
  // again by the installer that runs already: no new consent is needed.
  RunShell("printf x >> " + Q(paths_.LibraryFolder() + "/libmirel.so"));
  const size_t calls = Calls("systemctl.calls").size();
  out = App("deploy --as-user", &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(out.find("SHA1(libmirel.so)"), std::string::npos) << out;
  EXPECT_NE(out.find("checksum is bad"), std::string::npos) << out;
  EXPECT_EQ(Calls("pkexec.calls"), paths_.AppInstaller() + " --root " + root_.path() + " bless\n");
  EXPECT_GT(Calls("systemctl.calls").size(), calls);
  ExpectInstalledAsShipped();
}

}  // namespace
