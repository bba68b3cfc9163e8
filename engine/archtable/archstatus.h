// SPDX-License-Identifier: GPL-2.0-or-later
// Results of the archive database: the table's load and save, the file
// accessor's open and close (whose codes load passes through) and a row's
// readers of its source description.
#pragma once

namespace ArchiveDirectory {

enum : int {
  ADB_OK = 0,
  ADB_NO_SUCH_FILE = 1,  // no database file on the partition
  ADB_NO_FILE_PATH = 2,  // no path to the file could be formed
  ADB_BAD_FORMAT = 3,
  ADB_EMPTY_SELECTION = 9,
  // The file cannot be opened, or a written file cannot replace the
  // database.
  ADB_OPEN_FAILED = 10,
  ADB_NO_DESCRIPTION = 11,  // the row's kind carries no description of that sort
  ADB_NO_SPLITTER = 12,     // load: no free line splitter
  // A row's description is of a newer version or cannot be read.
  ADB_BAD_DESCRIPTION = 12,
  ADB_NO_MEMORY = 13,  // a row could not be added
};

}  // namespace ArchiveDirectory
