// SPDX-License-Identifier: GPL-2.0-or-later
// The critical question in the window: the demo disk on a loop device, its
// Windows volume mounted (ntfs-3g) and held by a process. The slider and
// the confirmation start a redistribution; the engine cannot unmount the
// volume and asks; the window shows the question over the progress page
// with the volume's mount point. Cancel stops the operation before any
// change (the result page names the stage and the error, and says that
// the disk is unchanged; the table and the mount stay). Retry has the engine try again, plainly,
// which asks again while the volume is held; once the user has quit the program that held it, Force
// Unmount has the engine force the unmount, and the redistribution goes through. Screenshots in
// build/app/window/screenshots/WindowQuestion.*.
#include <gtest/gtest.h>

#include "app/client/tests/daemon_fixture.h"
#include "app/window/tests/guifixture.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/textpattern.h"

namespace {

using namespace std::chrono_literals;
using guitest::Box;
using guitest::Buttons;
using guitest::Regions;
using vxtest::RunShell;
using vxtest::ShellQuote;

class WindowQuestion : public ::testing::Test {
 protected:
  // The window started on the busy disk, the redistribution started from
  // the slider, and the question shown; shots named in `shots`.
  void AskTheQuestion(const std::string& test) {
    VX_NEED_TOOLS("Xvfb", "xdotool", "xwininfo", "import", "convert", "identify",
                  "systemd-socket-activate", "losetup", "partx", "ntfs-3g", "findmnt", "sgdisk",
                  "mkntfs");
    struct stat st {};
    if (::geteuid() != 0 || ::stat("/dev/loop-control", &st) != 0 || ::stat("/dev/fuse", &st) != 0)
      VX_MISSING() << "loop devices and FUSE need root, /dev/loop-control and /dev/fuse";
    shots = guitest::ShotFolder(test);
    const std::string demo = dir.file("demo.img");
    ASSERT_EQ(daemontest::CopyDemo(demo), "");
    const std::string why = busy.Set(demo, dir.file("mnt"));
    if (!why.empty()) VX_MISSING() << why;
    tableBefore = RunShell("sgdisk -p " + busy.loop);

    const std::string socket = dir.file("helper.sock");
    ASSERT_TRUE(daemon.Start(socket, busy.loop, dir.path(), {},
                             {daemontest::QuickUnmountRetries(dir.path())}));
    ASSERT_NE(display.Start(), "");
    ASSERT_TRUE(app.Start(display.display(), {socket, dir.file("home"), {}}));
    ASSERT_NE(app.WaitFor("new state: 0", 0, 30s), std::string::npos) << app.Log() << daemon.Log();
    auto shot = app.Shot(shots + "/1-welcome.png");
    Box button = Buttons(Regions(shot, guitest::IsBlue)).at(0);
    app.Click(button.cx(), button.cy());
    ASSERT_NE(app.WaitFor("page: edit"), std::string::npos) << app.Log();
    shot = app.Shot(shots + "/2-edit.png");
    const std::vector<Box> fill = guitest::Bars(Regions(shot, guitest::IsBlue));
    ASSERT_EQ(fill.size(), 1u) << guitest::Describe(fill);
    app.Drag(fill[0].right, fill[0].cy(), fill[0].left + fill[0].width() * 3 / 4, fill[0].cy());
    shot = app.Shot(shots + "/3-edit-moved.png");
    button = Buttons(Regions(shot, guitest::IsBlue)).at(0);
    app.Click(button.cx(), button.cy());
    ASSERT_NE(app.WaitFor("sheet: begin"), std::string::npos) << app.Log();
    shot = app.Shot(shots + "/4-confirm.png");
    button = Buttons(Regions(shot, guitest::IsBlue)).at(0);
    app.Click(button.cx(), button.cy());
    ASSERT_NE(app.WaitFor("page: progress", 0, 30s), std::string::npos) << app.Log();
    ASSERT_NE(app.WaitFor("alert: ", 0, 90s), std::string::npos) << app.Log() << daemon.Log();
    EXPECT_NE(app.Log().find("\xE2\x80\x9C" + busy.mount + "\xE2\x80\x9D cannot be unmounted"),
              std::string::npos)
        << "the question names the mount point\n"
        << app.Log();
  }

  // The question's buttons on the screen: Retry (blue, the default), Force
  // Unmount (red), and Cancel to the left of it.
  void FindAnswers(const guitest::Image& shot) {
    const std::vector<Box> blue = Buttons(Regions(shot, guitest::IsBlue));
    const std::vector<Box> red = Buttons(Regions(shot, guitest::IsRed));
    ASSERT_EQ(blue.size(), 1u) << guitest::Describe(blue);
    ASSERT_EQ(red.size(), 1u) << guitest::Describe(red);
    retry = blue[0];
    force = red[0];
    EXPECT_LT(force.right, retry.left) << "Retry, the first button, is the last in the row";
    cancel = force;
    cancel.right = force.left - 8 - 8;
    cancel.left = cancel.right - 60;
  }

  std::string Mounted() { return RunShell("findmnt -rn -o TARGET -S " + busy.loop + "p3"); }

  vxtest::TempDir dir;
  daemontest::BusyLoop busy;
  daemontest::Daemon daemon;
  guitest::VirtualDisplay display;
  guitest::App app;
  std::string shots, tableBefore;
  Box retry, force, cancel;
};

TEST_F(WindowQuestion, CancelStopsTheRedistributionBeforeAnyChange) {
  ASSERT_NO_FATAL_FAILURE(AskTheQuestion("WindowQuestion.Cancel"));
  if (IsSkipped()) return;
  const auto shot = app.Shot(shots + "/5-question.png");
  ASSERT_NO_FATAL_FAILURE(FindAnswers(shot));
  const size_t asked = app.Log().size();
  app.Click(cancel.cx(), cancel.cy());
  ASSERT_NE(app.WaitFor("critical question answered 0", asked), std::string::npos) << app.Log();
  ASSERT_NE(app.WaitFor("page: result", asked, 60s), std::string::npos)
      << app.Log() << daemon.Log();
  app.Shot(shots + "/6-result.png");
  // The engine's cancel, named by the stage it stopped in (the check of
  // the Windows volume, which locks it).
  vxtest::PatternGroups m;
  const std::string log = app.Log();
  ASSERT_TRUE(vxtest::TextPattern("result 0x([0-9a-f]{8}) at stage ([0-9-]+): (.*)").Finds(log, &m))
      << log;
  EXPECT_EQ(m[1], "00010091") << log;
  EXPECT_EQ(m[3].rfind("The check of the Windows volume failed with error: ", 0), 0u) << m[3];
  // And the page says that nothing was written.
  EXPECT_NE(log.find("result text: The check of the Windows volume failed with error: Aborted by "
                     "user  The operation stopped before anything was written: the disk is "
                     "unchanged."),
            std::string::npos)
      << log;
  EXPECT_EQ(RunShell("sgdisk -p " + busy.loop), tableBefore);
  EXPECT_EQ(Mounted(), busy.mount + "\n");
}

// The engine's trace of its attempts to lock the Windows volume for
// writing, each with whether it forces the unmount ("arg1=1").
std::string LockAttempts(const std::string& logs, const std::string& device) {
  return RunShell("cat " + ShellQuote(logs) +
                  "/*.txt 2>/dev/null | grep -o 'LockForWrite:entry arg0=" + device +
                  " arg1=[01]' | sed 's/.*arg1=//' | tr -d '\\n'");
}

TEST_F(WindowQuestion, RetryTriesAgainAndForceUnmountForces) {
  ASSERT_NO_FATAL_FAILURE(AskTheQuestion("WindowQuestion.RetryThenForce"));
  if (IsSkipped()) return;
  const std::string device = busy.loop + "p3";
  const std::string attempts = LockAttempts(dir.path(), device);
  EXPECT_EQ(attempts, "0") << "one plain attempt before the question";
  auto shot = app.Shot(shots + "/5-question.png");
  ASSERT_NO_FATAL_FAILURE(FindAnswers(shot));
  size_t asked = app.Log().size();
  app.Click(retry.cx(), retry.cy());
  ASSERT_NE(app.WaitFor("critical question answered 2", asked), std::string::npos) << app.Log();
  // Still held: the engine tries again, plainly, and asks again.
  ASSERT_NE(app.WaitFor("alert: ", asked, 90s), std::string::npos) << app.Log() << daemon.Log();
  EXPECT_EQ(LockAttempts(dir.path(), device), "00");
  EXPECT_EQ(RunShell("sgdisk -p " + busy.loop), tableBefore)
      << "nothing changed while the volume was mounted";
  shot = app.Shot(shots + "/6-asked-again.png");
  ASSERT_NO_FATAL_FAILURE(FindAnswers(shot));

  // The user quits the program that held the volume, and forces.
  RunShell("kill " + busy.holder + "; sleep 0.3");
  busy.holder.clear();
  asked = app.Log().size();
  app.Click(force.cx(), force.cy());
  ASSERT_NE(app.WaitFor("critical question answered 1", asked), std::string::npos) << app.Log();
  ASSERT_NE(app.WaitFor("page: result", asked, 240s), std::string::npos)
      << app.Log() << daemon.Log();
  app.Shot(shots + "/7-result.png");
  EXPECT_EQ(LockAttempts(dir.path(), device), "001") << "the third attempt forced the unmount";
  EXPECT_NE(app.Log().find("result 0x00000000", asked), std::string::npos)
      << app.Log() << daemon.Log();
  EXPECT_EQ(Mounted(), "") << "the volume is unmounted";
  vxtest::PatternGroups m;
  const std::string log = app.Log();
  ASSERT_TRUE(vxtest::TextPattern("new Mac size ([0-9]+) bytes").Finds(log, &m)) << log;
  const std::string bounds =
      RunShell("sgdisk -i 2 " + busy.loop +
               " | awk '/^First sector/ {f=$3} /^Last sector/ {print ($3 - f + 1) * 512}'");
  EXPECT_EQ(std::strtoull(bounds.c_str(), nullptr, 10), daemontest::SizeMade(std::stoull(m[1])));
  const std::string verify = RunShell("sgdisk -v " + busy.loop + " 2>&1");
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
}

}  // namespace
