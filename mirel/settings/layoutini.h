// SPDX-License-Identifier: GPL-2.0-or-later
// layout.ini: the text form of t_Layout, one "name = value" line per key.
//
// The file is read into a list of {key, value text} nodes and converted
// key by key into the record; the writer goes the other way. The reader
// and writer are part of libmirel, which reads its custom strings with
// them (into a record of its own) and takes the time-zone offsets from its
// own table; the engine calls the same functions for its settings record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mirel/settings/layout.h"

constexpr size_t LAYOUT_VALUE_SIZE = 2048;
// The reader keeps at most this many characters of a value.
constexpr size_t LAYOUT_VALUE_READ_MAX = 259;
// ... and at most this many of a string value.
constexpr size_t LAYOUT_STRING_MAX = 255;

struct __layout_list {
  int32_t key;
  char value[LAYOUT_VALUE_SIZE];
  __layout_list* next;
};

extern "C" {

// Puts the defaults into the record (other fields keep what they held),
// reads the file over them and fills in the time-zone bias. 0, JRV_E_FILE_IO when
// the file cannot be read, JRV_E_BAD_PARAMETER when it holds no recognised line.
uint32_t LoadLayoutIni(const char* path, t_Layout* layout);
// LoadLayoutIni on dir/layout.ini, else on dir/../layout.ini.
uint32_t LoadLayoutIniEx(const char* dir, t_Layout* layout);
// Writes every key but "Flush logs after each operation", from the last key
// to the first. The record may change: an empty "Archive directory
// location" is filled in first.
uint32_t SaveLayoutIni(const char* path, t_Layout* layout);

// The defaults of LoadLayoutIni's first step.
void SetLayoutDefaults(t_Layout* layout);

uint32_t GetLayoutList(__layout_list** head, const char* path);
uint32_t GetFromLayoutList(const __layout_list* list, int32_t key, t_Layout* layout);
uint32_t AddToLayoutList(__layout_list** head, int32_t key, t_Layout* layout);
uint32_t DumpLayoutList(FILE* file, const __layout_list* list);
uint32_t AddPair(__layout_list** head, int32_t key, const char* begin, const char* end);
void FreeLayoutList(__layout_list** head);

// Value texts.
uint8_t get_from_on_off(const char* text);
const char* get_on_off(uint32_t value);
uint32_t get_layout_value(const char* text, uint32_t fallback);
void put_layout_value(char* out, size_t outSize, uint32_t value, uint32_t fallback);
void get_layout_string(char* field, size_t fieldSize, const char* text, const char* fallback);
void put_layout_string(char* out, size_t outSize, const char* field, size_t fieldSize,
                       const char* fallback);
int validhexdigit(int c);

}  // extern "C"

// Reads the first `limit` bytes of a settings file (layout.ini, layout.cfg)
// into `text`. Only a regular file is read: a folder or a device of that
// name answers JRV_E_FILE_IO like a missing file, and a FIFO never makes the
// reader wait. 0, JRV_E_FILE_IO or JRV_E_NO_MEMORY.
uint32_t ReadSettingsFile(const char* path, size_t limit, std::string* text);

// ASCII comparisons that ignore case whatever the process locale is.
bool LayoutStartsWithNoCase(const char* text, const char* word);
bool LayoutEqualsNoCase(const char* a, const char* b);

// "SMTP Server password" in the file: the text's bytes, at most 127, each
// combined with a one-byte key and written as two lowercase hex digits, the
// whole between double quotes. This only keeps the password from being read
// at a glance; it is no protection. The file is created readable by its
// owner only.
void ScrambleLayoutPassword(char* out, size_t outSize, const char* field, size_t fieldSize);
// The reverse: pairs of hex digits from the value's second character on. A
// pair that is not hex leaves the field empty.
void UnscrambleLayoutPassword(char* field, size_t fieldSize, const char* text);
