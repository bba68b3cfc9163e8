// SPDX-License-Identifier: GPL-2.0-or-later
// The one-time preparation of the tables: translation and custom strings.
#include <cstdlib>
#include <cstring>
#include <string>

#include "mirel/customstrings.h"
#include "mirel/escape.h"
#include "mirel/mirel.h"
#include "mirel/textcheck.h"
#include "mirel/translator.h"

extern "C" {
uint32_t translationLoaded = 0;
uint32_t translationUnLoaded = 0;
}

namespace {

constexpr size_t MAX_NAME = 4095;

// The translation of a row's text, unescaped, or null when there is none or
// it would change the printf arguments the text consumes.
char* TranslatedText(const char* key, const char* stored) {
  char* translated = nullptr;
  if (!translate(hMirel, key, &translated)) return nullptr;
  char* text = mirel::UnescapeText(translated);
  if (text != translated) free(translated);
  if (text && !mirel::AcceptableReplacement(text, stored)) {
    free(text);
    return nullptr;
  }
  return text;
}

// Fills the placeholders of `text` (a text of our own or `stored` itself).
// A custom string that would bring printf conversions into the text is
// left out and its placeholder stays.
const char* FillCustomStrings(const char* text, const char* stored) {
  if (customStringsLoaded != 1 || !LoadedCustomStrings) return text;
  const uint32_t count = mirel::CustomStringCount();
  for (uint32_t i = 0; i < count; ++i) {
    const char* value = LoadedCustomStrings[i];
    const char* name = mirel::CustomStringName(i);
    const size_t nameLen = name ? strlen(name) : 0;
    if (!value || !*value || nameLen < 1 || nameLen > MAX_NAME) continue;
    std::string placeholder;
    try {
      placeholder = std::string("{") + name + "}";
    } catch (...) {
      continue;
    }
    char* next = strrep(text, placeholder.c_str(), value, 0);
    if (!next || next == text) continue;
    if (!mirel::AcceptableReplacement(next, stored)) {
      free(next);
      continue;
    }
    mirel::ReleaseIfMade(text, stored);
    text = next;
  }
  return text;
}

void PrepareRow(MessageRow& row) {
  const char* stored = row.text;
  char* key = mirel::EscapeText(stored);
  if (!key) return;

  const char* work = TranslatedText(key, stored);
  if (work) {
    mirel::ReleaseIfMade(key, stored);
  } else {
    work = mirel::UnescapeText(key);
    if (work != key) mirel::ReleaseIfMade(key, stored);
    if (!work) return;
  }
  work = FillCustomStrings(work, stored);
  if (work != stored) {
    row.text = work;
    row.owned = 1;
  }
}

}  // namespace

namespace mirel {

void ReleasePreparedTexts() {
  for (uint32_t t = 0; t < allMessagesSize; ++t) {
    MessageRow* table = allMessages[t].table;
    const uint32_t count = *allMessages[t].count;
    for (uint32_t i = 0; i + 1 < count && table[i].key != MSG_END_KEY; ++i) {
      if (table[i].owned != 1) continue;
      free(const_cast<char*>(table[i].text));
      table[i].text = nullptr;
      table[i].owned = 0;
    }
  }
  translationLoaded = 0;
  translationUnLoaded = 1;
}

}  // namespace mirel

extern "C" void loadTranslatedStrings(void) {
  if (translationLoaded || translationUnLoaded) return;
  for (uint32_t t = 0; t < allMessagesSize; ++t) {
    MessageRow* table = allMessages[t].table;
    const uint32_t count = *allMessages[t].count;
    for (uint32_t i = 0; i + 1 < count && table[i].key != MSG_END_KEY; ++i) {
      MessageRow& row = table[i];
      row.owned = 0;
      if (row.key == 0 || !row.text) continue;
      PrepareRow(row);
    }
  }
  translationLoaded = 1;
}
