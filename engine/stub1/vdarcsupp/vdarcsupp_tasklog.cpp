// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"

#include <cstdio>
#include <new>

#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "mirel/mirel.h"

namespace VD_ArcSupp {

const char kVDArcTaskBanner[] =
    "################################################################################";
// 80 characters and the closing zero.
static_assert(sizeof kVDArcTaskBanner == 81);

std::string VD_ArcSupp_EngineVersionText() {
  const uint32_t v = JRV_VERSION_CODE;
  char text[48];
  // The fields are 4, 4, 8 and 16 bits wide, so 0xA1004244 reads as 10.1.0.16964. The longest
  // text, 15.15.255.65535, fits the buffer easily.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 28, (v >> 24) & 0xF, (v >> 16) & 0xFF,
                v & 0xFFFF);
  return text;
}

// Only the pointer to `task` is kept, so the text must outlive this object.
VDArcTaskLog::VDArcTaskLog(CStubMan* man, const char* task) : man_(man), task_(task) {}

VDArcTaskLog::~VDArcTaskLog() {
  // There is nothing to flush when Open was not called or failed.
  if (log_) log_->Flush(man_);
}

CLogFile* VDArcTaskLog::Open() {
  log_.reset(new (std::nothrow) CLogFile("zid.log", 1, 0, 0));
  return log_.get();
}

void VDArcTaskLog::Result(JRV_STATUS rc) {
  if (!log_) return;
  // A status without a description is logged with empty quotes.
  const char* text = getErrorDescription(rc);
  LogPrint(log_.get(), "\n%s result: 0x%x (%s\"%s\")\n", task_, rc, rc != 0 ? "!!!Error: " : "",
           text ? text : "");
  LogPrint(log_.get(), "%s\n\n", kVDArcTaskBanner);
}

}  // namespace VD_ArcSupp
