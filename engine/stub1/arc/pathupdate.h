// SPDX-License-Identifier: GPL-2.0-or-later
// CPathUpdate: the row function that moves stored archive locations from
// one folder to another after the archives themselves were moved. Only
// rows whose location lies inside the old folder change (the folder
// itself or below it, never a sibling that merely begins with the same
// letters), under the same rule of case and slashes by which the
// database finds the rows under a folder, so that a move and a removal of
// one folder concern the same rows.
#pragma once
#include "engine/archtable/predicates.h"

struct _UPDATE_PATH_ARCHIVE_DB;

class CPathUpdate : public ArchiveDirectory::IFunction {
 public:
  // Neither the request nor the host address is copied: both must outlive
  // the function. With a host address only rows of that volume change.
  explicit CPathUpdate(const _UPDATE_PATH_ARCHIVE_DB* request, const char* hostAddress = nullptr);
  using IFunction::set;
  bool set(ArchiveDirectory::CTableRow& row) override;
  operator IFunction*() { return this; }

  // The location moved under `newFolder` when it lies inside `oldFolder`;
  // false when it does not, or when the moved text would not fit a field
  // of the table (a location is never cut short).
  static bool Move(const char* location, const char* oldFolder, const char* newFolder, char* out,
                   size_t size);

 private:
  const _UPDATE_PATH_ARCHIVE_DB* m_request;
  const char* m_hostAddress;
};
