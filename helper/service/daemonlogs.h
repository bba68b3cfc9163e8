// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's log bundle: what only root can gather for a support case.
// The kernel's messages, the engine's file-system dumps and the partition
// tables of every disk of the engine's disk table, as sgdisk and fdisk
// print them (the GPT and the MBR each), collected into a new folder of
// the temporary folder, named "vq-helper_<local time>". The folder is then
// handed to the application's user, who alone may read it.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "helper/logsaver/logsaver.h"
#include "helper/paths/platformpaths.h"

namespace vxhelper {

// The prefix of the bundle's folder.
inline constexpr char kDaemonLogsPrefix[] = "vq-helper";

// The tasks for the disks given (device or image paths) and the engine's
// log folder: dmesg, the dumps, then for each disk sgdisk -p, sgdisk -O,
// fdisk -l and fdisk -l -t dos.
std::vector<vxlogs::LogTask> DaemonLogTasks(const std::vector<std::string>& disks,
                                            const std::string& logFolder);

struct DaemonLogsOptions {
  vxpaths::PlatformPaths paths;
  std::string logFolder;
  std::vector<std::string> disks;
  // Who gets the folder (the application's user); -1: it stays root's.
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
};

// Makes the bundle and returns its folder; none when the folder could not
// be made.
std::optional<std::string> SaveDaemonLogs(const DaemonLogsOptions& options);

}  // namespace vxhelper
