// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the old excludes file: the input is the file. Its text is
// split into lines and the unsafe ones dropped, in place as the loader
// does; the lines then before the first empty string must be those of a
// plain model of the rules (control characters other than line ends go,
// a run of line ends is one, a text that starts with a line end holds
// nothing), each a safe path without control characters, and the block's
// last two bytes stay zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/backupindex/oldexcludes.h"

namespace {

bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }

std::vector<std::string> Model(const uint8_t* data, size_t size) {
  std::string kept;
  for (size_t i = 0; i < size; ++i)
    if (data[i] >= 32 || IsLineEnd(data[i])) kept += static_cast<char>(data[i]);
  std::vector<std::string> lines;
  if (!kept.empty() && IsLineEnd(static_cast<uint8_t>(kept[0]))) return lines;
  std::string line;
  for (size_t i = 0; i <= kept.size(); ++i) {
    if (i < kept.size() && !IsLineEnd(static_cast<uint8_t>(kept[i]))) {
      line += kept[i];
      continue;
    }
    if (!line.empty() && OldExcludes::IsSafePath(line)) lines.push_back(line);
    line.clear();
  }
  return lines;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "oldexcludes_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> block(size + 2, 0);
  if (size) std::memcpy(block.data(), data, size);
  OldExcludes::SplitLines(block.data(), size);
  OldExcludes::DropUnsafePaths(block.data(), size);
  if (block[size] != 0 || block[size + 1] != 0) Fail("the closing zeros were overwritten");

  std::vector<std::string> lines;
  for (size_t at = 0; at < size && block[at]; at += lines.back().size() + 1) {
    lines.emplace_back(block.data() + at);
    for (const char c : lines.back())
      if (static_cast<uint8_t>(c) < 32) Fail("a line holds a control character");
    if (!OldExcludes::IsSafePath(lines.back())) Fail("an unsafe path was kept");
  }
  if (lines != Model(data, size)) Fail("the lines differ from the rules");
  return 0;
}
