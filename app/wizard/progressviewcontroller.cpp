// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/progressviewcontroller.h"

namespace vxapp {

void ProgressViewController::setProgressState(int stage) {
  static constexpr struct {
    double value;
    const char* key;
  } kStages[] = {
      {0.0, "progress.check_left"},
      {33.0, "progress.check_right"},
      {66.0, "progress.redistribute"},
  };
  if (stage < 0 || stage >= static_cast<int>(std::size(kStages))) return;
  value_ = kStages[stage].value;
  statusKey_ = kStages[stage].key;
  changed.notify("progressBar");
  changed.notify("progressStatusTextField");
}

}  // namespace vxapp
