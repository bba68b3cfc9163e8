// SPDX-License-Identifier: GPL-2.0-or-later
// Loading the translation files and translating run-time texts.
#include "mirel/translator.h"

#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

#include "mirel/escape.h"
#include "mirel/mirel.h"
#include "mirel/remembered.h"
#include "mirel/resfolder.h"
#include "mirel/textcheck.h"

extern "C" {
uint32_t hMirel = QM_NO_HANDLE;
uint32_t hOmvl = QM_NO_HANDLE;
}

namespace {

uint32_t g_loadCount = 0;

// Translated run-time texts live as long as the process. Keeping each
// distinct one once stops a message that recurs from costing memory again.
const char* Keep(const char* text) {
  static auto* kept = new std::set<std::string>;
  return kept->insert(text).first->c_str();
}

// The language code becomes part of a file name: letters only.
bool IsLanguageCode(const char* code) {
  if (!code || !*code) return false;
  size_t n = 0;
  for (const char* p = code; *p; ++p, ++n) {
    if (n >= 2 || !isalpha(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

std::string QMName(const char* prefix, const char* code) {
  std::string name = "resource/lang/";
  name += prefix;
  name += code;
  // A one-letter code leaves the name ending after the letter.
  if (code[1]) name += ".qm";
  return mirel::ResourcePath(name);
}

// The translation of `text` in `handle`, unescaped when asked, or null. A
// translation that would consume other printf arguments than the text
// itself is refused.
const char* TranslateChecked(uint32_t handle, const char* key, const char* original,
                             bool unescape) {
  char* translated = nullptr;
  if (!translate(handle, key, &translated)) return nullptr;
  char* text = unescape ? mirel::UnescapeText(translated) : translated;
  const char* result = nullptr;
  if (text && mirel::AcceptableReplacement(text, original)) result = Keep(text);
  mirel::ReleaseIfMade(text, translated);
  free(translated);
  return result;
}

}  // namespace

extern "C" {

uint32_t LoadTranslator(const char* language) {
  if (g_loadCount > 0) {
    ++g_loadCount;
    return 1;
  }
  if (!IsLanguageCode(language)) return 0;
  try {
    const std::string mirelName = QMName("mirel_", language);
    const std::string omvlName = QMName("omvl_", language);
    if (mirelName.empty()) return 0;
    hMirel = loadQM(mirelName.c_str(), nullptr, nullptr);
    hOmvl = loadQM(omvlName.c_str(), nullptr, nullptr);
  } catch (...) {
    return 0;
  }
  if (hMirel == QM_NO_HANDLE) return 0;
  ++g_loadCount;
  return 1;
}

uint32_t UnLoadTranslator(void) {
  if (g_loadCount > 0) --g_loadCount;
  if (g_loadCount != 0) return 0;
  const uint32_t result = hMirel != QM_NO_HANDLE && unloadQM(hMirel) == 0 ? 1 : 0;
  if (translationLoaded) mirel::ReleasePreparedTexts();
  return result;
}

const char* getTranslation(const char* text, uint32_t* id) {
  const char* result = nullptr;
  try {
    if (hOmvl != QM_NO_HANDLE && text) {
      char* key = mirel::EscapeText(text);
      if (key) result = TranslateChecked(hOmvl, key, text, true);
      mirel::ReleaseIfMade(key, text);
    }
    if (!result && hMirel != QM_NO_HANDLE && text)
      result = TranslateChecked(hMirel, text, text, false);
    if (!result) result = text;
    mirel::RememberTranslation(result);
  } catch (...) {
    result = text;
  }
  if (id) *id = REMEMBERED_TRANSLATION_KEY;
  return result;
}

}  // extern "C"
