// SPDX-License-Identifier: GPL-2.0-or-later
// The operation's progress as the engine's file copies see it: the range
// a copy announces goes to the status callback (which keeps the slice the
// following percents fill), its percent to the current progress object.
// An action that shows its copies sets one for its length with
// ZvrCopyProgressScope.
#pragma once

#include "engine/boot/zvrfiles.h"

class OperationCopyProgress final : public ZvrCopyProgress {
 public:
  void Limits(float rangeStart, float rangeEnd) override;
  void Percent(float percent, float rangeStart, float rangeEnd) override;
};
