// SPDX-License-Identifier: GPL-2.0-or-later
// Whether what fsck.fat -n says of a FAT volume is only what a cut of the
// volume library's writes may leave without loss: clusters no entry owns
// (allocated before their entry, or an entry removed before its clusters
// were freed), the free count that follows from them, and a first FAT
// written without the second. Shared by the engine's crash tests.
#pragma once
#include <string>

#include "testsupport/textpattern.h"

namespace vxtest {

// True when every line of `text` is such a finding; else false, with the
// first other line in `unexpected` when given.
inline bool OnlyLeakedClusters(const std::string& text, std::string* unexpected = nullptr) {
  static const TextPattern allowed(
      "fsck\\.fat .*|.*: \\d+ files, \\d+/\\d+ clusters|"
      "Reclaimed \\d+ unused clusters? \\(\\d+ bytes\\)( in \\d+ chains?)?\\.?|"
      "FATs differ but appear to be intact\\.|\\s*Using first FAT\\.|"
      "Free cluster summary (wrong|uninitialized).*|\\s*Auto-correcting\\.|"
      "Leaving filesystem unchanged\\.|\\s*");
  for (size_t i = 0, j; i < text.size(); i = j + 1) {
    j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    const std::string line = text.substr(i, j - i);
    if (!allowed.Matches(line)) {
      if (unexpected) *unexpected = "unexpected: \"" + line + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace vxtest
