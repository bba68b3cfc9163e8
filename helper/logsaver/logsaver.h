// SPDX-License-Identifier: GPL-2.0-or-later
// The log collector, shared by the daemon's log bundle and the
// application's: it makes a fresh folder in the temporary folder, runs a
// list of tasks into it in parallel and zips a folder. A task copies one
// file, copies the entries of a folder whose names match a pattern, or
// runs a system tool and keeps its output. Every failure is reported on
// standard error and skipped: the task leaves its file missing or partial
// and the others go on.
//
// What a bundle holds is private and never more than what it names: the
// folder and its files are the caller's alone (0700 and 0600), a file is
// copied only when it is a regular file reached without following a
// symbolic link, and no file of the bundle is ever written through one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/paths/platformpaths.h"

namespace vxlogs {

enum class LogTaskKind : uint32_t {
  Copy = 0,   // copy one file
  Match = 1,  // copy the entries of a folder whose names match a pattern
  Run = 2,    // run a program and keep its output
};

struct LogTask {
  LogTaskKind kind = LogTaskKind::Copy;
  // Copy: the file; Match: the folder; Run: the program, an absolute path.
  std::string path;
  // Match: a POSIX extended regular expression over entry names.
  std::string pattern;
  // Run: the program's arguments, without the program itself.
  std::vector<std::string> arguments;
  // Run: the output's extension. None means "log", and the output gets a
  // header and a footer around each run; with one, standard error goes
  // into the output too.
  std::optional<std::string> extension;
};

// The application's own tasks (the journal of the daemon's and the
// installer's units, the disks and mounts, the hardware, the engine's logs
// and the daemon's crash reports), with the files under the root of paths.
std::vector<LogTask> log_saver_get_default_tasks(const vxpaths::PlatformPaths& paths);

// Makes the folder <temporary folder>/<prefix>_<local time as
// %Y-%m-%d-%H%M%S>, private to the caller; its path, or none when it
// cannot be made (one of that name exists already, for one).
std::optional<std::string> log_saver_create_logs_dir(const std::string& prefix,
                                                     const vxpaths::PlatformPaths& paths);

// Runs every task into folder and returns when all have finished. Runs of
// one program write into one output file, one after the other.
void log_saver_run_tasks(const std::vector<LogTask>& tasks, const std::string& folder);

// Zips folder (an absolute path) into folder + ".zip" beside it, with the
// folder's own name at the top of the archive, readable by its maker
// alone (0600); the zip's path, or none when zip failed.
std::optional<std::string> log_saver_compress_dir(const std::string& folder);

}  // namespace vxlogs
