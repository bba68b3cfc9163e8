// SPDX-License-Identifier: GPL-2.0-or-later
// The progress page: a bar and a status text that follow the stage of the
// operation (0 the Mac volume's check, 1 the Windows volume's check, 2 the
// redistribution, 3 the engine's finish, when it reads the changed disk
// back); any other stage leaves both as they are. Within the stages the bar
// follows the engine's main percentage, which counts the whole operation
// (the checks take its first two thirds), never falling below where the
// current stage starts.
#pragma once
#include <string>

#include "app/wizard/page.h"

namespace vxapp {

class ProgressViewController : public Page {
 public:
  ProgressViewController() : Page("progress") {}
  void setProgressState(int stage);
  // The engine's main percentage, 0 to 100.
  void setProgressPercent(int percent);
  // 0 to 100.
  double progressValue() const { return value_; }
  // The status text's key; empty before the first stage.
  const std::string& statusKey() const { return statusKey_; }

 private:
  double value_ = 0;
  // Where the bar of the current stage starts.
  double stageStart_ = 0;
  std::string statusKey_;
};

}  // namespace vxapp
