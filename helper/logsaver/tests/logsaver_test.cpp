// SPDX-License-Identifier: GPL-2.0-or-later
// The log collector against outside judges: the outputs' headers and
// footers as a reader sees them, zip's own test of the archive, the
// folder's listing. A failing task or a bad pattern never stops the
// others, and nothing outside the named files gets into a bundle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "helper/logsaver/logsaver.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/textpattern.h"

namespace {

using vxlogs::LogTask;
using vxlogs::LogTaskKind;
using vxtest::RunShell;
using vxtest::ShellQuote;

LogTask RunTask(std::string program, std::vector<std::string> args,
                std::optional<std::string> ext = std::nullopt) {
  LogTask t;
  t.kind = LogTaskKind::Run;
  t.path = std::move(program);
  t.arguments = std::move(args);
  t.extension = std::move(ext);
  return t;
}
LogTask Copy(std::string path) {
  LogTask t;
  t.path = std::move(path);
  return t;
}
LogTask Match(std::string folder, std::string pattern) {
  LogTask t;
  t.kind = LogTaskKind::Match;
  t.path = std::move(folder);
  t.pattern = std::move(pattern);
  return t;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Read(const std::string& path) {
  return RunShell("cat " + ShellQuote(path) + " 2>/dev/null");
}

// The collector's reports on standard error while it runs.
std::string RunCapturing(const std::vector<LogTask>& tasks, const std::string& folder) {
  testing::internal::CaptureStderr();
  vxlogs::log_saver_run_tasks(tasks, folder);
  return testing::internal::GetCapturedStderr();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char kStamp[] = "[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6} ";

TEST(LogSaver, RunsOfOneProgramShareItsOutputEachWithHeaderAndFooter) {
  vxtest::TempDir dir;
  // Two runs of sh overlap in time if nothing makes them take turns.
  const std::string err =
      RunCapturing({RunTask("/bin/sh", {"-c", "echo first; sleep 0.3; echo first-end"}),
                    RunTask("/bin/sh", {"-c", "echo second; sleep 0.3; echo second-end"}),
                    RunTask("/bin/sh", {"-c", "kill -9 $$"}), RunTask("/bin/sh", {"-c", "exit 2"})},
                   dir.path());
  const std::string log = Read(dir.file("sh.log"));
  EXPECT_EQ(Count(log, "running sh -c "), 4u) << log;
  EXPECT_EQ(Count(log, " sh finished."), 4u) << log;
  // Each run's lines stay between its own header and footer.
  for (const char* who : {"first", "second"}) {
    const vxtest::TextPattern whole(std::string(kStamp) + "running sh -c echo " + who +
                                    "; sleep 0\\.3; echo " + who + "-end\n\n" + who + "\n" + who +
                                    "-end\n\n\n" + kStamp +
                                    "sh finished\\. exit status = 0\\.\n\n");
    EXPECT_TRUE(whole.Finds(log)) << who << "\n" << log;
  }
  EXPECT_TRUE(vxtest::TextPattern(
                  "running sh -c kill -9 \\$\\$\n\n\n\n[^\n]* sh finished\\. signalled\\(9\\)\\.\n")
                  .Finds(log))
      << log;
  EXPECT_TRUE(
      vxtest::TextPattern("running sh -c exit 2\n\n\n\n[^\n]* sh finished\\. exit status = 2\\.\n")
          .Finds(log))
      << log;
  EXPECT_NE(err.find("running 4 tasks..."), std::string::npos) << err;
}

TEST(LogSaver, AnOutputWithItsOwnExtensionTakesBothStreamsWithoutHeaderOrFooter) {
  vxtest::TempDir dir;
  RunCapturing({RunTask("/bin/sh", {"-c", "echo out; echo err >&2"}, "spx")}, dir.path());
  EXPECT_EQ(Read(dir.file("sh.spx")), "out\nerr\n");
  EXPECT_FALSE(Exists(dir.file("sh.log")));
}

TEST(LogSaver, AFailingTaskOrABadPatternStopsNoOtherTask) {
  vxtest::TempDir dir, logs;
  vxtest::WriteFileBytes(logs.file("fsdump_1.bin"), "dump one");
  vxtest::WriteFileBytes(logs.file("other.txt"), "not matched");
  const auto started = std::chrono::steady_clock::now();
  const std::string err = RunCapturing(
      {RunTask("/nonexistent/tool", {"x"}), Match(logs.path(), "([unclosed"),
       Copy(logs.file("missing.log")), Match(logs.file("no-such-folder"), "."),
       Match(logs.path(), "^fsdump_.*\\.bin$"), RunTask("/bin/echo", {"still", "here"})},
      dir.path());
  EXPECT_NE(err.find("posix_spawn: No such file or directory"), std::string::npos) << err;
  EXPECT_NE(err.find("regcomp: "), std::string::npos) << err;
  EXPECT_NE(err.find("open input: No such file or directory"), std::string::npos) << err;
  EXPECT_NE(err.find("opendir: No such file or directory"), std::string::npos) << err;
  EXPECT_EQ(Read(dir.file("fsdump_1.bin")), "dump one");
  EXPECT_NE(Read(dir.file("echo.log")).find("\n\nstill here\n\n\n"), std::string::npos);
  EXPECT_EQ(RunShell("cd " + ShellQuote(dir.path()) + " && ls"),
            "echo.log\nfsdump_1.bin\ntool.log\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // An empty list returns at once.
  const auto empty = std::chrono::steady_clock::now();
  RunCapturing({}, dir.path());
  EXPECT_LT(std::chrono::steady_clock::now() - empty, std::chrono::milliseconds(500));
}

// Only regular files reached without a link get in: a link among the logs
// could name any file of the machine, and a pipe would never end.
TEST(LogSaver, NoLinkIsFollowedAndNoPipeOrFolderIsReadAndTheFirstOfTwoNamesStays) {
  vxtest::TempDir dir, logs, other, secret;
  vxtest::WriteFileBytes(secret.file("shadow"), "secret");
  vxtest::WriteFileBytes(logs.file("fsdump_plain.bin"), "plain");
  ASSERT_EQ(::symlink(secret.file("shadow").c_str(), logs.file("fsdump_link.bin").c_str()), 0);
  ASSERT_EQ(::mkfifo(logs.file("fsdump_pipe.bin").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(logs.file("fsdump_dir.bin").c_str(), 0700), 0);
  vxtest::WriteFileBytes(other.file("fsdump_plain.bin"), "second of that name");
  // The bundle's own output name is a link planted before the run.
  ASSERT_EQ(::symlink(secret.file("shadow").c_str(), dir.file("echo.log").c_str()), 0);
  const std::string err =
      RunCapturing({Match(logs.path(), "^fsdump_"), Copy(secret.file("shadow-link")),
                    Copy(other.file("fsdump_plain.bin")), RunTask("/bin/echo", {"x"})},
                   dir.path());
  // The copies run in parallel: whichever came first keeps the name whole.
  const std::string kept = Read(dir.file("fsdump_plain.bin"));
  EXPECT_TRUE(kept == "plain" || kept == "second of that name") << kept;
  EXPECT_NE(err.find("open output: File exists"), std::string::npos) << err;
  for (const char* name : {"fsdump_link.bin", "fsdump_pipe.bin", "fsdump_dir.bin"})
    EXPECT_FALSE(Exists(dir.file(name))) << name;
  EXPECT_EQ(Read(secret.file("shadow")), "secret")
      << "nothing was written through the planted link";
  EXPECT_NE(err.find("open: Too many levels of symbolic links"), std::string::npos) << err;
}

TEST(LogSaver, TheFolderIsNewPrivateAndNamedByTheTimeAndTheZipPassesUnzipsTest) {
  VX_NEED_TOOLS("zip", "unzip");
  vxtest::TempDir root;
  ASSERT_EQ(::mkdir(root.file("tmp").c_str(), 01777), 0);
  const vxpaths::PlatformPaths paths(root.path());
  testing::internal::CaptureStderr();
  const std::optional<std::string> folder = vxlogs::log_saver_create_logs_dir("vantx", paths);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(vxtest::TextPattern(root.path() + "/tmp/vantx_[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}")
                  .Matches(*folder))
      << *folder;
  EXPECT_EQ(RunShell("stat -c %a " + ShellQuote(*folder)), "700\n");
  // A folder of that name exists already (a second bundle in the same
  // second): none is made.
  testing::internal::CaptureStderr();
  const std::optional<std::string> again = vxlogs::log_saver_create_logs_dir("vantx", paths);
  const std::string err = testing::internal::GetCapturedStderr();
  if (again) {
    EXPECT_NE(*again, *folder) << "only a new second gives a new folder";
  } else {
    EXPECT_NE(err.find("mkdir: File exists"), std::string::npos) << err;
  }

  RunCapturing({RunTask("/bin/echo", {"hello"}), RunTask("/bin/echo", {"again"})}, *folder);
  ASSERT_EQ(::mkdir((*folder + "/sub").c_str(), 0700), 0);
  vxtest::WriteFileBytes(*folder + "/sub/inner.txt", "inner");
  testing::internal::CaptureStderr();
  const std::optional<std::string> zip = vxlogs::log_saver_compress_dir(*folder);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(zip);
  EXPECT_EQ(*zip, *folder + ".zip");
  EXPECT_EQ(RunShell("stat -c %a " + ShellQuote(*zip)), "600\n") << "its maker's alone";
  int st = 0;
  const std::string test = RunShell("unzip -t " + ShellQuote(*zip) + " 2>&1", &st);
  EXPECT_EQ(st, 0) << test;
  const std::string base = folder->substr(folder->rfind('/') + 1);
  const std::string names = RunShell("unzip -Z1 " + ShellQuote(*zip) + " | sort");
  EXPECT_EQ(names,
            base + "/\n" + base + "/echo.log\n" + base + "/sub/\n" + base + "/sub/inner.txt\n");
  const std::string echo =
      RunShell("unzip -p " + ShellQuote(*zip) + " " + ShellQuote(base + "/echo.log"));
  EXPECT_EQ(Count(echo, " echo finished. exit status = 0."), 2u) << echo;

  // No '/' in the path: nothing to zip; a folder that is not there: zip fails.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vxlogs::log_saver_compress_dir("relative"));
  EXPECT_FALSE(vxlogs::log_saver_compress_dir(root.file("tmp/none")));
  const std::string failures = testing::internal::GetCapturedStderr();
  EXPECT_NE(failures.find("basename: "), std::string::npos) << failures;
}

TEST(LogSaver, TheDefaultTasksLookUnderTheRoot) {
  const vxpaths::PlatformPaths paths("/srv/r");
  const std::vector<LogTask> tasks = vxlogs::log_saver_get_default_tasks(paths);
  ASSERT_EQ(tasks.size(), 8u);
  size_t matches = 0;
  for (const LogTask& t : tasks) {
    if (t.kind == LogTaskKind::Run) {
      EXPECT_EQ(t.path[0], '/') << t.path;
    }
    if (t.kind != LogTaskKind::Match) continue;
    ++matches;
    EXPECT_EQ(t.path.rfind("/srv/r/var/", 0), 0u) << t.path;
  }
  EXPECT_EQ(matches, 3u);
  // The engine's logs as it names them, and nothing else of the folder.
  const vxtest::TextPattern text(tasks[5].pattern, vxtest::PatternGrammar::kPosixExtended),
      other(tasks[6].pattern, vxtest::PatternGrammar::kPosixExtended),
      crash(tasks[7].pattern, vxtest::PatternGrammar::kPosixExtended);
  for (const char* name : {"tklog.txt", "fdisk_vq.txt", "bioosx_vq.txt", "super.txt"})
    EXPECT_TRUE(text.Matches(name)) << name;
  for (const char* name : {"stubact.log", "stubact_vq.log", "obr.log", "zid_vq.log"})
    EXPECT_TRUE(other.Matches(name)) << name;
  for (const char* name : {"tklog.log", "syslog", "fdisk_vq.txt.1", "fdisk-x.txt", "xstubact.log"})
    EXPECT_FALSE(text.Matches(name) || other.Matches(name)) << name;
  EXPECT_TRUE(crash.Matches("_usr_local_lib_org.vantryx.vantryx_vantryx-helper.0.crash"));
  EXPECT_FALSE(crash.Matches("_usr_bin_other.0.crash"));
}

}  // namespace
