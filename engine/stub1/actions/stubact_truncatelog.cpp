// SPDX-License-Identifier: GPL-2.0-or-later
// A log file of the logs folder emptied on the host's request, or its
// absence tested (545). When the action log itself was emptied it gets the
// engine's start header and the model's state again, so that it still
// reads from its beginning. It installs itself in the dispatcher when this
// code is loaded.
#include <algorithm>
#include <cstring>

#include "engine/api/actblocks_services.h"
#include "engine/base/logfile.h"
#include "engine/base/stubmanbase.h"
#include "engine/base/truncatelog.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/comp.h"
#include "mirel/errorcodes.h"

namespace {

constexpr uint32_t kTruncatedOrAbsent = 1;

static_assert(offsetof(TruncateLogInfo, path) == offsetof(_TRUNCATE_LOG_INFO, path));
static_assert(sizeof(TruncateLogInfo) >= sizeof(_TRUNCATE_LOG_INFO));

const char* LogBaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The action log's file is named with the host's suffix ("stubact_7.log"):
// the request names it when its file name is the log's own.
bool NamesActionLog(const char* path, const CLogFile& log) {
  return std::strcmp(LogBaseName(path), LogBaseName(log.FileName())) == 0;
}

JRV_STATUS TruncateLog545(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  // The request is read into a record of its own: the host's block may be
  // shorter than the record the log service reads, and its path need not
  // end inside it.
  TruncateLogInfo info;
  std::memset(&info, 0, sizeof info);
  std::memcpy(&info, block, std::min<size_t>(length, sizeof(_TRUNCATE_LOG_INFO)));
  if (TruncateLogFile(&info) != kTruncatedOrAbsent) return JRV_E_INTERNAL;
  CStubManBase* root = CStubManBase::Root();
  CLogFile* actionLog = root ? root->ActionLog() : nullptr;
  if (uint32_t{info.truncate} != 0 && actionLog && NamesActionLog(info.path, *actionLog)) {
    actionLog->PutStubInit(0);
    if (CComputer* computer = man->GetComputer()) computer->SaveStateToLog(actionLog, 0);
  }
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kTruncateLogHandler[] = {
    {ActCode::truncateLog, &TruncateLog545},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_truncatelog_handler;
constinit const actdispatch::HandlerRows vx_stub1_truncatelog_handler{kTruncateLogHandler};
