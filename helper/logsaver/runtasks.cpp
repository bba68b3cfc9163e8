// SPDX-License-Identifier: GPL-2.0-or-later
// Running the tasks: every copy and every run is a step of its own, and
// the steps run in parallel; runs that write to the same output take
// turns through the names they claim.
#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "helper/logsaver/logsaver.h"
#include "helper/logsaver/report.h"
#include "helper/paths/sourcefiles.h"
#include "prim/uniquefd.h"

namespace vxlogs {

namespace {

constexpr size_t kChunk = 1 << 20;

// What the steps of one call share: the output names being written now.
class RunContext {
 public:
  // Waits until no other step writes `name`, then takes it.
  void Claim(const std::string& name) {
    std::unique_lock<std::mutex> lock(lock_);
    freed_.wait(lock, [&] { return busy_.count(name) == 0; });
    busy_.insert(name);
  }
  void Release(const std::string& name) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      busy_.erase(name);
    }
    freed_.notify_all();
  }
  // Starts a step on a thread of its own; without a thread it runs here.
  void Start(const std::function<void()>& step) {
    const auto guarded = [step] {
      try {
        step();
      } catch (...) {
        Report("malloc", ENOMEM);
      }
    };
    try {
      steps_.emplace_back(guarded);
    } catch (...) {
      guarded();
    }
  }
  void WaitAll() {
    for (std::thread& t : steps_) t.join();
    steps_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable freed_;
  std::set<std::string> busy_;
  std::vector<std::thread> steps_;
};

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "";
  if (::localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S ", &local);
  return text;
}

// One file into the folder under its own name.
void CopyStep(const std::string& source, const std::string& folder) {
  const std::string destination = folder + "/" + BaseName(source);
  std::fprintf(stderr, "%s -> %s\n", source.c_str(), destination.c_str());
  prim::UniqueFd in(vxpaths::OpenSource(source));
  if (!in.valid()) {
    Report("open input", errno);
    return;
  }
  // A name copied already (two sources of one base name) keeps the first.
  prim::UniqueFd out(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) {
    Report("open output", errno);
    return;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
  if (!buffer) {
    Report("malloc", ENOMEM);
    return;
  }
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Report("read", errno);
      return;
    }
    if (n == 0) return;
    if (!vxpaths::WriteAll(out.get(), buffer.get(), static_cast<size_t>(n))) {
      Report("write", errno);
      return;
    }
  }
}

void MatchTask(const LogTask& task, const std::string& folder, RunContext& context) {
  std::fprintf(stderr, "copy from %s with pattern: %s\n", task.path.c_str(), task.pattern.c_str());
  regex_t expression;
  if (::regcomp(&expression, task.pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    Report("regcomp", EINVAL);
    return;
  }
  if (DIR* dir = ::opendir(task.path.c_str())) {
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      if (::regexec(&expression, entry->d_name, 0, nullptr, 0) == 0) {
        std::fprintf(stderr, "found %s\n", entry->d_name);
        const std::string source = task.path + "/" + entry->d_name;
        context.Start([source, folder] { CopyStep(source, folder); });
      }
      errno = 0;
    }
    if (errno != 0) Report("readdir", errno);
    ::closedir(dir);
  } else {
    Report("opendir", errno);
  }
  ::regfree(&expression);
}

void Print(FILE* out, const std::string& text) {
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

// Runs the program with its output at the end of the file it shares with
// the other runs of that program.
void RunProgram(const LogTask& task, const std::string& base, int outputFd, FILE* out) {
  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
    Report("posix_spawn_file_actions_init", rc);
    return;
  }
  // A tool never waits for input: it reads nothing.
  int rc = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  if (rc == 0 && task.extension) rc = ::posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
  if (rc != 0) {
    Report("posix_spawn_file_actions", rc);
    ::posix_spawn_file_actions_destroy(&actions);
    return;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(task.path.c_str()));
  for (const std::string& a : task.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (!task.extension) {
    std::string header = LocalStamp() + "running " + base;
    for (const std::string& a : task.arguments) header += " " + a;
    Print(out, header + "\n\n");
  }
  char* environment[] = {nullptr};
  pid_t child = 0;
  rc = ::posix_spawn(&child, task.path.c_str(), &actions, nullptr, argv.data(), environment);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    Report("posix_spawn", rc);
    return;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::fprintf(stderr, "%s stat_loc=0x%x\n", base.c_str(), static_cast<unsigned>(status));
  if (!task.extension) {
    std::string footer = "\n\n" + LocalStamp() + base + " finished.";
    if (WIFSIGNALED(status))
      footer += " signalled(" + std::to_string(WTERMSIG(status)) + ").";
    else if (WIFEXITED(status))
      footer += " exit status = " + std::to_string(WEXITSTATUS(status)) + ".";
    Print(out, footer + "\n\n");
  }
}

void RunStep(const LogTask& task, const std::string& folder, RunContext& context) {
  const std::string base = BaseName(task.path);
  const std::string name = base + "." + task.extension.value_or("log");
  context.Claim(name);
  // The name is given back however the step ends.
  struct Claimed {
    RunContext& context;
    const std::string& name;
    ~Claimed() { context.Release(name); }
  } claimed{context, name};
  if (task.path.find('/') == std::string::npos) {
    Report("basename", EINVAL);
  } else {
    const std::string path = folder + "/" + name;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      Report("open", errno);
    } else if (FILE* out = ::fdopen(fd, "a")) {
      RunProgram(task, base, fd, out);
      std::fclose(out);
    } else {
      Report("fdopen", errno);
      ::close(fd);
    }
  }
}

void StartTask(const LogTask& task, const std::string& folder, RunContext& context) {
  switch (task.kind) {
    case LogTaskKind::Copy:
      std::fprintf(stderr, "copy item: %s\n", task.path.c_str());
      context.Start([&task, &folder] { CopyStep(task.path, folder); });
      break;
    case LogTaskKind::Match:
      MatchTask(task, folder, context);
      break;
    case LogTaskKind::Run: {
      std::string line = "run " + task.path;
      for (const std::string& a : task.arguments) line += " " + a;
      std::fprintf(stderr, "%s\n", line.c_str());
      context.Start([&task, &folder, &context] { RunStep(task, folder, context); });
      break;
    }
  }
}

}  // namespace

void log_saver_run_tasks(const std::vector<LogTask>& tasks, const std::string& folder) {
  std::fprintf(stderr, "running %u tasks...\n", static_cast<unsigned>(tasks.size()));
  RunContext context;
  try {
    for (const LogTask& task : tasks) StartTask(task, folder, context);
  } catch (...) {
    // Out of memory: the tasks not started are left out.
    Report("malloc", ENOMEM);
  }
  // The steps use the context and the tasks: none may outlive this call.
  context.WaitAll();
}

}  // namespace vxlogs
