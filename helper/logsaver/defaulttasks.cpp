// SPDX-License-Identifier: GPL-2.0-or-later
// The application's own tasks: what a support case needs to see of the
// machine besides the daemon's bundle.
#include "helper/logsaver/logsaver.h"
#include "helper/paths/platformpaths.h"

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

// The journal's lines of the daemon's and the installer's units only.
std::vector<std::string> JournalArguments() {
  std::vector<std::string> arguments = {"-b", "--no-pager"};
  for (const char* label : {vxpaths::kHelperLabel, vxpaths::kInstallerLabel})
    for (const char* kind : {".service", ".socket"})
      arguments.insert(arguments.end(), {"-u", std::string(label) + kind});
  return arguments;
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
      // What the daemon and the installer logged in this boot, and nothing
      // else of the journal: the kernel's messages come with the daemon's
      // bundle.
      Run("/usr/bin/journalctl", JournalArguments()),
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
