// SPDX-License-Identifier: GPL-2.0-or-later
// A task log that keeps what is printed into it, for the tests that check
// the exact lines the engine writes.
#pragma once
#include <string>

#include "engine/base/logfile.h"

namespace vxtest {

class CaptureLog : public CLogFile {
 public:
  CaptureLog() : CLogFile("capture.txt", 0, 1, 0) {}
  using CLogFile::Print;
  JRV_STATUS Print(const char* text) override {
    if (text) text_ += text;
    return JRV_OK;
  }
  const std::string& Text() const { return text_; }

  std::string text_;
};

}  // namespace vxtest
