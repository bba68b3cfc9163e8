// SPDX-License-Identifier: GPL-2.0-or-later
// A restored or copied Windows partition made bootable again.
#pragma once
#include "mirel/errorcodes.h"

class CPartition;
struct _STUB_FILE_INFO;

class CBootCorrection {
 public:
  explicit CBootCorrection(CPartition* part) : m_part(part) {}

  // The partition's boot sector and boot files repaired (unless
  // skipBoot), and the registry references of the disk's Windows
  // installations moved from the partition's old identity, read from the
  // backup index, to its new one. source and index may be null.
  JRV_STATUS Run(CPartition* source, _STUB_FILE_INFO* index, int skipBoot) const;

 private:
  CPartition* m_part;
};
