// SPDX-License-Identifier: GPL-2.0-or-later
// The window on a computer without a disk to offer: the no-disks page,
// saying why each disk is not offered; the menus; "Manual" (F1) opens the
// manual with the user's application for PDF files (here a recorder,
// registered as the desktop does), and without one the window says where
// the manual is; "Save logs…" makes the bundle and says where its zip file
// went. A disk whose layout needs repair: the bad-layout tab beside a disk
// that can be resized, the disk chooser naming both, and Continue
// repairing it at once. A user who is not an administrator, and a
// deployment of the helper that fails, are told why on the wait page, with
// Try Again. Screenshots in build/app/window/screenshots/<test>.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "app/client/tests/daemon_fixture.h"
#include "app/window/tests/guifixture.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

// Whether a user of no group may reach this program's build tree: every
// folder above it lets others through. A clone in a private folder (as
// mktemp -d makes) does not, and the application cannot start there as
// another user.
bool OthersReachTheBuildTree() {
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  for (;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.root_path()) return true;
  }
}

using namespace std::chrono_literals;
using guitest::Box;
using guitest::Buttons;
using guitest::Regions;
using vxtest::RunShell;
using vxtest::ShellQuote;

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(vxtest::WriteFileBytes(path, text.data(), text.size()));
}

// The user's application for PDF files: writes what it was asked to open.
void RegisterPdfRecorder(const std::string& home, const std::string& record) {
  const std::string script = home + "/recorder.sh";
  ASSERT_NO_FATAL_FAILURE(
      Write(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + ShellQuote(record) + "\n"));
  ::chmod(script.c_str(), 0755);
  ASSERT_NO_FATAL_FAILURE(Write(home + "/data/applications/pdf-recorder.desktop",
                                "[Desktop Entry]\nType=Application\nName=PDF recorder\nExec=" +
                                    script + " %u\nMimeType=application/pdf;\n"));
  ASSERT_NO_FATAL_FAILURE(Write(home + "/config/mimeapps.list",
                                "[Default Applications]\napplication/pdf=pdf-recorder.desktop\n"));
}

TEST(WindowPages, NoDisksTheMenusAndTheManual) {
  VX_NEED_TOOLS("Xvfb", "xdotool", "xwininfo", "import", "convert", "identify",
                "systemd-socket-activate", "sgdisk", "pdftotext");
  vxtest::TempDir dir;
  const std::string shots = guitest::ShotFolder("WindowPages.NoDisks");
  // A disk with one Linux partition: nothing to offer.
  const std::string linux = dir.file("linux.img");
  int status = 0;
  RunShell("truncate -s 64M " + ShellQuote(linux) + " && sgdisk -n 1:2048:0 -t 1:8300 " +
               ShellQuote(linux),
           &status);
  ASSERT_EQ(status, 0);
  const std::string home = dir.file("home"), record = dir.file("opened.txt");
  ASSERT_NO_FATAL_FAILURE(RegisterPdfRecorder(home, record));

  const std::string socket = dir.file("helper.sock");
  daemontest::Daemon daemon;
  ASSERT_TRUE(daemon.Start(socket, linux, dir.path()));
  guitest::VirtualDisplay display;
  ASSERT_NE(display.Start(), "");
  guitest::App app;
  ASSERT_TRUE(app.Start(display.display(), {socket, home, {}}));
  ASSERT_NE(app.WaitFor("page: welcome"), std::string::npos) << app.Log();
  // Continue once the daemon's empty list is in.
  ASSERT_NE(app.WaitFor("setdel = ", 0, 20s), std::string::npos) << app.Log() << daemon.Log();
  ASSERT_NE(app.WaitFor("new state: 0", 0, 20s), std::string::npos) << app.Log() << daemon.Log();
  auto shot = app.Shot(shots + "/1-welcome.png");
  const std::vector<Box> buttons = Buttons(Regions(shot, guitest::IsBlue));
  ASSERT_EQ(buttons.size(), 1u) << guitest::Describe(buttons);
  app.Click(buttons[0].cx(), buttons[0].cy());
  ASSERT_NE(app.WaitFor("page: nodisks"), std::string::npos) << app.Log();
  // Why the one disk is not offered, as the daemon found it.
  EXPECT_NE(app.Log().find("not offered: linux.img (64 MiB): partition 1 (Linux Filesystem Data "
                           "Partition) is of a kind this program does not work with"),
            std::string::npos)
      << app.Log();
  shot = app.Shot(shots + "/2-nodisks.png");
  EXPECT_EQ(Buttons(Regions(shot, guitest::IsBlue)).size(), 0u) << "nothing to continue with";

  // The application's menu, at the top left: "Save logs…" is there. The
  // bundle made, the window says where its zip file is.
  app.Click(30, 11);
  app.Shot(shots + "/3-menu.png");
  size_t mark = app.Log().size();
  app.Click(55, 44);
  ASSERT_NE(app.WaitFor("sheet: begin", mark), std::string::npos) << app.Log();
  shot = app.ShotWhen(shots + "/4-save-logs.png", [](const guitest::Image& s) {
    return Buttons(Regions(s, guitest::IsBlue)).size() == 1;
  });
  Box logsContinue = Buttons(Regions(shot, guitest::IsBlue)).at(0);
  app.Click(logsContinue.cx(), logsContinue.cy());
  const size_t saved = app.WaitFor("notice: The logs were saved: The zip file is ", mark, 120s);
  ASSERT_NE(saved, std::string::npos) << app.Log() << daemon.Log();
  const std::string log = app.Log();
  const std::string zip = log.substr(saved, log.find(". Send it", saved) - saved);
  EXPECT_EQ(zip, log.substr(log.find("logs saved to ") + 14, zip.size())) << log;
  EXPECT_EQ(zip.rfind("/tmp/vantx_", 0), 0u) << zip;
  struct stat st {};
  EXPECT_EQ(::stat(zip.c_str(), &st), 0) << zip;
  app.Shot(shots + "/5-logs-saved.png");
  RunShell("rm -rf " + ShellQuote(std::filesystem::path(zip).parent_path().string()));
  app.Key("Return");
  // The notice closes (its blue button goes) before the user presses F1:
  // a key sent while it still closed was lost on a loaded machine.
  shot = app.ShotWhen(shots + "/6-notice-closed.png", [](const guitest::Image& s) {
    return Buttons(Regions(s, guitest::IsBlue)).empty();
  });
  ASSERT_EQ(Buttons(Regions(shot, guitest::IsBlue)).size(), 0u) << "Return left the notice open";

  // F1: the manual, opened by the user's PDF application.
  app.Key("F1");
  ASSERT_NE(app.WaitFor("manual: "), std::string::npos) << app.Log();
  std::string opened;
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    opened = RunShell("cat " + ShellQuote(record) + " 2>/dev/null");
  }
  const std::string manual = vxtest::BinaryDir() + "/app/share/vantryx/manual.pdf";
  // As a path or as a file URI, as the desktop entry's %u gives it.
  EXPECT_TRUE(opened == manual + "\n" || opened == "file://" + manual + "\n")
      << opened << app.Log();
  // The file it opens is a manual a PDF reader reads.
  const std::string text = RunShell("pdftotext " + ShellQuote(manual) + " - 2>&1");
  for (const char* heading :
       {"Vantry X", "Before you start", "Choosing the new sizes", "Force Unmount", "Saving logs"})
    EXPECT_NE(text.find(heading), std::string::npos) << heading << "\n" << text;
  EXPECT_EQ(app.Page(), "nodisks");
}

TEST(WindowPages, WithoutAPdfReaderTheWindowSaysWhereTheManualIs) {
  VX_NEED_TOOLS("Xvfb", "xdotool", "xwininfo", "import", "convert", "identify");
  vxtest::TempDir dir;
  const std::string shots = guitest::ShotFolder("WindowPages.NoPdfReader");
  guitest::VirtualDisplay display;
  ASSERT_NE(display.Start(), "");
  guitest::App app;
  // No application of the system's either: the data folders are empty.
  const std::string data = dir.file("nodata");
  std::filesystem::create_directories(data);
  ASSERT_TRUE(app.Start(display.display(),
                        {dir.file("none.sock"), dir.file("home"), {}, {"XDG_DATA_DIRS=" + data}}));
  ASSERT_NE(app.WaitFor("page: welcome"), std::string::npos) << app.Log();
  app.Shot(shots + "/1-welcome.png");
  app.Key("F1");
  const std::string manual = vxtest::BinaryDir() + "/app/share/vantryx/manual.pdf";
  ASSERT_NE(app.WaitFor("notice: The manual could not be opened: No application to read PDF files "
                        "opened it. The manual is the file " +
                        manual + "; open it with a PDF reader."),
            std::string::npos)
      << app.Log();
  auto shot = app.ShotWhen(shots + "/2-no-reader.png", [](const guitest::Image& s) {
    return Buttons(Regions(s, guitest::IsBlue)).size() == 1;
  });
  // OK ends the card; the welcome page is as it was.
  const Box ok = Buttons(Regions(shot, guitest::IsBlue)).at(0);
  EXPECT_LT(ok.cy(), shot.height / 2) << "OK, on the card at the top";
  app.Click(ok.cx(), ok.cy());
  shot = app.Shot(shots + "/3-welcome-again.png");
  const std::vector<Box> blue = Buttons(Regions(shot, guitest::IsBlue));
  ASSERT_EQ(blue.size(), 1u) << guitest::Describe(blue);
  EXPECT_GT(blue[0].cy(), shot.height / 2) << "the welcome page's Continue";
}

// The daemon's socket as the service manager makes it: the
// administrators' group may open it, and nobody else.
void AdministratorsOnly(const std::string& socket, const std::string& group) {
  RunShell("chown root:" + group + " " + ShellQuote(socket) + " && chmod 0660 " +
           ShellQuote(socket));
}

// A user outside the administrators' group cannot open the daemon's
// socket: the wait page says so and names the group. Once an administrator
// has made the user one (here the setting names the user's own group),
// Try Again brings the disks at once.
TEST(WindowPages, AUserWhoIsNotAnAdministratorIsToldWhy) {
  VX_NEED_TOOLS("Xvfb", "xdotool", "xwininfo", "import", "convert", "identify",
                "systemd-socket-activate");
  if (::geteuid() != 0) VX_MISSING() << "running the application as another user needs root";
  if (!OthersReachTheBuildTree())
    GTEST_SKIP() << "the build tree lies in a folder other users cannot pass through";
  vxtest::TempDir dir;
  const std::string shots = guitest::ShotFolder("WindowPages.NotAnAdministrator");
  const std::string demo = dir.file("demo.img");
  ASSERT_EQ(daemontest::CopyDemo(demo), "");
  // The administrators' group, as the setting names it, for the daemon
  // and the application alike.
  const std::string prefs = dir.file("prefs");
  std::filesystem::create_directories(prefs);
  const auto AdminGroupIs = [&](const std::string& group) {
    Write(prefs + "/org.vantryx.vantryx.helper.conf", "admin_group=" + group + "\n");
  };
  ASSERT_NO_FATAL_FAILURE(AdminGroupIs("sudo"));
  const std::string prefsEnv = "VANTRYX_PREFS_DIR=" + prefs;
  const std::string socket = dir.file("helper.sock");
  auto daemon = std::make_unique<daemontest::Daemon>();
  ASSERT_TRUE(daemon->Start(socket, demo, dir.path(), {}, {prefsEnv}));
  AdministratorsOnly(socket, "sudo");
  // The user may reach the socket's folder and read the setting.
  ::chmod(dir.path().c_str(), 0711);
  ::chmod(prefs.c_str(), 0755);
  const uid_t nobody = 65534;
  const std::string home = "/tmp/vx-nobody-" + std::to_string(::getpid());
  std::filesystem::create_directories(home);
  guitest::VirtualDisplay display;
  ASSERT_NE(display.Start(), "");
  guitest::App app;
  ASSERT_TRUE(app.Start(display.display(), {socket, home, {}, {prefsEnv}, nobody}));
  ASSERT_NE(app.WaitFor("page: welcome"), std::string::npos) << app.Log();
  auto shot = app.ShotWhen(shots + "/1-welcome.png", [](const guitest::Image& s) {
    return Buttons(Regions(s, guitest::IsBlue)).size() == 1;
  });
  Box button = Buttons(Regions(shot, guitest::IsBlue)).at(0);
  app.Click(button.cx(), button.cy());
  ASSERT_NE(app.WaitFor("page: wait"), std::string::npos) << app.Log();
  ASSERT_NE(app.WaitFor("wait: Your account may not use the helper: Only members of the group "
                        "\xE2\x80\x9Csudo\xE2\x80\x9D may change disks with Vantry X."),
            std::string::npos)
      << app.Log();
  shot = app.ShotWhen(shots + "/2-not-allowed.png", [](const guitest::Image& s) {
    return Buttons(Regions(s, guitest::IsBlue)).size() == 1;
  });
  button = Buttons(Regions(shot, guitest::IsBlue)).at(0);

  // The administrator makes the user one: the setting names the user's
  // group, and the service manager starts the daemon with it.
  daemon.reset();
  ::unlink(socket.c_str());
  ASSERT_NO_FATAL_FAILURE(AdminGroupIs("nogroup"));
  daemon = std::make_unique<daemontest::Daemon>();
  ASSERT_TRUE(daemon->Start(socket, demo, dir.path(), {}, {prefsEnv}));
  AdministratorsOnly(socket, "nogroup");
  const size_t mark = app.Log().size();
  app.Click(button.cx(), button.cy());
  ASSERT_NE(app.WaitFor("try again", mark), std::string::npos) << app.Log();
  ASSERT_NE(app.WaitFor("page: edit", mark, 30s), std::string::npos) << app.Log() << daemon->Log();
  app.Shot(shots + "/3-edit.png");
  app.Kill();
  RunShell("rm -rf " + ShellQuote(home));
}

// The installed application (its program at the root's place) whose
// helper cannot be put in place: the error over the window, then the wait
// page saying it, and Try Again deploying once more.
TEST(WindowPages, AFailedDeploymentIsShownWithTryAgain) {
  VX_NEED_TOOLS("Xvfb", "xdotool", "xwininfo", "import", "convert", "identify");
  vxtest::TempDir dir;
  const std::string shots = guitest::ShotFolder("WindowPages.FailedDeployment");
  // A root whose application is this build's program, and nothing else:
  // no daemon, no installer to put it in place.
  const std::string root = dir.file("root");
  std::filesystem::create_directories(root + "/usr/local/bin");
  std::filesystem::create_symlink(guitest::AppPath(), root + "/usr/local/bin/vantryx-app");
  guitest::VirtualDisplay display;
  ASSERT_NE(display.Start(), "");
  guitest::App app;
  ASSERT_TRUE(app.Start(display.display(),
                        {dir.file("none.sock"), dir.file("home"), {}, {"VANTRYX_ROOT=" + root}}));
  ASSERT_NE(app.WaitFor("page: welcome"), std::string::npos) << app.Log();
  auto shot = app.ShotWhen(shots + "/1-welcome.png", [](const guitest::Image& s) {
    return Buttons(Regions(s, guitest::IsBlue)).size() == 1;
  });
  Box button = Buttons(Regions(shot, guitest::IsBlue)).at(0);
  app.Click(button.cx(), button.cy());
  const std::string missing =
      "Missing program: " + root + "/usr/local/lib/vantryx/vantryx-installer";
  ASSERT_NE(app.WaitFor("error: " + missing), std::string::npos) << app.Log();
  ASSERT_NE(app.WaitFor("wait: The helper could not be installed: " + missing +
                        "  Try Again installs the helper once more"),
            std::string::npos)
      << app.Log();
  shot = app.ShotWhen(shots + "/2-error.png", [](const guitest::Image& s) {
    const std::vector<Box> b = Buttons(Regions(s, guitest::IsBlue));
    return b.size() == 1 && b[0].cy() < s.height / 2;
  });
  // OK on the error; the wait page beneath says it, with Try Again.
  button = Buttons(Regions(shot, guitest::IsBlue)).at(0);
  app.Click(button.cx(), button.cy());
  shot = app.ShotWhen(shots + "/3-wait.png", [](const guitest::Image& s) {
    const std::vector<Box> b = Buttons(Regions(s, guitest::IsBlue));
    return b.size() == 1 && b[0].cy() > s.height / 2;
  });
  EXPECT_EQ(app.Page(), "wait");
  const size_t mark = app.Log().size();
  button = Buttons(Regions(shot, guitest::IsBlue)).at(0);
  app.Click(button.cx(), button.cy());
  ASSERT_NE(app.WaitFor("try again", mark), std::string::npos) << app.Log();
  ASSERT_NE(app.WaitFor("error: " + missing, mark), std::string::npos) << "deployed once more\n"
                                                                       << app.Log();
  app.Shot(shots + "/4-error-again.png");
}

TEST(WindowPages, ABadLayoutIsRepairedFromItsTab) {
  VX_NEED_TOOLS("Xvfb", "xdotool", "xwininfo", "import", "convert", "identify",
                "systemd-socket-activate", "sgdisk", "truncate", "mkntfs");
  vxtest::TempDir dir;
  const std::string shots = guitest::ShotFolder("WindowPages.BadLayout");
  const std::string demo = dir.file("demo.img"), msr = dir.file("msr.img");
  ASSERT_EQ(daemontest::CopyDemo(demo), "");
  // Its Windows partition carries the reserved type: the layout needs repair.
  int status = 0;
  RunShell("truncate -s 1300M " + ShellQuote(msr) +
               " && sgdisk -n 1:2048:+40M -t 1:ef00 -n 2:0:+100M -t 2:af00 " +
               "-n 3:0:+1000M -t 3:0c01 " + ShellQuote(msr),
           &status);
  ASSERT_EQ(status, 0);
  const std::string demoTable = RunShell("sgdisk -p " + ShellQuote(demo));

  const std::string socket = dir.file("helper.sock");
  daemontest::Daemon daemon;
  ASSERT_TRUE(daemon.Start(socket, msr + ":" + demo, dir.path()));
  guitest::VirtualDisplay display;
  ASSERT_NE(display.Start(), "");
  guitest::App app;
  ASSERT_TRUE(app.Start(display.display(), {socket, dir.file("home"), {}}));
  ASSERT_NE(app.WaitFor("page: welcome"), std::string::npos) << app.Log();
  ASSERT_NE(app.WaitFor("new state: 0", 0, 20s), std::string::npos) << app.Log() << daemon.Log();
  auto shot = app.ShotWhen(shots + "/1-welcome.png", [](const guitest::Image& s) {
    return !Buttons(Regions(s, guitest::IsBlue)).empty();
  });
  Box button = Buttons(Regions(shot, guitest::IsBlue)).at(0);
  app.Click(button.cx(), button.cy());
  ASSERT_NE(app.WaitFor("page: edit"), std::string::npos) << app.Log();
  EXPECT_NE(app.Log().find("setDisks: 2"), std::string::npos) << app.Log();

  // The first disk needs repair: its tab, and Continue on at once. The
  // page is drawn some time after the log names it: the shot waits for it.
  shot = app.ShotWhen(shots + "/2-badlayout.png", [](const guitest::Image& s) {
    return Buttons(Regions(s, guitest::IsBlue)).size() == 1;
  });
  const std::vector<Box> blue = Buttons(Regions(shot, guitest::IsBlue));
  ASSERT_EQ(blue.size(), 1u) << "Continue is on for a bad layout: " << guitest::Describe(blue);
  EXPECT_EQ(guitest::Bars(Regions(shot, guitest::IsBlue)).size(), 0u)
      << "no slider on the bad-layout tab";

  // The chooser names both disks, "size, name"; the second one is the
  // demo disk, with its slider; then back to the first.
  // Each click waits for what it opens to be drawn: under load a click on
  // a row the list has not drawn yet lands on the page behind it.
  const int width = shot.width;
  const auto listOpen = [&](const guitest::Image& s) {
    if (s.width != width) return false;
    const uint8_t* border = s.at(width / 2, 150);
    return border[0] < 40 && border[1] < 40 && border[2] < 40;
  };
  const auto openChooser = [&](const std::string& png) {
    app.Click(width / 2, 121);
    return listOpen(app.ShotWhen(png, listOpen));
  };
  // A click on a row of the open list is now and then lost on a loaded
  // machine: the list stays open and nothing is chosen. A person clicks
  // the row again; a click the list took closes it, and then the choice
  // is waited for as long as any page. `chosen` waits up to its argument.
  const auto chooseRow = [&](int y, const std::string& png,
                             const std::function<bool(std::chrono::milliseconds)>& chosen) {
    for (int tries = 0; tries < 3; ++tries) {
      app.Click(width / 2, y);
      if (chosen(5s)) return true;
      if (!listOpen(app.Shot(png))) return chosen(20s);
    }
    return false;
  };
  size_t mark = app.Log().size();
  ASSERT_TRUE(openChooser(shots + "/3-chooser.png")) << "the disk list opens";
  ASSERT_TRUE(chooseRow(210, shots + "/3b-chosen.png", [&](std::chrono::milliseconds most) {
    return app.WaitFor("set disk: 1 ", mark, most) != std::string::npos;
  })) << app.Log();
  shot = app.ShotWhen(shots + "/4-second-disk.png", [](const guitest::Image& s) {
    return guitest::Bars(Regions(s, guitest::IsBlue)).size() == 1;
  });
  EXPECT_EQ(guitest::Bars(Regions(shot, guitest::IsBlue)).size(), 1u) << "the slider";
  EXPECT_EQ(Buttons(Regions(shot, guitest::IsBlue)).size(), 0u) << "Continue off: no size changed";
  ASSERT_TRUE(openChooser(shots + "/4a-chooser.png")) << "the disk list opens again";
  const auto firstDiskTab = [](const guitest::Image& s) {
    return Buttons(Regions(s, guitest::IsBlue)).size() == 1;
  };
  ASSERT_TRUE(chooseRow(178, shots + "/4b-chosen.png", [&](std::chrono::milliseconds most) {
    return firstDiskTab(app.ShotWhen(shots + "/5-first-disk-again.png", firstDiskTab, most));
  })) << "the bad-layout tab's Continue";

  const size_t clicked = app.Log().size();
  app.Click(blue[0].cx(), blue[0].cy());
  ASSERT_NE(app.WaitFor("fix layout of disk 0", clicked), std::string::npos) << app.Log();
  EXPECT_EQ(app.Log().find("sheet: begin", clicked), std::string::npos)
      << "no confirmation for a repair";
  ASSERT_NE(app.WaitFor("page: wait", clicked, 20s), std::string::npos) << app.Log();
  ASSERT_NE(app.WaitFor("page: result", clicked, 120s), std::string::npos)
      << app.Log() << daemon.Log();
  shot = app.Shot(shots + "/6-result.png");

  const std::string type = RunShell("sgdisk -i 3 " + ShellQuote(msr) + " 2>&1");
  EXPECT_NE(type.find("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), std::string::npos) << type;
  const std::string verify = RunShell("sgdisk -v " + ShellQuote(msr) + " 2>&1");
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  EXPECT_EQ(RunShell("sgdisk -p " + ShellQuote(demo)), demoTable) << "the other disk is untouched";
  // The daemon rescans; the result page stays.
  ASSERT_NE(app.WaitFor("new state: 0", clicked, 30s), std::string::npos) << app.Log();
  EXPECT_EQ(app.Page(), "result");
}

}  // namespace
