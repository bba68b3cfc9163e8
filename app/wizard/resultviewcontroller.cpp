// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/resultviewcontroller.h"

#include <algorithm>

#include "app/wizard/localization.h"
#include "app/wizard/textformat.h"

namespace vxapp {

void ResultViewController::setSuccess(bool success) {
  success_ = success;
  changed.notify("success");
}

void ResultViewController::setResult(int result, const std::string& errorDescription,
                                     int progressState) {
  setSuccess(result == 0);
  if (success_) {
    text_ = Localized("result.success");
    image_ = "Success";
  } else {
    static constexpr const char* kOperations[] = {"check_left_operation", "check_right_operation",
                                                  "redistribute_operation"};
    // Compared as unsigned: a negative stage names no operation either.
    const unsigned stage = static_cast<unsigned>(progressState);
    const std::string operation =
        stage < std::size(kOperations) ? Localized(kOperations[stage]) : "Operation";
    std::string error = errorDescription;
    std::replace(error.begin(), error.end(), '\n', ' ');
    text_ = FormatWithObjects("%@ failed with error: %@", {operation, error});
    image_ = "NSCaution";
  }
  changed.notify("resultTextField");
  changed.notify("resultImageView");
}

}  // namespace vxapp
