// SPDX-License-Identifier: GPL-2.0-or-later
// Character substitution of returned texts and its cache.
#include <cstdlib>
#include <cstring>
#include <string>

#include "mirel/mirel.h"

extern "C" {
const char* BadChars = nullptr;
const char* GoodChars = nullptr;
HashEntry* HashTable = nullptr;
uint32_t HashTableCount = 0;
}

namespace {

// Replacement i of GoodChars: the text between the i-th "." and the next
// (replacement 0 is the text before the first "."). Empty when GoodChars
// holds fewer.
std::string Replacement(size_t i) {
  if (!GoodChars) return {};
  const char* p = GoodChars;
  for (size_t n = 0; n < i; ++n) {
    p = strchr(p, '.');
    if (!p) return {};
    ++p;
  }
  const char* end = strchr(p, '.');
  return end ? std::string(p, end) : std::string(p);
}

size_t CountBadChars(const char* text) {
  size_t n = 0;
  for (const char* b = BadChars; *b; ++b)
    for (const char* t = text; *t; ++t)
      if (*t == *b) ++n;
  return n;
}

}  // namespace

extern "C" {

const char* findHash(const MessageRow* table, uint32_t key) {
  for (uint32_t i = 0; i < HashTableCount; ++i)
    if (HashTable[i].table == table && HashTable[i].key == key) return HashTable[i].text;
  return nullptr;
}

const char* addHash(const MessageRow* table, uint32_t key, const char* text) {
  if (!BadChars || !*BadChars || !text) return text;
  if (CountBadChars(text) == 0) return text;

  std::string result;
  try {
    for (const char* t = text; *t; ++t) {
      const char* at = strrchr(BadChars, *t);
      if (at)
        result += Replacement(static_cast<size_t>(at - BadChars));
      else
        result += *t;
    }
  } catch (...) {
    return text;
  }

  char* copy = strdup(result.c_str());
  if (!copy) return text;
  auto* grown =
      static_cast<HashEntry*>(realloc(HashTable, (HashTableCount + 1) * sizeof(HashEntry)));
  if (!grown) {
    free(copy);
    return text;
  }
  HashTable = grown;
  HashTable[HashTableCount++] = HashEntry{table, key, copy};
  return copy;
}

}  // extern "C"
