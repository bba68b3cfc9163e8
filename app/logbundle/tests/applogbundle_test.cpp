// SPDX-License-Identifier: GPL-2.0-or-later
// The application's log bundle, judged by zip's own test and listing: the
// daemon's folder inside, every output with its header and footer per run,
// runs of one tool in one file, the engine's logs and the daemon's crash
// reports, and nothing reached through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "app/client/tests/daemon_fixture.h"
#include "app/logbundle/applogbundle.h"
#include "testsupport/needs.h"
#include "testsupport/textpattern.h"

namespace {

using namespace std::chrono;
using vxtest::RunShell;
using vxtest::ShellQuote;

std::string Q(const std::string& s) { return ShellQuote(s); }

// The lines of a tool's output file that match the frame's pattern: the
// output itself may hold the same words (a kernel line "running under …").
size_t FrameLines(const std::string& text, const vxtest::TextPattern& frame) {
  size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (frame.Finds(line)) ++n;
  return n;
}
const vxtest::TextPattern kHeader("^[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6} running ");
const vxtest::TextPattern kFooter("^[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6} [^ ]+ finished\\. ");
size_t Runs(const std::string& text) { return FrameLines(text, kHeader); }

// A root with the folders a bundle reads and writes, and in its log
// folder a link that leads out of it.
struct Root {
  Root() {
    RunShell("cd " + Q(dir.path()) +
             " && mkdir -p tmp var/log var/crash && chmod 1777 tmp && printf secret > secret"
             " && ln -s " +
             Q(dir.file("secret")) +
             " var/log/fdisk_link.txt && printf report >"
             " var/crash/_usr_local_lib_org.vantryx.vantryx_vantryx-helper.0.crash && printf old > "
             "var/log/tklog_old.txt");
  }
  vxtest::TempDir dir;
  vxpaths::PlatformPaths paths{dir.path()};
};

// Makes one bundle through the client and waits until the zip is shown.
struct Bundle {
  std::mutex lock;
  std::condition_variable shown;
  std::string zip;
  bool closed = false;

  std::string Make(vxapp::QueueMainLoop& main, vxapp::HelperClient& client,
                   const vxpaths::PlatformPaths& paths, milliseconds wait) {
    vxapp::AppLogBundleOptions o;
    o.paths = paths;
    o.daemonWait = wait;
    o.poll = milliseconds(50);
    o.reveal = [this](const std::string& z) {
      std::lock_guard<std::mutex> hold(lock);
      zip = z;
    };
    o.closeSheet = [this] {
      std::lock_guard<std::mutex> hold(lock);
      closed = true;
      shown.notify_all();
    };
    vxapp::AppLogBundle bundle(main, client, o);
    bundle.saveLogFiles();
    EXPECT_FALSE(bundle.savingLogs());
    bundle.saveLogFilesContinue();
    EXPECT_TRUE(bundle.savingLogs());
    std::unique_lock<std::mutex> hold(lock);
    shown.wait_for(hold, seconds(60), [this] { return closed; });
    hold.unlock();
    main.Drain();
    EXPECT_FALSE(bundle.savingLogs());
    return zip;
  }
};

// Every output of a tool in the zip: as many footers as headers, at least
// one, the first line a header.
void ExpectHeadersAndFooters(const std::string& zip) {
  const std::string names = RunShell("unzip -Z1 " + Q(zip));
  const vxtest::TextPattern output("(^|/)(journalctl|lsblk|findmnt|dmesg|sgdisk|fdisk)\\.log$");
  std::istringstream lines(names);
  size_t outputs = 0;
  for (std::string name; std::getline(lines, name);) {
    if (!output.Finds(name)) continue;
    ++outputs;
    const std::string text = RunShell("unzip -p " + Q(zip) + " " + Q(name));
    SCOPED_TRACE(name);
    EXPECT_GE(Runs(text), 1u);
    EXPECT_EQ(Runs(text), FrameLines(text, kFooter));
    EXPECT_TRUE(kHeader.Finds(text));
  }
  EXPECT_GE(outputs, 3u) << names;
}

TEST(AppLogBundle, WithTheDaemonTheZipHoldsItsFolderAndEveryTaskAndNoLinkedFile) {
  VX_NEED_TOOLS("systemd-socket-activate", "zip", "unzip", "sfdisk", "sgdisk", "fdisk");
  Root root;
  vxtest::TempDir work;
  const std::string disk = work.file("disk.img");
  int st = 0;
  RunShell("truncate -s 4M " + Q(disk) +
               " && printf 'label: gpt\\nstart=2048, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n'"
               " | sfdisk -q " +
               Q(disk),
           &st);
  ASSERT_EQ(st, 0);
  const std::string socket = work.file("helper.sock");
  daemontest::Daemon daemon;
  ASSERT_TRUE(daemon.Start(socket, disk, work.path(), root.dir.path()));
  vxapp::QueueMainLoop main;
  vxapp::HelperClient client(main, socket);
  client.awakeFromNib();
  client.helperInstallationFinished(std::nullopt);
  // Once the client has registered with the daemon.
  for (int i = 0; i < 100 && !client.disks(); ++i) std::this_thread::sleep_for(milliseconds(100));
  ASSERT_TRUE(client.disks()) << daemon.Log();

  Bundle b;
  testing::internal::CaptureStderr();
  const std::string zip = b.Make(main, client, root.paths, seconds(60));
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(zip.empty()) << said << daemon.Log();
  EXPECT_TRUE(
      vxtest::TextPattern(root.dir.path() + "/tmp/(vantx_[0-9-]{17})/\\1\\.zip").Matches(zip))
      << zip;
  const std::string test = RunShell("unzip -t " + Q(zip) + " 2>&1", &st);
  EXPECT_EQ(st, 0) << test;
  const std::string base = zip.substr(zip.rfind('/') + 1, zip.size() - zip.rfind('/') - 5);
  const std::string names = RunShell("unzip -Z1 " + Q(zip));
  for (const char* name :
       {"journalctl.log", "lsblk.log", "findmnt.log", "lshw.xml", "tklog_old.txt",
        "_usr_local_lib_org.vantryx.vantryx_vantryx-helper.0.crash"})
    EXPECT_NE(names.find("\n" + base + "/" + name + "\n"), std::string::npos) << name << "\n"
                                                                              << names;
  vxtest::PatternGroups daemonFolder;
  ASSERT_TRUE(vxtest::TextPattern(base + "/vq-helper_[0-9-]{17}/").Finds(names, &daemonFolder))
      << names;
  for (const char* name : {"dmesg.log", "sgdisk.log", "fdisk.log"})
    EXPECT_NE(names.find(daemonFolder[0] + name), std::string::npos) << name << "\n" << names;
  EXPECT_EQ(names.find("fdisk_link.txt"), std::string::npos) << "a link is never followed";
  EXPECT_EQ(names.find("secret"), std::string::npos);
  // The engine's own logs of the daemon's scan, from the root's log folder.
  EXPECT_TRUE(
      vxtest::TextPattern(base + "/(tklog|bioosx|fdisk)(_[a-z0-9_]+)?\\.txt\n").Finds(names))
      << names;
  // Two runs of one tool share its output, each framed.
  auto runs = [&](const std::string& name) {
    return Runs(RunShell("unzip -p " + Q(zip) + " " + Q(name)));
  };
  // The journal of the daemon's and the installer's units only.
  const std::string journal = RunShell("unzip -p " + Q(zip) + " " + Q(base + "/journalctl.log"));
  EXPECT_EQ(Runs(journal), 1u);
  EXPECT_NE(
      journal.find(" running journalctl -b --no-pager"
                   " -u org.vantryx.vantryx.helper.service -u org.vantryx.vantryx.helper.socket"
                   " -u org.vantryx.vantryx.installer.service"
                   " -u org.vantryx.vantryx.installer.socket\n"),
      std::string::npos)
      << journal;
  EXPECT_EQ(runs(base + "/lsblk.log"), 2u);
  EXPECT_EQ(runs(daemonFolder[0] + "sgdisk.log"), 2u);
  EXPECT_EQ(runs(daemonFolder[0] + "fdisk.log"), 2u);
  EXPECT_NE(RunShell("unzip -p " + Q(zip) + " " + Q(daemonFolder[0] + "sgdisk.log"))
                .find(RunShell("sgdisk -p " + Q(disk))),
            std::string::npos);
  ExpectHeadersAndFooters(zip);
}

// Without a daemon the bundle holds the application's part alone, at once.
TEST(AppLogBundle, WithoutADaemonTheBundleHoldsTheApplicationsPartAlone) {
  VX_NEED_TOOLS("zip", "unzip");
  Root root;
  vxapp::QueueMainLoop main;
  vxapp::HelperClient client(main, root.dir.file("nobody-listens.sock"));
  client.awakeFromNib();
  Bundle b;
  const auto started = steady_clock::now();
  testing::internal::CaptureStderr();
  const std::string zip = b.Make(main, client, root.paths, seconds(30));
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(zip.empty());
  EXPECT_LT(steady_clock::now() - started, seconds(20)) << "nobody to wait for";
  int st = 0;
  RunShell("unzip -t " + Q(zip) + " >/dev/null 2>&1", &st);
  EXPECT_EQ(st, 0);
  // The zip is the user's alone, in a folder of its own only the user
  // may enter.
  const std::string folder = zip.substr(0, zip.rfind('/'));
  EXPECT_NE(folder, root.paths.TempFolder());
  EXPECT_EQ(RunShell("stat -c '%a %u %F' " + Q(zip) + " " + Q(folder)),
            "600 " + std::to_string(::getuid()) + " regular file\n700 " +
                std::to_string(::getuid()) + " directory\n");
  const std::string names = RunShell("unzip -Z1 " + Q(zip));
  EXPECT_EQ(names.find("vq-helper_"), std::string::npos) << names;
  EXPECT_NE(names.find("/lsblk.log"), std::string::npos) << names;
  ExpectHeadersAndFooters(zip);
}

// Only a folder the daemon made is copied, and only what lies in it.
TEST(AppLogBundle, OnlyTheDaemonsOwnFolderIsCopiedAndNoLinkInIt) {
  Root root;
  const std::string tmp = root.paths.TempFolder();
  RunShell("cd " + Q(tmp) +
           " && mkdir -p vq-helper_1/sub other && printf a > vq-helper_1/dmesg.log && printf b >"
           " vq-helper_1/sub/x && ln -s " +
           Q(root.dir.file("secret")) +
           " vq-helper_1/leak.log && ln -s "
           "vq-helper_1 vq-helper_link && mkfifo vq-helper_1/pipe && printf c > other/dmesg.log");
  vxtest::TempDir out;
  const struct {
    std::string path;
    bool copied;
  } cases[] = {
      {tmp + "/vq-helper_1", true},     {tmp + "/vq-helper_link", false},
      {tmp + "/other", false},          {root.dir.path() + "/vq-helper_1", false},
      {tmp + "/vq-helper_1/..", false}, {"/etc", false},
      {tmp + "/vq-helper_none", false}, {"vq-helper_1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vxapp::CopyDaemonBundle(c.path, out.path(), root.paths), c.copied);
  }
  EXPECT_EQ(RunShell("cd " + Q(out.path()) + " && find . | sort"),
            ".\n./vq-helper_1\n./vq-helper_1/dmesg.log\n./vq-helper_1/sub\n./vq-helper_1/sub/x\n");
}

}  // namespace
