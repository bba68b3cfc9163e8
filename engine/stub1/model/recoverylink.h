// SPDX-License-Identifier: GPL-2.0-or-later
// The recovery environment that a hidden backup partition may carry is
// taken off by the recovery actions above the model
// (engine/stub1/recovery/). The model's delete of such a partition reaches
// them through this link, which the operation manager fills in when its
// code is loaded (engine/stub1/manager/stubman.cpp), before any engine
// call. Until then nothing is taken off.
#pragma once

class CPartition;

struct RecoveryLink {
  // The partition (the backup partition, or the extended partition that
  // holds it) is about to go while writing is enabled.
  void (*beforeKistGoes)(CPartition* part) = nullptr;
};

extern RecoveryLink g_recoveryLink;

namespace recoverylink {

void BeforeKistGoes(CPartition* part);

}  // namespace recoverylink
