// SPDX-License-Identifier: GPL-2.0-or-later
// Running shell commands from tests: the outside tools that make fixtures
// and judge results. One way to run them for every test program.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vxtest {

// Runs `command` through /bin/sh and gives its standard output (standard
// error goes where the test's goes, unless the command sends it along with
// "2>&1"). `exitCode` gets the exit status: -1 when the shell could not
// start or the command ended by a signal.
inline std::string RunShell(const std::string& command, int* exitCode = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    if (exitCode) *exitCode = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (exitCode) *exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The same, for commands judged by their exit status: gives it, and puts
// standard output and error together in `output` when given.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  int exitCode = -1;
  std::string said = RunShell("(" + command + ") 2>&1", &exitCode);
  if (output) *output = std::move(said);
  return exitCode;
}

// `s` as one word for the shell, whatever it holds.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace vxtest
