// SPDX-License-Identifier: GPL-2.0-or-later
// The recovery environment's install actions and questions in the
// dispatcher, installed when this code is loaded. The dispatcher's length
// rule of the table runs first; each action still refuses a short block
// itself, as it is also called from inside the engine.
#include "engine/api/actblocks_zvr.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/recovery/zvractions.h"

static_assert(RowOf(ActCode::installRecoveryResource).block == ActBlock::recoveryEnvironment &&
              RowOf(ActCode::installRecoveryResource).minLength == sizeof(__ZVR_OPTIONS));

namespace {

JRV_STATUS GetEnvSize782(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  return ZVR_Act_GetEnvSize(man, block, length);
}

JRV_STATUS IsEnvInstalled783(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  return ZVR_Act_IsEnvInstalled(man, block, length);
}

bool InstallZvrHandlers() {
  actdispatch::InstallHandler(ActCode::zvrPrepareFiles, &ZVR_Act_PrepareFiles);
  actdispatch::InstallHandler(ActCode::zvrInstallFiles, &ZVR_Act_InstallFiles);
  actdispatch::InstallHandler(ActCode::zvrInstallConfigBM, &ZVR_Act_InstallConfigBM);
  actdispatch::InstallHandler(ActCode::installRecoveryResource, &ZVR_Act_InstallRecoveryResource);
  actdispatch::InstallHandler(ActCode::getRecoveryEnvironmentSize, &GetEnvSize782);
  actdispatch::InstallHandler(ActCode::isRecoveryEnvironmentInstalled, &IsEnvInstalled783);
  return true;
}

}  // namespace

extern const bool vx_stub1_zvr_handlers;
const bool vx_stub1_zvr_handlers = InstallZvrHandlers();
