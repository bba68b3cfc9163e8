// SPDX-License-Identifier: GPL-2.0-or-later
#include "installer/core/servicemanager.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Runs the service manager's program as a child process and turns its exit status into success or
// failure. Both Systemctl methods build an argument list and hand it to RunAndWait, which blocks
// until the child ends. The child inherits this process's environment.
extern char** environ;

namespace vxinstall {

int RunAndWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int rc = ::posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ);
  // posix_spawn returns the error number itself, so rc is printed and not errno.
  if (rc != 0) {
    std::fprintf(stderr, "run %s: %s\n", args[0], std::strerror(rc));
    return -1;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Systemctl::Unload(const std::vector<std::string>& units) {
  std::vector<std::string> argv = {program_, "disable", "--now"};
  argv.insert(argv.end(), units.begin(), units.end());
  RunAndWait(argv);
}

bool Systemctl::Load(const std::string& socketUnit) {
  // A failed daemon-reload skips the enable, which would otherwise act on units read earlier.
  return RunAndWait({program_, "daemon-reload"}) == 0 &&
         RunAndWait({program_, "enable", "--now", socketUnit}) == 0;
}

}  // namespace vxinstall
