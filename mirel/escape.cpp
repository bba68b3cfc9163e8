// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/escape.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mirel/mirel.h"

extern "C" {

// Texts go into token form and back by one whole-text replacement per row, in table order, each
// working on the result of the last. When nothing matches, the same pointer comes back, which is
// how a malloc'd intermediate is told from the caller's text. The null row ends the walk.
const ReplacePair ReplaceStatic[] = {
    {"&", "{_AMP_}"},     {"'", "{_APS_}"},   {"\"", "{_QUOTE_}"}, {">", "{_GT_}"},
    {"<", "{_LT_}"},      {"<br>", "{_BR_}"}, {"\r", "{_CR_}"},    {"\n", "{_NL_}"},
    {"\x07", "{_BELL_}"}, {"\t", "{_TAB_}"},  {"%ll", "%{PLL}"},   {nullptr, nullptr},
};

char* strrep(const char* text, const char* needle, const char* replacement, uint32_t releaseInput) {
  if (!text || !needle || !replacement) return nullptr;
  if (!*text || !*needle || !*replacement || !strstr(text, needle)) return const_cast<char*>(text);

  std::string out;
  try {
    const size_t needleLen = strlen(needle);
    const char* p = text;
    while (const char* hit = strstr(p, needle)) {
      out.append(p, hit);
      out += replacement;
      // The scan goes on behind the match in the input, so inserted text is not searched again:
      // "a&b" gives "a{_AMP_}b".
      p = hit + needleLen;
    }
    out += p;
  } catch (...) {
    return nullptr;
  }
  char* result = strdup(out.c_str());
  // A failure leaves the input unreleased even with releaseInput set; ApplyPairs counts on this
  // when it releases `current` itself.
  if (result && releaseInput) free(const_cast<char*>(text));
  return result;
}

}  // extern "C"

namespace mirel {
namespace {

char* ApplyPairs(const char* text, bool escape) {
  if (!text) return nullptr;
  const char* current = text;
  for (const ReplacePair* pair = ReplaceStatic; pair->text; ++pair) {
    const char* from = escape ? pair->text : pair->token;
    const char* to = escape ? pair->token : pair->text;
    char* next = strrep(current, from, to, current != text);
    if (!next) {
      ReleaseIfMade(current, text);
      return nullptr;
    }
    current = next;
  }
  return const_cast<char*>(current);
}

}  // namespace

char* EscapeText(const char* text) { return ApplyPairs(text, true); }
char* UnescapeText(const char* text) { return ApplyPairs(text, false); }

void ReleaseIfMade(const char* text, const char* original) {
  if (text && text != original) free(const_cast<char*>(text));
}

}  // namespace mirel
