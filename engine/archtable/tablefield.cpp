// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/archtable/tablefield.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ArchiveDirectory {

// Describes the table's columns and implements one cell, whose value is stored only as text. Text
// assignment checks the value against the column's type with ScanInt or ScanGuid, and asInt and
// asGUID parse it again with the same functions on each call. The column index therefore has to be
// set before a value is assigned, as the constructors do. This empty text is shared and writable,
// so nobody may write to it.
char emptyString[1] = {0};

namespace {

// Names and types are looked up by position: both tables must follow the order of
// ArchiveTableFieldIndex, with the entry for Unknown last.
const char* const kNames[kFieldCount + 1] = {
    "ArchiveID",         "Location",    "MapLocation",   "IndexLocation",
    "HostAddress",       "ArchiveType", "BaseArchiveID", "SourceID",
    "SourceDescription", "ParentID",    "ParentType",    "Created",
    "Description",       "LongComment", "Size",          "ArchiveFlags",
    "DBVersion",         "UserData",    "Unknown"};

const int kTypes[kFieldCount + 1] = {
    FIELD_GUID,    FIELD_TEXT, FIELD_TEXT,    FIELD_TEXT,    FIELD_TEXT, FIELD_INTEGER, FIELD_GUID,
    FIELD_TEXT,    FIELD_TEXT, FIELD_GUID,    FIELD_INTEGER, FIELD_TEXT, FIELD_TEXT,    FIELD_TEXT,
    FIELD_INTEGER, FIELD_TEXT, FIELD_INTEGER, FIELD_TEXT,    FIELD_TEXT};

int Clamp(int index) { return index >= 0 && index <= kFieldCount ? index : Unknown; }

// The leading decimal number as the scan "%d" reads it: blanks, a sign,
// digits. Values beyond an int saturate instead of overflowing, so that a
// hostile file cannot reach undefined behaviour.
bool ScanInt(const char* text, int* out) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  int64_t value = 0;
  // Digits are added only while the value still fits an int, so it cannot outgrow 64 bits; the
  // rest are skipped. "5000000000" stops at 5000000000 and is cut to 2147483647 below, while
  // "-2147483648" comes out exact.
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    if (value <= INT32_MAX) value = value * 10 + (*p - '0');
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

bool operator==(const ARC_GUID& a, const ARC_GUID& b) { return a.low == b.low && a.high == b.high; }
bool operator!=(const ARC_GUID& a, const ARC_GUID& b) { return !(a == b); }

const char* getFieldName(int index) { return kNames[Clamp(index)]; }
int getFieldType(int index) { return kTypes[Clamp(index)]; }

ArchiveTableFieldIndex getFieldIndex(const char* name) {
  for (int i = 0; i < kFieldCount; ++i)
    if (compare(name, kNames[i]) == 0) return static_cast<ArchiveTableFieldIndex>(i);
  return Unknown;
}

int compare(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : ""); }

void FormatGuid(const ARC_GUID& guid, char out[17]) {
  std::snprintf(out, 17, "%08x%08x", guid.high, guid.low);
}

bool ScanGuid(const char* text, ARC_GUID* out) {
  unsigned int high = 0, low = 0;
  const int n = text ? std::sscanf(text, "%8x%8x", &high, &low) : 0;
  // The output is written even when the scan fails: "12345678" gives high 0x12345678, low 0 and
  // false. A null output asks only whether the text is valid.
  if (out) {
    out->high = high;
    out->low = low;
  }
  return n == 2;
}

CTableField::CTableField(int index) : m_index(index) { m_value[0] = 0; }

CTableField::CTableField(int index, const char* text) : CTableField(index) { *this = text; }
CTableField::CTableField(int index, int value) : CTableField(index) { *this = value; }
CTableField::CTableField(int index, const ARC_GUID& guid) : CTableField(index) { *this = guid; }

CTableField::CTableField(const CTableField& other) : CTableField(other.m_index) {
  *this = other.asString();
}

CTableField& CTableField::operator=(const CTableField& other) {
  if (this != &other) {
    m_index = other.m_index;
    std::memcpy(m_value, other.m_value, sizeof m_value);
  }
  return *this;
}

bool CTableField::isEmpty() const { return m_value[0] == 0; }

int CTableField::asInt() const {
  int value = 0;
  return !isEmpty() && ScanInt(m_value, &value) ? value : 0;
}

bool CTableField::asGUID(ARC_GUID& out) const {
  out = ARC_GUID{0, 0};
  // A half that the scan does not reach stays 0.
  if (!isEmpty()) ScanGuid(m_value, &out);
  // Tells whether the GUID is non-zero, not whether both halves were converted.
  return out.low != 0 || out.high != 0;
}

const char* CTableField::asString() const { return isEmpty() ? emptyString : m_value; }

CTableField& CTableField::operator=(const char* text) {
  // Clearing first means that rejected text leaves the field empty, not with its old value. The
  // text must not point into this same field.
  m_value[0] = 0;
  if (!text || !*text) return *this;
  const int type = getFieldType(m_index);
  if (type == FIELD_GUID && !ScanGuid(text, nullptr)) return *this;
  int number = 0;
  // The number is only a check. The text "5000000000" stays whole in the cell, though asInt
  // answers 2147483647.
  if (type == FIELD_INTEGER && !ScanInt(text, &number)) return *this;
  // Kept as written, cut to the field's room.
  std::strncpy(m_value, text, kMaxValue);
  // strncpy adds no terminator when the text has 499 characters or more.
  m_value[kMaxValue] = 0;
  // No value of these columns may span lines of the database file.
  if (m_index == Description || m_index == LongComment)
    for (char* p = m_value; *p; ++p)
      if (*p == '\n' || *p == '\r') *p = '_';
  return *this;
}

CTableField& CTableField::operator=(int value) {
  std::snprintf(m_value, sizeof m_value, "%d", value);
  return *this;
}

CTableField& CTableField::operator=(const ARC_GUID& guid) {
  char text[17];
  FormatGuid(guid, text);
  std::memcpy(m_value, text, sizeof text);
  return *this;
}

// Values compare as text without case, so "7" and "007" differ even in an integer column.
bool CTableField::operator==(const CTableField& other) const {
  if (m_index != other.m_index) return false;
  if (isEmpty() && other.isEmpty()) return true;
  return compare(asString(), other.asString()) == 0;
}

int CTableField::idx() const { return m_index; }

// The old text was checked for another column, so it is dropped.
void CTableField::set(int index) {
  m_index = index;
  m_value[0] = 0;
}

}  // namespace ArchiveDirectory
