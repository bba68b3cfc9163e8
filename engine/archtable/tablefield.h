// SPDX-License-Identifier: GPL-2.0-or-later
// The archive table's value types: the archive GUID, the 18 columns with
// their names and types, and one cell. Every value is kept as text exactly
// as the database file holds it; the integer and GUID views are parsed
// from that text on each access and never fail (an empty or unparsable
// value reads as 0 or as the zero GUID).
#pragma once
#include <cstdint>

namespace ArchiveDirectory {

// An archive's 64-bit identifier; both halves 0 means "no GUID".
struct ARC_GUID {
  uint32_t low;
  uint32_t high;
};
bool operator==(const ARC_GUID& a, const ARC_GUID& b);
bool operator!=(const ARC_GUID& a, const ARC_GUID& b);

enum ArchiveTableFieldIndex : int {
  ArchiveID = 0,
  Location = 1,
  MapLocation = 2,
  IndexLocation = 3,
  HostAddress = 4,
  ArchiveType = 5,
  BaseArchiveID = 6,
  SourceID = 7,
  SourceDescription = 8,
  ParentID = 9,
  ParentType = 10,
  Created = 11,
  Description = 12,
  LongComment = 13,
  Size = 14,
  ArchiveFlags = 15,
  DBVersion = 16,
  UserData = 17,
  Unknown = 18,
};
inline constexpr int kFieldCount = 18;
// The version of the text records that this engine writes into every row.
inline constexpr int kDBVersion = 8;

enum FieldType : int { FIELD_TEXT = 0, FIELD_INTEGER = 1, FIELD_GUID = 2 };

// Shared empty text, handed out for fields without a value.
extern char emptyString[1];

// Defined for 0 to 18; any other index answers as Unknown.
const char* getFieldName(int index);
int getFieldType(int index);
// The column whose name equals the text ignoring case, else Unknown.
ArchiveTableFieldIndex getFieldIndex(const char* name);
// strcasecmp of the two texts; a null text counts as empty.
int compare(const char* a, const char* b);

// "%08x%08x", high half first: 16 characters and the terminator.
void FormatGuid(const ARC_GUID& guid, char out[17]);
// Scans "%8x%8x" into the high and low halves; false unless both convert.
bool ScanGuid(const char* text, ARC_GUID* out);

class CTableField {
 public:
  static constexpr int kMaxValue = 499;

  explicit CTableField(int index = Unknown);
  CTableField(int index, const char* text);
  CTableField(int index, int value);
  CTableField(int index, const ARC_GUID& guid);
  // The copy passes the other field's text through the text assignment,
  // so that it is validated and cleaned like any text written in.
  CTableField(const CTableField& other);
  // Field to field: index and value as they are, no check.
  CTableField& operator=(const CTableField& other);

  virtual bool isEmpty() const;
  virtual int asInt() const;
  virtual bool asGUID(ARC_GUID& out) const;
  virtual const char* asString() const;
  virtual CTableField& operator=(const char* text);
  virtual CTableField& operator=(int value);
  virtual CTableField& operator=(const ARC_GUID& guid);
  virtual bool operator==(const CTableField& other) const;
  virtual int idx() const;
  virtual void set(int index);
  virtual ~CTableField() = default;

 private:
  int m_index;
  char m_value[kMaxValue + 1];
};

}  // namespace ArchiveDirectory
