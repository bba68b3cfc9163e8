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

constexpr actdispatch::HandlerRow kZvrHandlers[] = {
    {ActCode::zvrPrepareFiles, &ZVR_Act_PrepareFiles},
    {ActCode::zvrInstallFiles, &ZVR_Act_InstallFiles},
    {ActCode::zvrInstallConfigBM, &ZVR_Act_InstallConfigBM},
    {ActCode::installRecoveryResource, &ZVR_Act_InstallRecoveryResource},
    {ActCode::getRecoveryEnvironmentSize, &GetEnvSize782},
    {ActCode::isRecoveryEnvironmentInstalled, &IsEnvInstalled783},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_zvr_handlers;
constinit const actdispatch::HandlerRows vx_stub1_zvr_handlers{kZvrHandlers};
