// SPDX-License-Identifier: GPL-2.0-or-later
// The frame every archive task writes around its own lines into
// "zid.log": a banner line and the task's words, then the result line and
// the banner again. The log is flushed through the manager and destroyed
// however the task ends; it never changes the task's result.
#pragma once
#include <memory>
#include <string>

#include "mirel/errorcodes.h"

class CLogFile;
class CStubMan;

namespace VD_ArcSupp {

// 80 '#' characters.
extern const char kVDArcTaskBanner[];

// The engine's version as the task logs show it ("10.1.0.16964").
std::string VD_ArcSupp_EngineVersionText();

class VDArcTaskLog {
 public:
  // `task` names the task in its result line ("PinArc", ...).
  VDArcTaskLog(CStubMan* man, const char* task);
  ~VDArcTaskLog();
  VDArcTaskLog(const VDArcTaskLog&) = delete;
  VDArcTaskLog& operator=(const VDArcTaskLog&) = delete;

  // Opens the log; null when it cannot be made (the task runs without).
  CLogFile* Open();
  CLogFile* Get() const { return log_.get(); }
  // The result line and the closing banner.
  void Result(JRV_STATUS rc);

 private:
  CStubMan* man_;
  const char* task_;
  std::unique_ptr<CLogFile> log_;
};

}  // namespace VD_ArcSupp
