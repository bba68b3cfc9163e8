// SPDX-License-Identifier: GPL-2.0-or-later
// Row search and the keyed look-ups.
#include "mirel/mirel.h"
#include "mirel/remembered.h"

namespace {

// Finds the text for a key in a message table. The keyed getters go through getResMessage, which
// has the tables prepared, takes the row's text from getResourceMessage and strips its 0x07 bytes;
// with BadChars set, results are cached by table and key. Sorted tables are bisected and, on a
// miss, scanned, so a row out of order is still found. The scan stops at the end row and returns
// that row's text.
const char* ScanRows(const MessageRow* table, uint32_t count, uint32_t key) {
  for (uint32_t i = 0; i < count; ++i) {
    if (table[i].key == key || table[i].key == MSG_END_KEY) return table[i].text;
  }
  return emptyStr;
}

// Bisection between two rows already known not to hold the key; gives up
// (and lets the caller scan) when the range closes without a hit.
bool Bisect(const MessageRow* table, uint32_t key, uint32_t hi, const char** text) {
  int64_t lo = 0;
  int64_t h = hi;
  while (lo < h) {
    int64_t mid = (lo + h) / 2;
    int64_t look;
    if (table[mid].key < key) {
      lo = mid + 1;
      look = lo;
    } else if (table[mid].key == key) {
      *text = table[mid].text;
      return true;
    } else {
      h = mid - 1;
      look = h;
    }
    // The loop ends when lo meets h without testing that row, so each new bound is tested here.
    // With keys 10, 20, 30, 40 and key 30, mid is 1, lo becomes 2 and row 2 hits.
    if (look >= 0 && table[look].key == key) {
      *text = table[look].text;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

const char* getResourceMessage(MessageRow* table, uint32_t count, uint32_t key, uint32_t sorted) {
  if (!table || count == 0) return emptyStr;
  if (sorted == 0 || count <= 2) return ScanRows(table, count, key);

  // count includes the end row, so this is the last row before it: 4 for a count of 6.
  const uint32_t hi = count - 2;
  if (table[0].key == key) return table[0].text;
  if (table[hi].key == key) return table[hi].text;

  if (table[0].key < key && key < table[hi].key) {
    const char* text = nullptr;
    if (Bisect(table, key, hi, &text)) return text;
    return ScanRows(table, count, key);
  }
  // Reached only for a key outside the range from the first to the last row.
  if (key == REMEMBERED_TRANSLATION_KEY) {
    if (const char* remembered = mirel::RememberedTranslation()) return remembered;
  }
  return ScanRows(table, count, key);
}

const char* RemoveA(const char* text) {
  if (!text) return nullptr;
  while (*text == '\x07') ++text;
  return text;
}

const char* getResMessage(MessageRow* table, uint32_t count, uint32_t key, uint32_t sorted) {
  // While translationUnLoaded is set this call does nothing, so released rows stay without a text.
  if (!translationLoaded) loadTranslatedStrings();
  const bool substitute = BadChars && *BadChars;
  if (substitute) {
    if (const char* cached = findHash(table, key)) return cached;
  }
  const char* text = getResourceMessage(table, count, key, sorted);
  // A row whose prepared text was released has none; callers format and
  // print what they get, so they get the empty text.
  text = text ? RemoveA(text) : emptyStr;
  return substitute ? addHash(table, key, text) : text;
}

const char* getMessage(uint32_t id) { return getResMessage(ResMessages, ResMessagesSize, id, 1); }
const char* getActCodeComment(uint32_t code) {
  return getResMessage(ActCodes, ActCodesSize, code, 1);
}
const char* getActParamComment(uint32_t id) {
  return getResMessage(ActCodeParams, ActCodeParamsSize, id, 1);
}
const char* getErrorDescription(uint32_t code) {
  return getResMessage(GlobalErrors, GlobalErrorsSize, code, 1);
}
const char* getScriptError(uint32_t id) {
  return getResMessage(ScriptErrors, ScriptErrorsSize, id, 1);
}
const char* getArchiveTypeName(uint32_t type) {
  return getResMessage(ArchiveTypeNames, ArchiveTypeNamesSize, type, 1);
}
// Passes 0 for `sorted`: a plain scan, so these rows may stand in any order.
const char* getFSTypeName(uint32_t type) {
  return getResMessage(FSTypeNames, FSTypeNamesSize, type, 0);
}
const char* getFTypeName(uint32_t type) {
  return getResMessage(FTypeNames, FTypeNamesSize, type, 1);
}

}  // extern "C"
