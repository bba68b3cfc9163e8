// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"

#include <new>

#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "mirel/mirel.h"

namespace VD_ArcSupp {

const char kVDArcTaskBanner[] =
    "################################################################################";
static_assert(sizeof kVDArcTaskBanner == 81);

VDArcTaskLog::VDArcTaskLog(CStubMan* man, const char* task) : man_(man), task_(task) {}

VDArcTaskLog::~VDArcTaskLog() {
  if (log_) log_->Flush(man_);
}

CLogFile* VDArcTaskLog::Open() {
  log_.reset(new (std::nothrow) CLogFile("zid.log", 1, 0, 0));
  return log_.get();
}

void VDArcTaskLog::Result(JRV_STATUS rc) {
  if (!log_) return;
  const char* text = getErrorDescription(rc);
  LogPrint(log_.get(), "\n%s result: 0x%x (%s\"%s\")\n", task_, rc, rc != 0 ? "!!!Error: " : "",
           text ? text : "");
  LogPrint(log_.get(), "%s\n\n", kVDArcTaskBanner);
}

}  // namespace VD_ArcSupp
