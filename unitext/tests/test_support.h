// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers shared by the libunitext tests: temporary folders, Python as the
// outside oracle, hex text.
#pragma once

#include <string>
#include <vector>

#include "testsupport/tempdir.h"

namespace unitext_test {

using vxtest::TempDir;

// Runs `script` with python3, passing `args`; returns its standard output.
// A failed run is reported as a test failure and gives an empty text.
std::string run_python(const std::string& script, const std::vector<std::string>& args);

void write_file(const std::string& path, const std::string& text);
std::vector<std::string> split_lines(const std::string& text);

std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);

// A locale built with localedef into `dir` from the given source and
// charmap, made current through LOCPATH. Gives false when the machine lacks
// the locale sources; the C locale is restored by restore_c_locale().
bool use_built_locale(const std::string& dir, const std::string& source, const std::string& charmap,
                      std::string* why);
void restore_c_locale();

}  // namespace unitext_test
