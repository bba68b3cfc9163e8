// SPDX-License-Identifier: GPL-2.0-or-later
// The progress page: a bar and a status text that follow the stage of the
// operation (0 the Mac volume's check, 1 the Windows volume's check, 2 the
// redistribution); any other stage leaves both as they are.
#pragma once
#include <string>

#include "app/wizard/page.h"

namespace vxapp {

class ProgressViewController : public Page {
 public:
  ProgressViewController() : Page("progress") {}
  void setProgressState(int stage);
  // 0 to 100.
  double progressValue() const { return value_; }
  // The status text's key; empty before the first stage.
  const std::string& statusKey() const { return statusKey_; }

 private:
  double value_ = 0;
  std::string statusKey_;
};

}  // namespace vxapp
