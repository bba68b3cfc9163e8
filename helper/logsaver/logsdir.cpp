// SPDX-License-Identifier: GPL-2.0-or-later
// The bundle's folder and its zip file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "helper/logsaver/logsaver.h"
#include "helper/logsaver/report.h"

namespace vxlogs {

void Report(const char* what, int error) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(error));
}

std::optional<std::string> log_saver_create_logs_dir(const std::string& prefix,
                                                     const vxpaths::PlatformPaths& paths) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) {
    Report("localtime", errno);
    return std::nullopt;
  }
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "_%Y-%m-%d-%H%M%S", &local);
  const std::string path = paths.TempFolder() + "/" + prefix + stamp;
  std::fprintf(stderr, "creating directory: %s\n", path.c_str());
  // Private to its maker: the bundle holds the kernel's messages and the
  // disks' tables. mkdir never follows a link at the new name, and a name
  // someone else took already fails here.
  if (::mkdir(path.c_str(), 0700) != 0) {
    Report("mkdir", errno);
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> log_saver_compress_dir(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) {
    Report("basename", ENOENT);
    return std::nullopt;
  }
  const std::string base = folder.substr(slash + 1);
  const std::string zip = folder + ".zip";
  const std::string parent = folder.substr(0, slash + 1);
  // -y keeps a symbolic link as a link: the archive never holds what a link
  // points at outside the folder.
  const char* argv[] = {"/usr/bin/zip", zip.c_str(), "-q", "-r", "-y", base.c_str(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    Report("vfork", errno);
    return std::nullopt;
  }
  if (child == 0) {
    // Only what is safe between fork and exec in a threaded process. The
    // zip is its maker's alone, whatever the process's mask.
    ::umask(077);
    if (::chdir(parent.c_str()) != 0) {
      const char msg[] = "chdir failed\n";
      (void)!::write(2, msg, sizeof msg - 1);
      ::_exit(1);
    }
    const char ok[] = "chdir'd successfully\n";
    (void)!::write(2, ok, sizeof ok - 1);
    ::execv(argv[0], const_cast<char* const*>(argv));
    const char msg[] = "exec failed\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::fprintf(stderr, "zip status: %d\n", status);
  std::fprintf(stderr, "WIFEXITED()=%d WEXITSTATUS()=%d\n", WIFEXITED(status) ? 1 : 0,
               WIFEXITED(status) ? WEXITSTATUS(status) : 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return zip;
  return std::nullopt;
}

}  // namespace vxlogs
