// SPDX-License-Identifier: GPL-2.0-or-later
// A digest of a whole file, for tests that ask whether an image of some
// hundred megabytes changed. BLAKE2b (coreutils' b2sum) rather than
// SHA-256: as strong a witness that not one byte differs, and three times
// faster where the processor has no SHA instructions, which made hashing
// images most of what several disk tests spent.
#pragma once
#include <string>

#include "testsupport/command.h"

namespace vxtest {

// The file's digest in hex; empty when it cannot be read.
inline std::string FileDigest(const std::string& path) {
  int exitCode = -1;
  std::string out = RunShell("b2sum " + ShellQuote(path) + " 2>/dev/null", &exitCode);
  if (exitCode != 0) return {};
  const size_t space = out.find(' ');
  return space == std::string::npos ? std::string() : out.substr(0, space);
}

}  // namespace vxtest
