// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/supportdescription.h"

#include <cctype>

#include "app/wizard/localization.h"

namespace vxapp {

// Splits a text around its first bracketed part so that this part can become a link.
// MakeSupportDescription starts from a plain result and fills in the link only once the URL and
// both brackets are found good, so each early return hands back the whole text in before.
bool IsValidUrl(const std::string& text) {
  // scheme ":" rest, the scheme a letter then letters, digits, "+", "-",
  // "."; no blank or control character anywhere.
  const size_t colon = text.find(':');
  // Both sides of the colon must be non-empty: ":x" and "mailto:" fail.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // Read as unsigned, bytes from 0x80 up pass; as negative chars they would count as blanks.
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7F || c == '<' || c == '>' || c == '"') return false;
  return true;
}

SupportDescription MakeSupportDescription(const std::string& info, const std::string& url) {
  SupportDescription d{info, {}, {}, {}};
  if (!IsValidUrl(url)) return d;
  const size_t open = info.find('<');
  if (open == std::string::npos) return d;
  // Searching after the "<" ignores an earlier ">".
  const size_t close = info.find('>', open + 1);
  if (close == std::string::npos) return d;
  d.before = info.substr(0, open);
  // For "See <this page>.", open is 4 and close 14, giving 9 characters.
  d.linkText = info.substr(open + 1, close - open - 1);
  d.url = url;
  d.after = info.substr(close + 1);
  return d;
}

SupportDescription CoreStorageSupportDescription() {
  return MakeSupportDescription(Localized("CoreStorageSupportInfo"),
                                Localized("CoreStorageSupportURL"));
}

}  // namespace vxapp
