// SPDX-License-Identifier: GPL-2.0-or-later
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <sstream>

#include "testsupport/command.h"
#include "testsupport/files.h"

namespace unitext_test {

// Gives the tests their file, Python, hex and locale helpers. Problems with files or Python are
// recorded as test failures without stopping the caller, so callers check the number of answers
// themselves. The locale helpers change process-wide state, and a successful switch lasts until
// the C locale is restored.
void write_file(const std::string& path, const std::string& text) {
  if (!vxtest::WriteFileBytes(path, text)) ADD_FAILURE() << "cannot write " << path;
}

using vxtest::ShellQuote;

std::string run_python(const std::string& script, const std::vector<std::string>& args) {
  TempDir dir;
  std::string file = dir / "oracle.py";
  write_file(file, script);
  std::string command = "python3 " + ShellQuote(file);
  for (const auto& a : args) command += " " + ShellQuote(a);
  int status = 0;
  std::string output = vxtest::RunShell(command, &status);
  if (status != 0) {
    ADD_FAILURE() << "python3 failed (status " << status << "): " << command;
    return {};
  }
  return output;
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes.
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// Reads two digits per byte and drops an odd last one; a pair that does not start with a hex digit
// makes std::stoi throw.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// `why` must not be null, and it is written only on failure.
bool use_built_locale(const std::string& dir, const std::string& source, const std::string& charmap,
                      std::string* why) {
  std::string name = source + "." + charmap;
  int status = 0;
  std::string out =
      vxtest::RunShell("localedef --no-archive -c -i " + ShellQuote(source) + " -f " +
                           ShellQuote(charmap) + " " + ShellQuote(dir + "/" + name) + " 2>&1",
                       &status);
  if (status != 0) {
    *why = "localedef cannot build " + name + ": " + out;
    return false;
  }
  // Has to come before setlocale, which looks in this folder for the compiled locale.
  setenv("LOCPATH", dir.c_str(), 1);
  if (!std::setlocale(LC_ALL, name.c_str())) {
    *why = "setlocale refused " + name;
    // Also removes LOCPATH, so a refused locale leaves no trace for later tests.
    restore_c_locale();
    return false;
  }
  return true;
}

void restore_c_locale() {
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

}  // namespace unitext_test
