// SPDX-License-Identifier: GPL-2.0-or-later
// libmirel: every text the engine shows or logs by number, the translation
// files that can replace those texts, and the custom strings that fill their
// branding placeholders.
//
// Every text a look-up hands out is UTF-8 and owned by the library; an
// unknown key gives the empty text `emptyStr`, never null (only the menu's
// end marker, the value 0, reads as a null pointer). Buffers that the
// library makes for a caller (translate, loadQM, WideCharToUTF8, strrep)
// come from malloc and go back with free().
#pragma once
#include <cstdint>

#include "mirel/msgtable.h"
#include "mirel/timezones.h"

// A row of the character-substitution cache: the text of (table, key) with
// every character of BadChars replaced.
struct HashEntry {
  const MessageRow* table;
  uint32_t key;
  const char* text;
};

// One entry of allMessages.
struct MessageTableRef {
  MessageRow* table;
  const uint32_t* count;
};

// A character (or short sequence) that a translation key does not hold
// literally, with the token that stands for it.
struct ReplacePair {
  const char* text;
  const char* token;
};

// Handle of a translation file that is not loaded.
constexpr uint32_t QM_NO_HANDLE = 0xFFFFFFFFu;
// The key under which the sorted look-ups answer getTranslation's last result.
constexpr uint32_t REMEMBERED_TRANSLATION_KEY = 0xFFFFFFu;

extern "C" {

// ---- look-ups by key -----------------------------------------------------
const char* getMessage(uint32_t id);
const char* getActCodeComment(uint32_t code);
const char* getActParamComment(uint32_t id);
const char* getErrorDescription(uint32_t code);
const char* getScriptError(uint32_t id);
const char* getArchiveTypeName(uint32_t type);
const char* getFSTypeName(uint32_t type);
const char* getFTypeName(uint32_t type);

// The look-up behind all of the above, for any table: prepares the tables
// once, skips leading 0x07 bytes and applies BadChars/GoodChars.
const char* getResMessage(MessageRow* table, uint32_t count, uint32_t key, uint32_t sorted);
// The bare row search: the row's stored text pointer, nothing applied.
const char* getResourceMessage(MessageRow* table, uint32_t count, uint32_t key, uint32_t sorted);

const char* RemoveA(const char* text);  // the text behind its 0x07 bytes
const char* getLanguageName(void);
const char* getLanguageLocale(void);

// Menu rows by position. A marker row (key 0) gives its marker 0, 1 or 2 as
// the pointer value; a position outside the table gives the empty text.
const char* getDosMenuItemText(uint32_t index);
uint32_t getDosMenuItemID(uint32_t index);
int32_t getDosMenuItemByID(uint32_t key);

void setErrorDescription(uint32_t code, const char* text);

const char* findHash(const MessageRow* table, uint32_t key);
const char* addHash(const MessageRow* table, uint32_t key, const char* text);

void loadTranslatedStrings(void);

// ---- translation files ---------------------------------------------------
uint32_t loadQM(const char* fileName, const char* key, char16_t** keyText);
uint32_t unloadQM(uint32_t handle);
uint32_t translate(uint32_t handle, const char* text, char** out);
uint32_t translateByHash(uint32_t handle, uint32_t hash, char** out);
uint32_t elfHash(const char* text);

uint32_t LoadTranslator(const char* language);
uint32_t UnLoadTranslator(void);
const char* getResLang(void);
const char* getTranslation(const char* text, uint32_t* id);

// Custom strings from a settings file. An empty path means "config.ini" in
// the resource folder; a relative path is taken inside that folder too.
uint32_t LoadCustomStrings(const char* path);
uint32_t UnLoadCustomStrings(void);

char* strrep(const char* text, const char* needle, const char* replacement, uint32_t releaseInput);

// The folder that holds "resource/lang/" and "config.ini". By default the
// folder of libmirel itself; a host may name another absolute folder (its
// logs folder) before loading. Returns 1, or 0 for a path that is null,
// relative or too long.
uint32_t setResourceFolder(const char* absoluteFolder);

// ---- exported data -------------------------------------------------------
extern const MessageTableRef allMessages[];
extern const uint32_t allMessagesSize;

extern const char* LanguageName;
extern const char* LanguageLocale;

extern const char* BadChars;
extern const char* GoodChars;
extern HashEntry* HashTable;
extern uint32_t HashTableCount;

extern uint32_t translationLoaded;
extern uint32_t translationUnLoaded;

extern const ReplacePair ReplaceStatic[];
extern const uint32_t ReplaceOnRunTime[];  // settings keys, ended by 0xAA
extern char** LoadedCustomStrings;
extern uint32_t customStringsLoaded;
}
