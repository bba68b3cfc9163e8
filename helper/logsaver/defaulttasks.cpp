// SPDX-License-Identifier: GPL-2.0-or-later
// The application's own tasks: what a support case needs to see of the
// machine besides the daemon's bundle.
#include "helper/logsaver/logsaver.h"

namespace vxlogs {

namespace {

LogTask Run(std::string program, std::vector<std::string> arguments,
            std::optional<std::string> extension = std::nullopt) {
  LogTask t;
  t.kind = LogTaskKind::Run;
  t.path = std::move(program);
  t.arguments = std::move(arguments);
  t.extension = std::move(extension);
  return t;
}

LogTask Match(std::string folder, std::string pattern) {
  LogTask t;
  t.kind = LogTaskKind::Match;
  t.path = std::move(folder);
  t.pattern = std::move(pattern);
  return t;
}

}  // namespace

std::vector<LogTask> log_saver_get_default_tasks(const vxpaths::PlatformPaths& paths) {
  return {
      // The kernel's and the system's log of this boot: both runs share
      // journalctl.log, each with its header and footer.
      Run("/usr/bin/journalctl", {"-k", "-b", "--no-pager"}),
      Run("/usr/bin/journalctl", {"-b", "--no-pager"}),
      // Every block device with all it knows of them, the mounts, and the
      // disks as a user reads them.
      Run("/usr/bin/lsblk", {"-O", "-J"}),
      Run("/usr/bin/findmnt", {}),
      Run("/usr/bin/lsblk", {"-o", "NAME,SIZE,TYPE,FSTYPE,LABEL,PARTTYPENAME,MOUNTPOINTS"}),
      // The hardware profile, as the tool writes it (errors included).
      Run("/usr/bin/lshw", {"-xml"}, "xml"),
      // The engine's text logs, then its other logs and its action log.
      Match(paths.LogFolder(), "^(bioosx|fdisk|tklog|super|vq)(_[[:alnum:]_]+)?\\.txt$"),
      Match(paths.LogFolder(), "^(zid|obr|stubact)(_[[:alnum:]_]+)?\\.log$"),
      // Crash reports of the daemon, by the name the crash reporter gives
      // them (its path with '/' as '_', the user id).
      Match(paths.CrashFolder(), "^_.*_vantryx-helper\\.[0-9]+\\.crash$"),
  };
}

}  // namespace vxlogs
