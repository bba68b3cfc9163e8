// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_hvhost.h"

#include <atomic>

namespace VD_ArcSuppHv {
namespace {

// No Hyper-V host and no snapshot service here: the machine query is not
// supported, and nothing else is there to be found or done.
class PlatformHvHost final : public IHvHost {
 public:
  JRV_STATUS QueryMachines(_QUERY_HV_MACHINES*, uint32_t) override { return JRV_E_NOT_SUPPORTED; }
  // Success with nothing appended: a caller sees a machine without disk files, not an error.
  JRV_STATUS GetDrivePaths(const GUID&, std::vector<std::string>*) override { return JRV_OK; }
  JRV_STATUS ImportMachine(const char*) override { return JRV_OK; }
  // *state is left as the caller set it.
  JRV_STATUS GetSetMachineState(const char*, bool, uint32_t*) override { return JRV_OK; }
  JRV_STATUS GetBackupVssFileMasks(bool, const void*, std::vector<std::string>*) override {
    return JRV_OK;
  }
};

PlatformHvHost g_platformHost;
// Null stands for the platform's host. The pointer is borrowed: nothing here deletes it, so an
// installed host must live until it is replaced and no call still uses it.
std::atomic<IHvHost*> g_host{nullptr};

}  // namespace

IHvHost& VD_ArcSuppHv_Host() {
  // Loaded once, so that the test and the dereference use the same pointer even when another
  // thread exchanges it in between.
  IHvHost* host = g_host.load();
  return host ? *host : g_platformHost;
}

// The exchange returns the former host in the same step, so a test can pass it back later to
// restore it; null restores the platform's.
IHvHost* VD_ArcSuppHv_SetHost(IHvHost* host) { return g_host.exchange(host); }

JRV_STATUS VD_ArcSuppHv_GetHvDrivePaths(const GUID* machine, std::vector<std::string>* paths) {
  if (!machine || !paths) return JRV_E_BAD_PARAMETER;
  return VD_ArcSuppHv_Host().GetDrivePaths(*machine, paths);
}

JRV_STATUS VD_ArcSuppHv_ImportMachine(const char* configPath) {
  if (!configPath) return JRV_E_BAD_PARAMETER;
  return VD_ArcSuppHv_Host().ImportMachine(configPath);
}

JRV_STATUS VD_ArcSuppHv_GetSetMachineState(const char* name, bool set, uint32_t* state) {
  if (!state) return JRV_E_BAD_PARAMETER;
  return VD_ArcSuppHv_Host().GetSetMachineState(name, set, state);
}

}  // namespace VD_ArcSuppHv

namespace VD_ArcSupp {

JRV_STATUS VD_ArcSupp_GetBackupVssFileMasks(bool option, const void* customList,
                                            std::vector<std::string>* masks) {
  // Only the result list is required here; the custom list goes on to the host as it is, null
  // included.
  if (!masks) return JRV_E_BAD_PARAMETER;
  return VD_ArcSuppHv::VD_ArcSuppHv_Host().GetBackupVssFileMasks(option, customList, masks);
}

}  // namespace VD_ArcSupp
