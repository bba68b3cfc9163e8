// SPDX-License-Identifier: GPL-2.0-or-later
// The Hyper-V host and the volume snapshot service as the engine asks them:
// the machines the host runs, the disk files of a machine, the import of a
// machine from its configuration file, a machine's state and the file
// masks of a snapshot backup. Neither service exists on this platform: the
// platform's host answers the machine query with JRV_E_NOT_SUPPORTED and
// the other questions with nothing. A test installs a host of its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarchv.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

namespace VD_ArcSuppHv {

class IHvHost {
 public:
  virtual ~IHvHost() = default;
  // Fills a _QUERY_HV_MACHINES block of `length` bytes (at least one
  // record long): the count always, the records when they all fit, else
  // JRV_E_PARAM_TOO_SMALL.
  virtual JRV_STATUS QueryMachines(_QUERY_HV_MACHINES* block, uint32_t length) = 0;
  // Appends the paths of the machine's (or snapshot's) disk files.
  virtual JRV_STATUS GetDrivePaths(const GUID& machine, std::vector<std::string>* paths) = 0;
  // Registers the machine that the configuration file describes.
  virtual JRV_STATUS ImportMachine(const char* configPath) = 0;
  // Reads the state of the machine of that name into *state, or, with
  // `set`, makes *state its state.
  virtual JRV_STATUS GetSetMachineState(const char* name, bool set, uint32_t* state) = 0;
  // The file masks a snapshot backup includes, from its option bit and
  // the caller's custom list (may be null).
  virtual JRV_STATUS GetBackupVssFileMasks(bool option, const void* customList,
                                           std::vector<std::string>* masks) = 0;
};

// The host every call below asks: the platform's unless a test installed
// another. Returns the host installed before (null: the platform's).
IHvHost& VD_ArcSuppHv_Host();
IHvHost* VD_ArcSuppHv_SetHost(IHvHost* host);

// The host's answers under their own names.
JRV_STATUS VD_ArcSuppHv_GetHvDrivePaths(const GUID* machine, std::vector<std::string>* paths);
JRV_STATUS VD_ArcSuppHv_ImportMachine(const char* configPath);
// JRV_E_BAD_PARAMETER without a state to read or write.
JRV_STATUS VD_ArcSuppHv_GetSetMachineState(const char* name, bool set, uint32_t* state);

}  // namespace VD_ArcSuppHv

namespace VD_ArcSupp {

JRV_STATUS VD_ArcSupp_GetBackupVssFileMasks(bool option, const void* customList,
                                            std::vector<std::string>* masks);

}  // namespace VD_ArcSupp
