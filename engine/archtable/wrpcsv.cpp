// SPDX-License-Identifier: GPL-2.0-or-later
// Splitting rules: a field that starts with a double quote ends at the
// first later quote followed by a separator or by the end of the line
// (that quote becomes the field's end); without such a quote it runs to
// the end. Any other field runs to the next separator. Quotes are never
// unescaped; a trailing separator adds no empty field; an empty line is
// refused; a line with more fields than the maximum is refused.
#include "engine/archtable/wrpcsv.h"

#include <cstdlib>
#include <cstring>

using ArchiveDirectory::kCsvError;
using ArchiveDirectory::kCsvNoSlot;
using ArchiveDirectory::kCsvSlots;

// One block: the record, its field pointers, the line copy (capacity plus
// one bytes) and the separator copy.
struct CsvParser {
  const char* lastLine;
  char* copy;
  int capacity;
  char* separators;
  int maxFields;
  int numFields;
  char** fields;
};

namespace {

CsvParser* Csv[kCsvSlots] = {};

CsvParser* Slot(int handle) {
  return handle >= 1 && handle <= kCsvSlots ? Csv[handle - 1] : nullptr;
}

bool IsSeparator(const CsvParser* p, char c) {
  return c != 0 && std::strchr(p->separators, c) != nullptr;
}

}  // namespace

extern "C" {

int wrpCsvCreate(int maxFields, const char* separators, int capacity) {
  int slot = 0;
  while (slot < kCsvSlots && Csv[slot]) ++slot;
  if (slot == kCsvSlots) return kCsvNoSlot;
  if (!separators) separators = ",";
  const size_t fields = maxFields > 0 ? static_cast<size_t>(maxFields) : 0;
  const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  const size_t seps = std::strlen(separators) + 1;
  const size_t total = sizeof(CsvParser) + fields * sizeof(char*) + room + 1 + seps;
  auto* block = static_cast<unsigned char*>(std::calloc(1, total));
  if (block) {
    auto* p = reinterpret_cast<CsvParser*>(block);
    p->fields = reinterpret_cast<char**>(block + sizeof(CsvParser));
    p->copy = reinterpret_cast<char*>(block + sizeof(CsvParser) + fields * sizeof(char*));
    p->capacity = static_cast<int>(room);
    p->separators = p->copy + room + 1;
    std::memcpy(p->separators, separators, seps);
    p->maxFields = maxFields;
    Csv[slot] = p;
  }
  return slot + 1;
}

int wrpCsvDestroy(int handle) {
  CsvParser* p = Slot(handle);
  if (!p) return kCsvError;
  free_csv(p);
  Csv[handle - 1] = nullptr;
  return 0;
}

int wrpCsvParseString(int handle, const char* line) {
  CsvParser* p = Slot(handle);
  if (!p || !line || !*line) return kCsvError;
  p->lastLine = line;
  std::memset(p->copy, 0, static_cast<size_t>(p->capacity) + 1);
  std::strncpy(p->copy, line, static_cast<size_t>(p->capacity));
  p->numFields = 0;
  if (p->maxFields <= 0) return kCsvError;

  char* pos = p->copy;
  for (;;) {
    char* start;
    char* stop;
    if (*pos == '"') {
      start = pos + 1;
      stop = start;
      while (*stop && !(*stop == '"' && (stop[1] == 0 || IsSeparator(p, stop[1])))) ++stop;
      if (*stop) {
        *stop = 0;  // the closing quote
        pos = stop + 1;
      } else {
        pos = stop;  // no closing quote: the field runs to the end
      }
    } else {
      start = pos;
      while (*pos && !IsSeparator(p, *pos)) ++pos;
    }
    p->fields[p->numFields++] = start;
    if (IsSeparator(p, *pos)) *pos++ = 0;
    if (*pos == 0) return 0;
    if (p->numFields >= p->maxFields) return kCsvError;
  }
}

int wrpCsvGetNumFields(int handle) {
  CsvParser* p = Slot(handle);
  return p ? p->numFields : kCsvError;
}

const char* wrpCsvGetField(int handle, int index) {
  CsvParser* p = Slot(handle);
  if (!p || index < 0 || index >= p->numFields) return nullptr;
  return p->fields[index];
}

CsvParser* get_csv(int handle) { return Slot(handle); }

void free_csv(CsvParser* parser) { std::free(parser); }

}  // extern "C"
