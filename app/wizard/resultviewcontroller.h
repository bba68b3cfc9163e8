// SPDX-License-Identifier: GPL-2.0-or-later
// The result page: success with its text and image, or the operation that
// failed with the daemon's error text. Shown, it plays the sound of a
// finished job (its view hears "sound").
#pragma once
#include <string>

#include "app/wizard/page.h"

namespace vxapp {

class ResultViewController : public Page {
 public:
  ResultViewController() : Page("result") {}
  void willBecomeActive() override { changed.notify("sound"); }
  void setResult(int result, const std::string& errorDescription, int progressState);
  void setSuccess(bool success);

  bool success() const { return success_; }
  const std::string& resultText() const { return text_; }
  // "Success" or "NSCaution".
  const std::string& resultImage() const { return image_; }

 private:
  bool success_ = false;
  std::string text_;
  std::string image_;
};

}  // namespace vxapp
