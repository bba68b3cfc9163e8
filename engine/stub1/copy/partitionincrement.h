// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionIncrement: a destination volume brought up to date with a
// source partition through the file-system library, file by file, by the
// sectors that differ, as a whole file-system copy, or into the dedup
// store; and the records of the increment in the index files beside it.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CComputer;
class CLogFile;
class CPartition;
struct _MAKE_INCREMENT_INFO;

class CPartitionIncrement {
 public:
  explicit CPartitionIncrement(CComputer& computer) : m_computer(computer) {}

  // Brings `destination` up to date with `source` as the request says,
  // `length` bytes of it readable (its lists and target record lie
  // behind the fixed part); progress runs from startPercent to
  // endPercent, trace lines go to `log` (may be null). The index records
  // of the increment are written only once the copy has succeeded, so a
  // failed or cut increment is never registered as made.
  JRV_STATUS Run(_MAKE_INCREMENT_INFO* request, uint32_t length, CPartition* source,
                 CPartition* destination, CLogFile* log, float startPercent, float endPercent);

 private:
  CComputer& m_computer;
};
