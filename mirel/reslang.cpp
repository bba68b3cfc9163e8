// SPDX-License-Identifier: GPL-2.0-or-later
// The user's language, from "LANG", decided once per process.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "mirel/mirel.h"

namespace {

struct LocaleCode {
  const char* locale;
  const char* code;
};

const LocaleCode kLocales[] = {
    {"en_US", "en"}, {"de_DE", "de"}, {"ru_RU", "ru"}, {"ja_JP", "jp"}, {"fr_FR", "fr"},
    {"es_ES", "sp"}, {"pl_PL", "pl"}, {"zh_CN", "cn"}, {"tr_TR", "tr"}, {"it_IT", "it"},
    {"nl_NL", "nl"}, {"ko_KR", "ko"}, {"pt_BR", "br"}, {"da_DK", "dk"}, {"fi_FI", "fi"},
    {"no_NO", "no"}, {"sv_SE", "se"}, {"pt_PT", "pt"}, {"el_GR", "el"},
};

char g_lang[6] = "en";
bool g_decided = false;

}  // namespace

extern "C" const char* getResLang(void) {
  if (g_decided) return g_lang;
  g_decided = true;

  char buffer[6] = "en";
  const char* env = getenv("LANG");
  if (env && strlen(env) >= 5) memcpy(buffer, env, 5);

  for (const LocaleCode& l : kLocales) {
    if (strncasecmp(buffer, l.locale, 5) == 0) {
      memcpy(buffer, l.code, 2);
      break;
    }
  }
  const auto a = static_cast<unsigned char>(buffer[0]);
  const auto b = static_cast<unsigned char>(buffer[1]);
  // "C.UTF-8" and the like name no language; the code also ends up in file
  // names, so only two letters are taken.
  if (a < 0x80 && b < 0x80 && isalpha(a) && isalpha(b)) {
    g_lang[0] = static_cast<char>(tolower(a));
    g_lang[1] = static_cast<char>(tolower(b));
  }
  g_lang[2] = 0;
  return g_lang;
}
