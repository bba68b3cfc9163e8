// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/progressviewcontroller.h"

#include <algorithm>
#include <iterator>

namespace vxapp {

namespace {

// The finish starts where the redistribution ended: its bar is not moved.
constexpr double kKeepBar = -1;

}  // namespace

// A stage is entered by fixing the bar's start and the status text together; setProgressPercent
// then moves the bar inside that stage.
void ProgressViewController::setProgressState(int stage) {
  static constexpr struct {
    double value;
    const char* key;
  } kStages[] = {
      {0.0, "progress.check_left"},
      {33.0, "progress.check_right"},
      {66.0, "progress.redistribute"},
      {kKeepBar, "progress.finish"},
  };
  if (stage < 0 || stage >= static_cast<int>(std::size(kStages))) return;
  if (kStages[stage].value != kKeepBar) value_ = kStages[stage].value;
  // Taken from value_ and not from the table: if the percentages brought the bar to 97, stage 3
  // starts at 97.
  stageStart_ = value_;
  statusKey_ = kStages[stage].key;
  changed.notify("progressBar");
  changed.notify("progressStatusTextField");
}

void ProgressViewController::setProgressPercent(int percent) {
  if (percent < 0) return;
  // In a stage that starts at 33, 20 shows as 33, 50 as 50 and 130 as 100.
  value_ = std::max(stageStart_, std::min(100.0, static_cast<double>(percent)));
  changed.notify("progressBar");
}

}  // namespace vxapp
