// SPDX-License-Identifier: GPL-2.0-or-later
// A task log that keeps what is printed into it, for the tests that check
// the exact lines of the archive code.
#pragma once
#include <string>

#include "engine/base/logfile.h"

namespace vxtest {

class CaptureLog : public CLogFile {
 public:
  CaptureLog() : CLogFile("vdarctest.log", 0, 0, 0) {}
  using CLogFile::Print;
  JRV_STATUS Print(const char* text) override {
    text_ += text;
    return JRV_OK;
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace vxtest
