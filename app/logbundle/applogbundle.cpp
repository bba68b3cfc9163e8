// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/logbundle/applogbundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "app/client/applog.h"
#include "helper/logsaver/logsaver.h"

namespace vxapp {

namespace {

constexpr char kDaemonPrefix[] = "vq-helper_";

bool CopyFileAt(int fromDir, const char* name, int toDir) {
  const int in = ::openat(fromDir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
  const int out =
      ok ? ::openat(toDir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
  ok = out >= 0;
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = ::write(out, buffer, static_cast<size_t>(n)) == n;
  }
  ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// Copies what lies in fromDir into toDir: regular files and folders, never
// through a link.
void CopyTree(int fromDir, int toDir) {
  DIR* dir = ::fdopendir(::dup(fromDir));
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(fromDir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (!CopyFileAt(fromDir, e->d_name, toDir))
        AppLog("copy %s: %s", e->d_name, std::strerror(errno));
    } else if (S_ISDIR(st.st_mode) && ::mkdirat(toDir, e->d_name, 0700) == 0) {
      const int from =
          ::openat(fromDir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int to = ::openat(toDir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (from >= 0 && to >= 0) CopyTree(from, to);
      if (from >= 0) ::close(from);
      if (to >= 0) ::close(to);
    }
  }
  ::closedir(dir);
}

// The folder the bundle is made in: <temporary folder>/vantx_<time>/
// vantx_<time>, its zip to come beside it, both inside a folder of their
// own that only the user may enter. The bundle holds the kernel's
// messages and the disks' tables.
std::optional<std::string> MakeBundleFolder(const vxpaths::PlatformPaths& paths) {
  const std::optional<std::string> home = vxlogs::log_saver_create_logs_dir("vantx", paths);
  if (!home) return std::nullopt;
  const std::string folder = *home + home->substr(home->rfind('/'));
  if (::mkdir(folder.c_str(), 0700) != 0) {
    AppLog("mkdir %s: %s", folder.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  return folder;
}

}  // namespace

bool CopyDaemonBundle(const std::string& path, const std::string& folder,
                      const vxpaths::PlatformPaths& paths) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string name = path.substr(slash + 1);
  if (path.substr(0, slash) != paths.TempFolder() || name.rfind(kDaemonPrefix, 0) != 0 ||
      name.find("..") != std::string::npos)
    return false;
  const int from = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return false;
  const std::string target = folder + "/" + name;
  bool ok = ::mkdir(target.c_str(), 0700) == 0;
  const int to = ok ? ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (to >= 0) CopyTree(from, to);
  ok = to >= 0;
  ::close(from);
  if (to >= 0) ::close(to);
  return ok;
}

// What one bundle shares between its worker and the main thread.
struct AppLogBundle::Run {
  std::mutex lock;
  std::optional<std::string> daemonPath;
  bool done = false;
};

AppLogBundle::AppLogBundle(MainLoop& main, HelperClient& client, AppLogBundleOptions options)
    : main_(main), client_(client), options_(std::move(options)) {}

AppLogBundle::~AppLogBundle() {
  alive_->store(false);
  stopping_ = true;
}

void AppLogBundle::saveLogFiles() { savingLogs_ = false; }

void AppLogBundle::saveLogFilesContinue() {
  savingLogs_ = true;
  worker_.Async([this] { Worker(); });
}

void AppLogBundle::Worker() {
  AppLog("saving logs");
  const std::vector<vxlogs::LogTask> tasks = vxlogs::log_saver_get_default_tasks(options_.paths);
  const std::optional<std::string> folder = MakeBundleFolder(options_.paths);
  if (!folder) return;
  AppLog("logs_dir: %s", folder->c_str());

  // The daemon's folder arrives on the main thread; the request goes from
  // there too, where the client keeps its link to the daemon.
  auto run = std::make_shared<Run>();
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  main_.Post([this, alive, run] {
    const auto token = alive.lock();
    if (!token || !token->load()) return;
    client_.setSavedLogsObserver([run](const std::string& path) {
      std::lock_guard<std::mutex> hold(run->lock);
      run->daemonPath = path;
      run->done = true;
    });
    if (client_.saveLogs() != 0) {
      std::lock_guard<std::mutex> hold(run->lock);
      run->done = true;
    }
  });
  const auto until = std::chrono::steady_clock::now() + options_.daemonWait;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(run->lock);
      if (run->done) break;
    }
    if (stopping_ || std::chrono::steady_clock::now() >= until) {
      AppLog("no log bundle from the helper");
      break;
    }
    std::this_thread::sleep_for(options_.poll);
  }
  std::optional<std::string> daemonPath;
  {
    std::lock_guard<std::mutex> hold(run->lock);
    daemonPath = run->daemonPath;
  }
  if (daemonPath && !CopyDaemonBundle(*daemonPath, *folder, options_.paths))
    AppLog("not copied: %s", daemonPath->c_str());

  vxlogs::log_saver_run_tasks(tasks, *folder);
  const std::optional<std::string> zip = vxlogs::log_saver_compress_dir(*folder);
  if (!zip) return;
  main_.Post([this, alive, zip = *zip] {
    const auto token = alive.lock();
    if (!token || !token->load()) return;
    if (options_.reveal) options_.reveal(zip);
    savingLogs_ = false;
    if (options_.closeSheet) options_.closeSheet();
  });
}

}  // namespace vxapp
