// SPDX-License-Identifier: GPL-2.0-or-later
// The application as a person uses it, for the window tests: a virtual X
// server (Xvfb, on a display number it picks itself, so tests running at
// the same time never share one), the real vantryx-app started on it with
// its own configuration folder and the daemon's socket, its log to wait on
// ("page: edit", ...), screenshots, and xdotool moving the mouse and
// pressing keys. Buttons and the slider are found on the screenshot by
// their colour, as a person finds them by eye: the default button and the
// slider's filled part are blue, the button that forces an unmount red.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"

namespace guitest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vxtest::RunShell;
using vxtest::ShellQuote;

inline std::string AppPath() { return vxtest::BinaryDir() + "/app/bin/vantryx-app"; }

// Where a test keeps its screenshots, for a person to look at afterwards.
inline std::string ShotFolder(const std::string& test) {
  std::string folder = vxtest::BinaryDir() + "/app/window/screenshots/" + test;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

class VirtualDisplay {
 public:
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // ":N", or empty when the server did not start.
  std::string Start(int width = 1024, int height = 768) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]),
                        screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return {};
    display_ = ":" + number;
    return display_;
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// An image read back as RGB bytes (ImageMagick's convert).
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

inline Image ReadImage(const std::string& png) {
  Image image;
  const std::string size = RunShell("identify -format '%w %h' " + ShellQuote(png) + " 2>/dev/null");
  if (std::sscanf(size.c_str(), "%d %d", &image.width, &image.height) != 2) return {};
  const std::string raw = RunShell("convert " + ShellQuote(png) + " -depth 8 rgb:- 2>/dev/null");
  if (raw.size() != static_cast<size_t>(image.width) * image.height * 3) return {};
  image.rgb.assign(raw.begin(), raw.end());
  return image;
}

struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  int cx() const { return (left + right) / 2; }
  int cy() const { return (top + bottom) / 2; }
};

inline std::string Describe(const std::vector<Box>& boxes) {
  std::string out;
  for (const Box& b : boxes)
    out += "[" + std::to_string(b.left) + "," + std::to_string(b.top) + " " +
           std::to_string(b.width()) + "x" + std::to_string(b.height()) + "] ";
  return out;
}

// The bounding boxes of the connected areas of pixels that match, largest
// areas only (at least minPixels), top to bottom, left to right.
inline std::vector<Box> Regions(const Image& image,
                                const std::function<bool(const uint8_t*)>& match,
                                int minPixels = 40) {
  std::vector<int> seen(static_cast<size_t>(image.width) * image.height, 0);
  std::vector<Box> boxes;
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const size_t i = static_cast<size_t>(y) * image.width + x;
      if (seen[i] || !match(image.at(x, y))) continue;
      Box box{x, y, x, y};
      int count = 0;
      stack.assign(1, {x, y});
      seen[i] = 1;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        ++count;
        box.left = std::min(box.left, px), box.right = std::max(box.right, px);
        box.top = std::min(box.top, py), box.bottom = std::max(box.bottom, py);
        const int nx[] = {px + 1, px - 1, px, px}, ny[] = {py, py, py + 1, py - 1};
        for (int k = 0; k < 4; ++k) {
          if (nx[k] < 0 || ny[k] < 0 || nx[k] >= image.width || ny[k] >= image.height) continue;
          const size_t j = static_cast<size_t>(ny[k]) * image.width + nx[k];
          if (!seen[j] && match(image.at(nx[k], ny[k]))) {
            seen[j] = 1;
            stack.push_back({nx[k], ny[k]});
          }
        }
      }
      if (count >= minPixels) boxes.push_back(box);
    }
  return boxes;
}

// The theme's accent blue (default buttons, the slider's filled part) and
// its red (the button that forces an unmount), at full strength: a
// control that is off, or dimmed under a sheet, is paler.
inline bool IsBlue(const uint8_t* p) { return p[0] < 90 && p[1] > 100 && p[1] < 160 && p[2] > 190; }
inline bool IsRed(const uint8_t* p) { return p[0] > 180 && p[1] < 70 && p[2] < 80; }

// Buttons: areas at least 40 by 20 pixels; the slider's fill: wider than
// tall, at most 12 pixels high.
inline std::vector<Box> Buttons(const std::vector<Box>& areas) {
  std::vector<Box> out;
  for (const Box& b : areas)
    if (b.width() >= 40 && b.height() >= 20) out.push_back(b);
  return out;
}
inline std::vector<Box> Bars(const std::vector<Box>& areas) {
  std::vector<Box> out;
  for (const Box& b : areas)
    if (b.height() <= 12 && b.width() > b.height()) out.push_back(b);
  return out;
}

class App {
 public:
  struct Options {
    std::string socket;    // VANTRYX_HELPER_SOCKET
    std::string home;      // HOME, XDG_* folders under it
    std::string language;  // LANGUAGE, empty for none
    // More of the environment, "NAME=value" each.
    std::vector<std::string> environment = {};
    // Runs as this user (and group) when not root; the home becomes his.
    uid_t user = 0;
  };
  ~App() { Kill(); }

  bool Start(const std::string& display, const Options& o) {
    display_ = display;
    log_ = o.home + "/app.log";
    std::filesystem::create_directories(o.home + "/config");
    std::filesystem::create_directories(o.home + "/runtime");
    ::chmod((o.home + "/runtime").c_str(), 0700);
    if (o.user != 0)
      RunShell("chown -R " + std::to_string(o.user) + ":" + std::to_string(o.user) + " " +
               ShellQuote(o.home));
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* out = std::freopen(log_.c_str(), "w", stdout);
      if (!out || ::dup2(::fileno(stdout), 2) < 0) ::_exit(120);
      if (o.user != 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(o.user) != 0 || ::setuid(o.user) != 0))
        ::_exit(121);
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("GSK_RENDERER", "cairo", 1);
      ::setenv("GDK_BACKEND", "x11", 1);
      ::setenv("VANTRYX_HELPER_SOCKET", o.socket.c_str(), 1);
      ::setenv("HOME", o.home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (o.home + "/config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (o.home + "/data").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (o.home + "/cache").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (o.home + "/runtime").c_str(), 1);
      // No session bus: nothing to ask, no helper to start for it.
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
      ::setenv("NO_AT_BRIDGE", "1", 1);
      ::setenv("GTK_A11Y", "none", 1);
      ::setenv("LANG", "C.UTF-8", 1);
      if (o.language.empty())
        ::unsetenv("LANGUAGE");
      else
        ::setenv("LANGUAGE", o.language.c_str(), 1);
      // The test's own entries last: they win.
      for (const std::string& entry : o.environment) ::putenv(const_cast<char*>(entry.c_str()));
      ::execl(AppPath().c_str(), "vantryx-app", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid_ > 0;
  }

  std::string Log() const { return RunShell("cat " + ShellQuote(log_) + " 2>/dev/null"); }
  // Waits until the log holds line after offset `from`; the offset just
  // past it, or npos.
  size_t WaitFor(const std::string& line, size_t from = 0, std::chrono::milliseconds most = 20s) {
    const auto end = Clock::now() + most;
    do {
      const std::string log = Log();
      const size_t at = from < log.size() ? log.find(line, from) : std::string::npos;
      if (at != std::string::npos) return at + line.size();
      std::this_thread::sleep_for(50ms);
    } while (Clock::now() < end && Running());
    return std::string::npos;
  }
  // The page shown last, from the log.
  std::string Page() const {
    const std::string log = Log();
    const size_t at = log.rfind("vantryx-app: page: ");
    if (at == std::string::npos) return {};
    const size_t start = at + 19;
    return log.substr(start, log.find('\n', start) - start);
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // Its exit status once it has ended by itself, or -1.
  int WaitExit(std::chrono::milliseconds most) {
    const auto end = Clock::now() + most;
    while (Running() && Clock::now() < end) std::this_thread::sleep_for(20ms);
    return Running() ? -1 : exit_;
  }
  void Kill() {
    if (!Running()) return;
    ::kill(pid_, SIGTERM);
    if (WaitExit(3000ms) < 0 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // The window as it is now, after it has drawn what it was last asked to
  // (a moment to draw). Without a window manager it lies at the top left
  // of the screen, so its points are the screen's.
  Image Shot(const std::string& png) {
    std::this_thread::sleep_for(400ms);
    const std::string info =
        RunShell("DISPLAY=" + display_ + " xwininfo -name 'Vantry X' 2>/dev/null");
    int x = -1, y = -1, w = 0, h = 0;
    const auto field = [&](const char* name, int* v) {
      const size_t at = info.find(name);
      if (at != std::string::npos) *v = std::atoi(info.c_str() + at + std::strlen(name));
    };
    field("Absolute upper-left X:", &x);
    field("Absolute upper-left Y:", &y);
    field("Width:", &w);
    field("Height:", &h);
    std::string crop;
    if (x == 0 && y == 0 && w > 0 && h > 0)
      crop = " -crop " + std::to_string(w) + "x" + std::to_string(h) + "+0+0 +repage";
    RunShell("DISPLAY=" + display_ + " import -window root" + crop + " " + ShellQuote(png) +
             " 2>&1");
    return ReadImage(png);
  }
  // The window once it shows what `ready` looks for: shots until one
  // does, or the last one after `most`. A page is drawn some time after
  // the log names it, and how long depends on the build and the machine's
  // load, so a test that looks for a control waits for it to be drawn.
  Image ShotWhen(const std::string& png, const std::function<bool(const Image&)>& ready,
                 std::chrono::milliseconds most = 20s) {
    const auto end = Clock::now() + most;
    Image shot = Shot(png);
    while (!(shot.width > 0 && ready(shot)) && Clock::now() < end) shot = Shot(png);
    return shot;
  }
  void Click(int x, int y) {
    Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 click 1");
  }
  void Drag(int x1, int y1, int x2, int y2) {
    const int mid = (x1 + x2) / 2;
    Xdo("mousemove " + std::to_string(x1) + " " + std::to_string(y1) +
        " sleep 0.1 mousedown 1 sleep 0.1 mousemove " + std::to_string(mid) + " " +
        std::to_string(y1) + " sleep 0.1 mousemove " + std::to_string(x2) + " " +
        std::to_string(y2) + " sleep 0.1 mouseup 1");
  }
  void Key(const std::string& keys) { Xdo("key " + keys); }
  std::string Xdo(const std::string& args) {
    return RunShell("DISPLAY=" + display_ + " xdotool " + args + " 2>&1");
  }

 private:
  pid_t pid_ = -1;
  int exit_ = -1;
  std::string display_;
  std::string log_;
};

}  // namespace guitest
