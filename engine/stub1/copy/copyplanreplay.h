// SPDX-License-Identifier: GPL-2.0-or-later
// A recorded disk-copy plan replayed: the planner runs again on the input
// file's source facet and options, the result goes to the output file
// when a path is given, and is compared with the recorded target facet.
#pragma once
#include "mirel/errorcodes.h"

class CPartition;

class CCopyPlanReplay {
 public:
  // inputPartition may be null: the input path is then a host path.
  CCopyPlanReplay(const char* inputPath, CPartition* inputPartition)
      : m_inputPath(inputPath), m_inputPartition(inputPartition) {}

  // 0 when the plans agree; the trail goes to frm_cdt.log. Changes no
  // disk. outputPath may be null or empty: no output file.
  JRV_STATUS Run(const char* outputPath, CPartition* outputPartition) const;

 private:
  const char* m_inputPath;
  CPartition* m_inputPartition;
};
