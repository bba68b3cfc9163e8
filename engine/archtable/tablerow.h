// SPDX-License-Identifier: GPL-2.0-or-later
// One row of the archive table: its 18 fields, the field at position i
// having index i, and the readers of the row's source and flag records.
#pragma once
#include "engine/archtable/srcdesc.h"
#include "engine/archtable/tablefield.h"

struct _DISK_INFO;
struct _PARTITION_INFO;

namespace ArchiveDirectory {

class CTableRow {
 public:
  CTableRow();
  // The copy passes each text through the field's text assignment.
  CTableRow(const CTableRow& other);
  // Field to field, no check.
  CTableRow& operator=(const CTableRow& other);

  // Defined for 0 to 17; any other index answers the last field.
  virtual CTableField& field(int index);
  virtual const CTableField& field(int index) const;
  virtual bool fieldIsEmpty(int index) const;
  virtual const char* fieldAsString(int index) const;
  virtual int fieldAsInt(int index) const;
  virtual bool fieldAsGUID(int index, ARC_GUID& out) const;
  // 0, ADB_NO_DESCRIPTION when the row's kind carries no such description,
  // ADB_BAD_DESCRIPTION when its version is above 8 or the record cannot be
  // read.
  virtual int GetSourcePartInfo(_PARTITION_INFO* out) const;
  virtual int GetSourceDiskInfo(_DISK_INFO* out) const;
  // What the flag reader returns: the scan's count, 0 when it cannot read.
  virtual int GetArchiveInfo(ARC_INFO* out) const;
  virtual ~CTableRow() = default;
  virtual bool IsSectorImage() const;
  virtual bool IsVirtualImage() const;
  virtual bool IsFBImage() const;
  virtual bool IsValidImageFields() const;

 private:
  static int Clamp(int index) {
    return index >= 0 && index < kFieldCount ? index : kFieldCount - 1;
  }
  CTableField m_fields[kFieldCount];
};

}  // namespace ArchiveDirectory
