// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/service/daemonlogs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vxhelper {

namespace {

vxlogs::LogTask Run(const char* program, std::vector<std::string> arguments) {
  vxlogs::LogTask t;
  t.kind = vxlogs::LogTaskKind::Run;
  t.path = program;
  t.arguments = std::move(arguments);
  return t;
}

// Gives the folder and what lies directly in it to the user, never through
// a link: the folder was private to root until now.
void HandOver(const std::string& folder, uid_t owner, gid_t group) {
  // An owner of -1 means there is no user to give the folder to, and it stays as it is.
  if (owner == static_cast<uid_t>(-1)) return;
  // The open fails if the folder's own name is a link. Everything below works on this descriptor,
  // so a later change of the path cannot redirect it.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    std::fprintf(stderr, "hand over %s: %s\n", folder.c_str(), std::strerror(errno));
    return;
  }
  // The directory stream takes over the descriptor it gets and closes it, so it is given a
  // duplicate; dirFd is still needed below.
  if (DIR* dir = ::fdopendir(::dup(dirFd))) {
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // A link is itself given to the user, not its target. A failure is reported and the loop
      // goes on.
      if (::fchownat(dirFd, e->d_name, owner, group, AT_SYMLINK_NOFOLLOW) != 0)
        std::fprintf(stderr, "hand over %s: %s\n", e->d_name, std::strerror(errno));
    }
    ::closedir(dir);
  }
  // The folder comes last, so the user gains control of it only after its entries are done.
  if (::fchown(dirFd, owner, group) != 0)
    std::fprintf(stderr, "hand over %s: %s\n", folder.c_str(), std::strerror(errno));
  ::close(dirFd);
}

}  // namespace

// Two fixed tasks come first, then four for each disk, so two disks give 10.
std::vector<vxlogs::LogTask> DaemonLogTasks(const std::vector<std::string>& disks,
                                            const std::string& logFolder) {
  std::vector<vxlogs::LogTask> tasks;
  tasks.push_back(Run("/usr/bin/dmesg", {}));
  vxlogs::LogTask dumps;
  dumps.kind = vxlogs::LogTaskKind::Match;
  dumps.path = logFolder;
  // Anchored at both ends: fsdump_1.bin matches, fsdump_1.bin.gz does not.
  dumps.pattern = "^fsdump_.*\\.bin$";
  tasks.push_back(dumps);
  for (const std::string& d : disks) {
    tasks.push_back(Run("/usr/sbin/sgdisk", {"-p", d}));
    tasks.push_back(Run("/usr/sbin/sgdisk", {"-O", d}));
    tasks.push_back(Run("/usr/sbin/fdisk", {"-l", d}));
    tasks.push_back(Run("/usr/sbin/fdisk", {"-l", "-t", "dos", d}));
  }
  return tasks;
}

std::optional<std::string> SaveDaemonLogs(const DaemonLogsOptions& options) {
  std::optional<std::string> folder =
      vxlogs::log_saver_create_logs_dir(kDaemonLogsPrefix, options.paths);
  if (!folder) return std::nullopt;
  // Trailing slashes are dropped, but "/" alone is kept.
  std::string logs = options.logFolder;
  while (logs.size() > 1 && logs.back() == '/') logs.pop_back();
  // Must run before the hand-over, which reaches only files that already exist.
  vxlogs::log_saver_run_tasks(DaemonLogTasks(options.disks, logs), *folder);
  HandOver(*folder, options.owner, options.group);
  return folder;
}

}  // namespace vxhelper
