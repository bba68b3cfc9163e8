// SPDX-License-Identifier: GPL-2.0-or-later
// A Hyper-V host for the tests: the machines, disk paths and file masks a
// test gives it, the configuration file it is asked to import (its bytes
// kept before the engine deletes it), and the answer it gives to the
// import. Installed for its own lifetime.
#pragma once
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarchv.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvhost.h"
#include "testsupport/files.h"

namespace hvtest {

// A GUID whose bytes are all `n` (0: no GUID).
inline GUID Id(uint8_t n) {
  GUID g;
  std::memset(&g, n, sizeof g);
  return g;
}

inline _HV_MACHINE_ITEM_INFO Item(const char* name, uint8_t id, uint8_t parent, bool snapshot,
                                  uint64_t createTime, uint32_t state = 2) {
  _HV_MACHINE_ITEM_INFO r;
  std::memset(&r, 0, sizeof r);
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.guid = Id(id);
  r.parentGuid = Id(parent);
  r.snapshot = snapshot ? 1 : 0;
  r.createTime = createTime;
  r.state = state;
  r.property1 = 11;
  r.property2 = 22;
  r.property3 = 33;
  return r;
}

class HvHostDouble : public VD_ArcSuppHv::IHvHost {
 public:
  HvHostDouble() : before_(VD_ArcSuppHv::VD_ArcSuppHv_SetHost(this)) {}
  ~HvHostDouble() override { VD_ArcSuppHv::VD_ArcSuppHv_SetHost(before_); }
  HvHostDouble(const HvHostDouble&) = delete;
  HvHostDouble& operator=(const HvHostDouble&) = delete;

  std::vector<_HV_MACHINE_ITEM_INFO> machines;
  std::map<uint8_t, std::vector<std::string>> drivePaths;  // by the GUID's byte
  std::vector<std::string> vssMasks;
  JRV_STATUS importAnswer = JRV_OK;
  std::string importedPath;
  std::vector<uint8_t> importedBytes;
  int queries = 0;

  JRV_STATUS QueryMachines(_QUERY_HV_MACHINES* block, uint32_t length) override {
    ++queries;
    const auto count = static_cast<uint32_t>(machines.size());
    block->count = count;
    if (length < 4 + uint64_t{count} * sizeof(_HV_MACHINE_ITEM_INFO)) return JRV_E_PARAM_TOO_SMALL;
    std::memcpy(reinterpret_cast<uint8_t*>(block) + offsetof(_QUERY_HV_MACHINES, items),
                machines.data(), count * sizeof(_HV_MACHINE_ITEM_INFO));
    return JRV_OK;
  }
  JRV_STATUS GetDrivePaths(const GUID& machine, std::vector<std::string>* paths) override {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&machine);
    const auto it = drivePaths.find(bytes[0]);
    if (it != drivePaths.end()) paths->insert(paths->end(), it->second.begin(), it->second.end());
    return JRV_OK;
  }
  JRV_STATUS ImportMachine(const char* configPath) override {
    importedPath = configPath;
    importedBytes = vxtest::ReadFileBytes(configPath);
    return importAnswer;
  }
  JRV_STATUS GetSetMachineState(const char*, bool, uint32_t*) override { return JRV_OK; }
  JRV_STATUS GetBackupVssFileMasks(bool, const void*, std::vector<std::string>* masks) override {
    masks->insert(masks->end(), vssMasks.begin(), vssMasks.end());
    return JRV_OK;
  }

 private:
  VD_ArcSuppHv::IHvHost* before_;
};

}  // namespace hvtest
