// SPDX-License-Identifier: GPL-2.0-or-later
// The P2V hardware database's action codes (801-810): each block is
// checked for its exact length (engine/api/actblocks_p2vdb.h) and handed
// to the engine's database as the query's record. Without a database
// every code answers "not implemented". It installs itself in the
// dispatcher when this code is loaded.
#include <cstdint>
#include <iterator>

#include "engine/api/actblocks_p2vdb.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/p2v/p2vdb.h"
#include "mirel/errorcodes.h"

namespace {

enum class LengthRule { exact, moreThan };

struct BlockRule {
  ActCode code;
  LengthRule rule;
  uint32_t length;
};

constexpr BlockRule kRules[] = {
    {ActCode::p2vGetTargets, LengthRule::exact, sizeof(_VIRTUAL_MACHINE_TARGETS)},
    {ActCode::p2vGetOses, LengthRule::exact, sizeof(_VIRTUAL_MACHINE_OSES)},
    {ActCode::p2vGetOSInfo, LengthRule::exact, sizeof(_VIRTUAL_MACHINE_OS_INFO)},
    {ActCode::p2vGetTargetInfo, LengthRule::exact, sizeof(_VIRTUAL_MACHINE_TARGET_INFO)},
    {ActCode::p2vGetTargetVersionInfo, LengthRule::exact,
     sizeof(_VIRTUAL_MACHINE_TARGET_VERSION_INFO)},
    {ActCode::p2vGetDeviceInfo, LengthRule::exact, sizeof(_VIRTUAL_MACHINE_DEVICE_INFO)},
    {ActCode::p2vGetVirtualDriveCreateParams, LengthRule::exact,
     sizeof(_VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS)},
    {ActCode::getDriveLocation, LengthRule::moreThan, sizeof(_VIRTUAL_MACHINE_DRIVE_LOCATION) - 1},
    {ActCode::p2vGetVmAdjustInfo, LengthRule::moreThan,
     sizeof(_VIRTUAL_MACHINE_VM_ADJUST_INFO) - 1},
    {ActCode::p2vGetDeviceSubtypeInfo, LengthRule::exact,
     sizeof(_VIRTUAL_MACHINE_DEVICE_SUBTYPE_INFO)},
};
static_assert(std::size(kRules) == 10);

bool BlockFits(ActCode code, const void* block, uint32_t length) {
  if (block == nullptr) return false;
  for (const BlockRule& r : kRules)
    if (r.code == code) return r.rule == LengthRule::exact ? length == r.length : length > r.length;
  return false;
}

JRV_STATUS Query(TwlP2VDB* db, ActCode code, void* block, uint32_t length) {
  switch (code) {
    case ActCode::p2vGetTargets: {
      auto* r = static_cast<_VIRTUAL_MACHINE_TARGETS*>(block);
      const uint32_t status = db->GetTargets(r);
      r->wizardTargets = status;
      return status;
    }
    case ActCode::p2vGetOses:
      static_cast<_VIRTUAL_MACHINE_OSES*>(block)->oses = db->GetOses();
      return JRV_OK;
    case ActCode::p2vGetOSInfo:
      return db->GetOSInfo(static_cast<_VIRTUAL_MACHINE_OS_INFO*>(block));
    case ActCode::p2vGetTargetInfo:
      return db->GetTargetInfo(static_cast<_VIRTUAL_MACHINE_TARGET_INFO*>(block));
    case ActCode::p2vGetTargetVersionInfo:
      return db->GetTargetVersionInfo(static_cast<_VIRTUAL_MACHINE_TARGET_VERSION_INFO*>(block));
    case ActCode::p2vGetDeviceInfo:
      return db->GetDeviceInfo(static_cast<_VIRTUAL_MACHINE_DEVICE_INFO*>(block));
    case ActCode::p2vGetVirtualDriveCreateParams:
      return db->GetVirtualDriveCreateParams(
          static_cast<_VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS*>(block));
    case ActCode::getDriveLocation:
      return db->GetDriveLocation(static_cast<_VIRTUAL_MACHINE_DRIVE_LOCATION*>(block), length);
    case ActCode::p2vGetVmAdjustInfo:
      return db->GetVmAdjustInfo(static_cast<_VIRTUAL_MACHINE_VM_ADJUST_INFO*>(block), length);
    case ActCode::p2vGetDeviceSubtypeInfo:
      return db->GetDeviceSubtypeInfo(static_cast<_VIRTUAL_MACHINE_DEVICE_SUBTYPE_INFO*>(block));
    default:
      return JRV_E_NOT_SUPPORTED;
  }
}

// The handler of every code: "not implemented" without a database, a bad
// parameter for a block that is missing or of another length.
JRV_STATUS ActP2VWizardCodes(ActCode code, void* block, uint32_t length) {
  if (g_P2VDB == nullptr) return JRV_E_NOT_IMPLEMENTED;
  if (!BlockFits(code, block, length)) return JRV_E_BAD_PARAMETER;
  return Query(g_P2VDB, code, block, length);
}

template <ActCode C>
JRV_STATUS Run(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  return ActP2VWizardCodes(C, block, length);
}

constexpr actdispatch::HandlerRow kP2vDbHandlers[] = {
    {ActCode::p2vGetTargets, &Run<ActCode::p2vGetTargets>},
    {ActCode::p2vGetOses, &Run<ActCode::p2vGetOses>},
    {ActCode::p2vGetOSInfo, &Run<ActCode::p2vGetOSInfo>},
    {ActCode::p2vGetTargetInfo, &Run<ActCode::p2vGetTargetInfo>},
    {ActCode::p2vGetTargetVersionInfo, &Run<ActCode::p2vGetTargetVersionInfo>},
    {ActCode::p2vGetDeviceInfo, &Run<ActCode::p2vGetDeviceInfo>},
    {ActCode::p2vGetVirtualDriveCreateParams, &Run<ActCode::p2vGetVirtualDriveCreateParams>},
    {ActCode::getDriveLocation, &Run<ActCode::getDriveLocation>},
    {ActCode::p2vGetVmAdjustInfo, &Run<ActCode::p2vGetVmAdjustInfo>},
    {ActCode::p2vGetDeviceSubtypeInfo, &Run<ActCode::p2vGetDeviceSubtypeInfo>},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_p2vdb_handlers;
constinit const actdispatch::HandlerRows vx_stub1_p2vdb_handlers{kP2vDbHandlers};
