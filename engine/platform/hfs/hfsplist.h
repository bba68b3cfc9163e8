// SPDX-License-Identifier: GPL-2.0-or-later
// XML property lists, as the HFS+ checker writes its messages: dictionaries,
// arrays, strings, integers, reals and booleans.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PlistEntry;

struct PlistValue {
  enum Kind { String, Integer, Real, Boolean, Array, Dict } kind = String;
  std::string text;
  int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::vector<PlistValue> items;  // Array
  // A pair of a value's own type would need the type whole here, which
  // clang's checks of std::pair insist on; a named entry does not.
  std::vector<PlistEntry> entries;  // Dict, in order

  // The value of a dictionary's key, or null.
  const PlistValue* Find(const std::string& key) const;
};

struct PlistEntry {
  std::string key;
  PlistValue value;
};

// Parses one "<plist>" document; false when it is not well formed or holds
// something else than the kinds above (or nests deeper than 32 levels).
bool ParsePropertyList(const char* data, size_t size, PlistValue* root);

// The value written as text, as a message parameter: strings as they are,
// numbers in decimal, booleans as "true" or "false", and a dictionary of
// one entry as that entry's value. False for other arrays and dictionaries.
bool PlistValueText(const PlistValue& value, std::string* text);
