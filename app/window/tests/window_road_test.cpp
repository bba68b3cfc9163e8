// SPDX-License-Identifier: GPL-2.0-or-later
// The whole road as a person takes it, on the demo disk through the real
// daemon: the welcome page, the wait page while no daemon answers yet
// (saying so), the edit page once it does, its sizes in binary units and
// the slider's ends labelled; the slider dragged, Continue and the
// confirmation (restating the sizes) clicked; the progress page through
// every stage of the engine, the bar following its percentage; then the
// result page, restating the sizes the disk now has. The disk has the size
// the window sent, and every file of the manifest. A screenshot of each
// page is kept in build/app/window/screenshots/WindowRoad.
#include <gtest/gtest.h>

#include <future>

#include "app/client/tests/daemon_fixture.h"
#include "app/window/tests/guifixture.h"
#include "app/wizard/bytesize.h"
#include "testsupport/fixturedisk.h"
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

struct Extent {
  uint64_t first = 0, last = 0;
  uint64_t bytes() const { return (last - first + 1) * 512; }
};
Extent PartitionExtent(const std::string& image, int n) {
  Extent e;
  const std::string out =
      RunShell("sgdisk -i " + std::to_string(n) + " " + ShellQuote(image) +
               " | awk '/^First sector/ {f=$3} /^Last sector/ {l=$3} END {print f, l}'");
  std::sscanf(out.c_str(), "%lu %lu", &e.first, &e.last);
  return e;
}

// The one blue button on the screen (the default button of the page or of
// the card over it), or a failure naming what was there.
Box TheBlueButton(const guitest::Image& shot) {
  const std::vector<Box> buttons = Buttons(Regions(shot, guitest::IsBlue));
  EXPECT_EQ(buttons.size(), 1u) << guitest::Describe(buttons);
  return buttons.empty() ? Box{} : buttons.back();
}
bool HasOneBlueButton(const guitest::Image& shot) {
  return Buttons(Regions(shot, guitest::IsBlue)).size() == 1;
}

TEST(WindowRoad, TheSliderMovesTheBoundaryOnTheDisk) {
  VX_NEED_TOOLS("Xvfb", "xdotool", "xwininfo", "import", "convert", "identify",
                "systemd-socket-activate", "sgdisk", "mkntfs", "python3");
  vxtest::TempDir dir;
  const std::string demo = dir.file("demo.img");
  ASSERT_EQ(daemontest::CopyDemo(demo), "");
  const std::string shots = guitest::ShotFolder("WindowRoad");
  const Extent mac0 = PartitionExtent(demo, 2), windows0 = PartitionExtent(demo, 3);
  ASSERT_GT(mac0.bytes(), 0u);

  guitest::VirtualDisplay display;
  ASSERT_NE(display.Start(), "") << "Xvfb did not start";
  // The application first, before any daemon answers at the socket.
  const std::string socket = dir.file("helper.sock");
  guitest::App app;
  ASSERT_TRUE(app.Start(display.display(), {socket, dir.file("home"), {}}));
  ASSERT_NE(app.WaitFor("page: welcome"), std::string::npos) << app.Log();
  ASSERT_NE(app.WaitFor("new state: 1"), std::string::npos) << "no daemon: busy\n" << app.Log();
  auto shot = app.ShotWhen(shots + "/1-welcome.png", HasOneBlueButton);
  ASSERT_GT(shot.width, 0) << "no screenshot";
  Box button = TheBlueButton(shot);
  app.Click(button.cx(), button.cy());
  ASSERT_NE(app.WaitFor("page: wait"), std::string::npos) << app.Log();
  // Not waiting for nothing: the page says that the helper is not there.
  ASSERT_NE(app.WaitFor("wait: The helper is not running: Vantry X finds no helper service at " +
                        socket + ":"),
            std::string::npos)
      << app.Log();
  shot = app.ShotWhen(shots + "/2-wait.png", HasOneBlueButton);
  EXPECT_EQ(Buttons(Regions(shot, guitest::IsBlue)).size(), 1u) << "Try Again";

  // The daemon comes: its disks bring the edit page.
  daemontest::Daemon daemon;
  ASSERT_TRUE(daemon.Start(socket, demo, dir.path()));
  ASSERT_NE(app.WaitFor("page: edit", 0, 30s), std::string::npos) << app.Log() << daemon.Log();
  EXPECT_NE(app.Log().find("wait: looking for disks"), std::string::npos) << app.Log();
  // The disk by its size and the image's name; the slider's ends.
  const auto Size = [](uint64_t bytes) { return vxapp::ByteSizeToString(double(bytes)); };
  EXPECT_NE(app.Log().find("disk: 192 MiB, demo.img"), std::string::npos) << app.Log();
  vxtest::PatternGroups ends;
  const std::string atEdit = app.Log();
  ASSERT_TRUE(vxtest::TextPattern("set disk: 0 \"[^\"]*\" left [0-9]+ \\[([0-9]+), ([0-9]+)\\]")
                  .Finds(atEdit, &ends))
      << atEdit;
  EXPECT_NE(atEdit.find("limits: Smallest: " + Size(std::stoull(ends[1])) +
                        ", Largest: " + Size(std::stoull(ends[2]))),
            std::string::npos)
      << atEdit;
  shot = app.ShotWhen(shots + "/3-edit.png", [](const guitest::Image& s) {
    return guitest::Bars(Regions(s, guitest::IsBlue)).size() == 1;
  });
  EXPECT_EQ(Buttons(Regions(shot, guitest::IsBlue)).size(), 0u)
      << "Continue is off until the size changes";
  const std::vector<Box> fill = guitest::Bars(Regions(shot, guitest::IsBlue));
  ASSERT_EQ(fill.size(), 1u) << "the slider's filled part: " << guitest::Describe(fill);

  // The knob sits at the end of the filled part: drag it a third to the left.
  const Box f = fill[0];
  app.Drag(f.right, f.cy(), f.left + f.width() * 2 / 3, f.cy());
  shot = app.ShotWhen(shots + "/4-edit-moved.png", HasOneBlueButton);
  button = TheBlueButton(shot);
  const std::vector<Box> moved = guitest::Bars(Regions(shot, guitest::IsBlue));
  ASSERT_EQ(moved.size(), 1u) << guitest::Describe(moved);
  EXPECT_LT(moved[0].width(), f.width()) << "the filled part follows the knob";
  app.Click(button.cx(), button.cy());
  ASSERT_NE(app.WaitFor("sheet: begin"), std::string::npos) << app.Log();
  // The card's Continue is the one blue button, at the top; the page's
  // own under the card is dimmed.
  shot = app.ShotWhen(shots + "/5-confirm.png", [](const guitest::Image& s) {
    const std::vector<Box> b = Buttons(Regions(s, guitest::IsBlue));
    return b.size() == 1 && b[0].cy() < s.height / 2;
  });
  button = TheBlueButton(shot);
  EXPECT_LT(button.cy(), shot.height / 2) << "the confirmation's Continue, on the card at the top";
  const size_t clicked = app.Log().size();
  app.Click(button.cx(), button.cy());
  ASSERT_NE(app.WaitFor("page: progress", clicked, 30s), std::string::npos)
      << app.Log() << daemon.Log();
  app.Shot(shots + "/6-progress.png");
  ASSERT_NE(app.WaitFor("page: result", clicked, 240s), std::string::npos)
      << app.Log() << daemon.Log();
  // The result restates the sizes once the daemon has measured the disk
  // again.
  ASSERT_NE(app.WaitFor("new state: 0", clicked, 60s), std::string::npos)
      << app.Log() << daemon.Log();
  shot = app.ShotWhen(shots + "/7-result.png", HasOneBlueButton);

  // The size the window sent.
  vxtest::PatternGroups m;
  const std::string log = app.Log();
  ASSERT_TRUE(
      vxtest::TextPattern("redistribute disk 0: new Mac size ([0-9]+) bytes").Finds(log, &m))
      << log;
  const uint64_t sent = std::stoull(m[1]);
  EXPECT_LT(sent, mac0.bytes());
  const vxtest::TextPattern limits("set disk: 0 \"[^\"]*\" left ([0-9]+) \\[([0-9]+), ([0-9]+)\\]");
  ASSERT_TRUE(limits.Finds(log, &m)) << log;
  EXPECT_GE(sent, std::stoull(m[2]));
  EXPECT_LE(sent, std::stoull(m[3]));
  EXPECT_NE(log.find("PC: progr=2"), std::string::npos) << "the redistribution's stage was shown";
  EXPECT_NE(log.find("PC: progr=3"), std::string::npos) << "and the engine's finish";
  EXPECT_NE(log.find("PC: perc="), std::string::npos) << "the bar follows the percentage";
  // The confirmation said each side's size now and after.
  const std::string before = Size(mac0.bytes()), windowsBefore = Size(windows0.bytes());
  EXPECT_NE(log.find("confirm: The Mac partition \xE2\x80\x9CMacintosh\xE2\x80\x9D goes from " +
                     before + " to " + Size(sent) + ", the Windows partition \xE2\x80\x9C" +
                     "Windows\xE2\x80\x9D from " + windowsBefore + " to "),
            std::string::npos)
      << log;

  // The disk: the Mac partition at the size sent, in whole 4 KiB units;
  // the Windows partition took the rest and keeps its end, starting on the
  // disk's grid right after the Mac partition (the demo disk's cylinder,
  // 2 MiB, is the grid's step).
  const Extent mac1 = PartitionExtent(demo, 2), windows1 = PartitionExtent(demo, 3);
  EXPECT_EQ(mac1.bytes(), daemontest::SizeMade(sent));
  // The result page says the sizes the disk has now.
  EXPECT_NE(app.Log().find("result text: Done: the disk was changed successfully.  The Mac "
                           "partition \xE2\x80\x9CMacintosh\xE2\x80\x9D is now " +
                           Size(mac1.bytes()) + " and the Windows partition \xE2\x80\x9C" +
                           "Windows\xE2\x80\x9D " + Size(windows1.bytes()) + "."),
            std::string::npos)
      << app.Log();
  EXPECT_EQ(mac1.first, mac0.first);
  EXPECT_EQ(windows1.last, windows0.last);
  EXPECT_GT(windows1.first, mac1.last);
  EXPECT_LT((windows1.first - mac1.last - 1) * 512, uint64_t(2) << 20);
  std::string out = RunShell("sgdisk -v " + ShellQuote(demo) + " 2>&1");
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  // Every file of the manifest, read by tools that are not ours, while the
  // application and the daemon end.
  auto manifest = std::async(std::launch::async, [&] {
    int status = 0;
    std::string said =
        RunShell(vxtest::VerifierCommand() + " --resized " + ShellQuote(demo) + " " +
                     ShellQuote(vxtest::MadeFixtureDisk("", "192M").manifest) + " 2>&1",
                 &status);
    return std::make_pair(status, said);
  });

  // The result page's Quit ends the application; the daemon, idle and
  // alone, ends by itself.
  button = TheBlueButton(shot);
  app.Click(button.cx(), button.cy());
  EXPECT_EQ(app.WaitExit(10s), 0) << app.Log();
  EXPECT_EQ(daemon.WaitExit(15s), 0) << daemon.Log();
  const auto [status, said] = manifest.get();
  EXPECT_EQ(status, 0) << said;
}

}  // namespace
