// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/archtable/tablerow.h"

#include <cstring>

#include "engine/archtable/archstatus.h"

namespace ArchiveDirectory {

CTableRow::CTableRow() {
  for (int i = 0; i < kFieldCount; ++i) m_fields[i].set(i);
}

CTableRow::CTableRow(const CTableRow& other) : CTableRow() {
  for (int i = 0; i < kFieldCount; ++i) m_fields[i] = other.fieldAsString(i);
}

CTableRow& CTableRow::operator=(const CTableRow& other) {
  if (this != &other)
    for (int i = 0; i < kFieldCount; ++i) m_fields[i] = other.m_fields[i];
  return *this;
}

CTableField& CTableRow::field(int index) { return m_fields[Clamp(index)]; }
const CTableField& CTableRow::field(int index) const { return m_fields[Clamp(index)]; }
bool CTableRow::fieldIsEmpty(int index) const { return field(index).isEmpty(); }
const char* CTableRow::fieldAsString(int index) const { return field(index).asString(); }
int CTableRow::fieldAsInt(int index) const { return field(index).asInt(); }
bool CTableRow::fieldAsGUID(int index, ARC_GUID& out) const { return field(index).asGUID(out); }

int CTableRow::GetSourcePartInfo(_PARTITION_INFO* out) const {
  const int type = fieldAsInt(ArchiveType);
  if (type != 2 && type != 9) return ADB_NO_DESCRIPTION;
  const int version = fieldAsInt(DBVersion);
  if (version > kDBVersion) return ADB_BAD_DESCRIPTION;
  CPartInfoHelper helper(out);
  const char* text = fieldAsString(SourceDescription);
  int count;
  if (version == 1)
    count = helper.Read(text);
  else if (version == 2 || version == 3)
    count = helper.Read2(text);
  else if (version == 4 || version == 5)
    count = helper.Read3(text);
  else if (version == 6)
    count = helper.Read4(text);
  else
    count = helper.Read7(text);
  return count > 0 ? ADB_OK : ADB_BAD_DESCRIPTION;
}

int CTableRow::GetSourceDiskInfo(_DISK_INFO* out) const {
  const int type = fieldAsInt(ArchiveType);
  if (type != 2 && type != 1 && type != 8) return ADB_NO_DESCRIPTION;
  const int version = fieldAsInt(DBVersion);
  if (version > kDBVersion) return ADB_BAD_DESCRIPTION;
  CDiskInfoHelper helper(out);
  const char* text = fieldAsString(SourceDescription);
  int count;
  if (version == 2 || version == 3)
    count = helper.Read2(text);
  else if (version == 1)
    count = helper.Read(text);
  else
    count = helper.Read3(text);
  return count > 0 ? ADB_OK : ADB_BAD_DESCRIPTION;
}

int CTableRow::GetArchiveInfo(ARC_INFO* out) const {
  const int version = fieldAsInt(DBVersion);
  if (version > kDBVersion) return 0;
  return CArcInfoHelper::Read(version, fieldAsString(ArchiveFlags), out);
}

bool CTableRow::IsVirtualImage() const {
  ARC_INFO info;
  std::memset(&info, 0, sizeof info);
  return GetArchiveInfo(&info) > 0 && info.virtualImage != 0;
}

bool CTableRow::IsFBImage() const { return fieldAsInt(ArchiveType) == 7; }
bool CTableRow::IsSectorImage() const { return !IsVirtualImage() && !IsFBImage(); }

bool CTableRow::IsValidImageFields() const {
  return !fieldIsEmpty(ArchiveID) && !fieldIsEmpty(Location) && !fieldIsEmpty(ArchiveType) &&
         !fieldIsEmpty(DBVersion);
}

}  // namespace ArchiveDirectory
