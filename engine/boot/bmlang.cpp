// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/boot/bmlang.h"

#include <cctype>

#include "mirel/mirel.h"

namespace {

// Turns the engine's resource language into the text used for boot setup, either a short code or a
// locale name. BMLangFor walks kLanguages, stops at the first row whose resource code matches the
// first two characters, and lets the two flags pick the column; ZVR_GetBMLang only supplies the
// current language. The results point at string constants, so callers must not free them.
struct Language {
  const char* resource;
  const char* code;
  const char* bootManagerCode;  // null: the boot manager does not speak it
  const char* locale;
};

constexpr const char* kEnglishCode = "en";
constexpr const char* kEnglishLocale = "en_EN.UTF-8";

// In the order they are compared: the first match decides.
constexpr Language kLanguages[] = {
    {"en", "en", "en", "en_EN.UTF-8"},    {"de", "de", "ge", "de_DE.UTF-8"},
    {"ru", "ru", "ru", "ru_RU.UTF-8"},    {"jp", "ja", nullptr, "ja_JP.UTF-8"},
    {"fr", "fr", "fr", "fr_FR.UTF-8"},    {"sp", "sp", "sp", "es_ES.UTF-8"},
    {"pl", "pl", "pl", "pl_PL.UTF-8"},    {"cn", "zh", nullptr, "zh_CN.UTF-8"},
    {"tr", "tr", nullptr, "tr_TR.UTF-8"}, {"it", "it", "it", "it_IT.UTF-8"},
    {"nl", "nl", nullptr, "nl_NL.UTF-8"}, {"ko", "ko", nullptr, "ko_KR.UTF-8"},
    {"br", "br", nullptr, "pt_BR.UTF-8"}, {"dk", "dk", nullptr, "da_DK.UTF-8"},
    {"fi", "fi", nullptr, "fi_FI.UTF-8"}, {"no", "no", nullptr, "no_NO.UTF-8"},
    {"se", "se", nullptr, "sv_SE.UTF-8"}, {"pt", "pt", nullptr, "pt_PT.UTF-8"},
    {"el", "el", nullptr, "el_GR.UTF-8"},
};

// The first two characters, without regard to case.
bool SameLanguage(const char* a, const char* table) {
  for (int i = 0; i < 2; ++i) {
    // An empty or one-character string ends here, so nothing past its terminator is read.
    if (a[i] == 0) return false;
    // Only the input is lowered, so the table's codes must be lowercase.
    if (std::tolower(static_cast<unsigned char>(a[i])) != table[i]) return false;
  }
  return true;
}

}  // namespace

const char* BMLangFor(const char* resourceLanguage, bool shortCode, bool bootManagerSet) {
  if (resourceLanguage) {
    for (const Language& l : kLanguages) {
      if (!SameLanguage(resourceLanguage, l.resource)) continue;
      const bool spoken = l.bootManagerCode != nullptr;
      // With bootManagerSet, "de" gives "ge" and "jp" falls back to "en"; without it "jp" gives
      // "ja".
      if (shortCode) return bootManagerSet ? (spoken ? l.bootManagerCode : kEnglishCode) : l.code;
      return bootManagerSet && !spoken ? kEnglishLocale : l.locale;
    }
  }
  return shortCode ? kEnglishCode : kEnglishLocale;
}

const char* ZVR_GetBMLang(bool shortCode, bool bootManagerSet) {
  return BMLangFor(getResLang(), shortCode, bootManagerSet);
}
