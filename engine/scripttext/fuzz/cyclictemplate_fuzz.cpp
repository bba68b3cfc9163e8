// SPDX-License-Identifier: GPL-2.0-or-later
// The cyclic-backup template's text work over any input, as the writer
// runs it: the check, the markers, the sections and the lines kept. What
// the checks let through must stay inside their rules through all of it:
// every section lies inside the text and after the last one, and the
// kept lines of an inert template are inert lines, each with its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/scripttext/cyclictemplate.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!CyclicTemplate::IsInertTemplate(text)) return 0;
  const size_t length = text.size();
  CyclicTemplate::FillNumber(&text, "PARAMETER(workmode)", 4294967295u);
  CyclicTemplate::FillNumber(&text, "PARAMETER(count)", 0);
  Require(text.size() == length);
  CyclicTemplate::FillFolder(&text, "\"/Volumes/a rather long backup folder\"");
  CyclicTemplate::FillFolder(&text, "\"/b\"");
  // Blanking after a marker may eat a closing quote: the writer checks
  // the filled text again and refuses it then.
  if (!CyclicTemplate::IsInertTemplate(text)) return 0;
  size_t at = 0;
  for (size_t start = 0, end = 0; CyclicTemplate::FindOptionsSection(text, at, &start, &end);
       at = end) {
    Require(at <= start && start < end && end <= text.size());
    const std::string kept =
        CyclicTemplate::ExtractNonStandardOptions(text.substr(start, end - start));
    Require(kept.empty() || CyclicTemplate::IsNewLine(kept.back()));
    Require(CyclicTemplate::IsInertTemplate(kept));
  }
  return 0;
}
