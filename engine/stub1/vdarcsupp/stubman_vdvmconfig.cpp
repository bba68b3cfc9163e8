// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the configuration of a virtual machine over virtual drives
// (358 writes it, 361 only builds it). Before the writer runs, every hard
// disk of the machine gets the identifier of the container its path names,
// so that the configuration refers to the disks as the hypervisor will
// find them. A container that cannot be read keeps the identifier the
// request gave it: the configuration is still worth writing.
#include <cstring>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/baseobj.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/manager/vhddriveuse.h"
#include "engine/stub1/p2v/vmcfgdisks.h"
#include "engine/stub1/p2v/vmcreatecfg.h"

namespace {

// The container file a request names, as a locator of the drive list.
void LocateFile(const std::string& path, _VIRTUAL_DRIVE_LOCATOR* locator) {
  std::memset(locator, 0, sizeof *locator);
  locator->kind = VDL_FILE;
  locator->file.kind = SFI_HOST_PATH;
  std::memcpy(locator->file.path, path.c_str(), path.size() + 1);
}

// The identifier of the container, from the connected drive or from the
// drive opened here (only read, so opened read-only) and closed again.
void StampDisk(uint8_t* request, const VmHardDisk& disk) {
  static_assert(kVmDiskPathLimit <= sizeof(_STUB_FILE_INFO::path));
  _VIRTUAL_DRIVE_LOCATOR locator;
  LocateFile(disk.path, &locator);
  VhdUse drive;
  if (drive.Acquire(&locator, VhdOpen{.flags = VDF_READONLY}) != JRV_OK) return;
  _VIRTUAL_DRIVE_BASIC_INFO info;
  std::memset(&info, 0, sizeof info);
  drive.Block()->GetInfo(&info);
  std::memcpy(request + disk.guidAt, info.guid, sizeof info.guid);
}

void StampDisks(uint8_t* request, uint32_t length) {
  std::vector<VmHardDisk> disks;
  // A request whose devices do not fit is the writer's to refuse.
  if (TwlVm_ListHardDisks(request, length, &disks) != JRV_OK) return;
  for (const VmHardDisk& disk : disks)
    if (disk.hasPath) StampDisk(request, disk);
}

JRV_STATUS Create358(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  if (!man) return JRV_E_BAD_PARAMETER;
  return man->CreateVMConfig(static_cast<_VIRTUAL_MACHINE_CREATE_CONFIG*>(block), length, {});
}

JRV_STATUS Build361(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  if (!man) return JRV_E_BAD_PARAMETER;
  return man->CreateVMConfig(static_cast<_VIRTUAL_MACHINE_CREATE_CONFIG*>(block), length,
                             {.buildOnly = true});
}

constexpr actdispatch::HandlerRow kVMConfigHandlers[] = {
    {ActCode::createVirtualMachineConfig, &Create358},
    {ActCode::buildVirtualMachineConfig, &Build361},
};

}  // namespace

JRV_STATUS CStubMan::CreateVMConfig(_VIRTUAL_MACHINE_CREATE_CONFIG* request, uint32_t length,
                                    const VMConfigOptions& options) {
  if (!request || length < kVmConfigMinLength) return JRV_E_BAD_PARAMETER;
  // A configuration is written when the step is applied; one only built
  // writes nothing, so it is answered at once.
  if (!options.buildOnly && !CBaseObj::IsWriteEnable()) return JRV_OK;
  if ((request->options & VMCFG_NAME_GUIDS) == 0)
    StampDisks(reinterpret_cast<uint8_t*>(request), length);
  return TwlVm_CreateVMCfg(request, length, options.buildOnly, options.noCdrom);
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vmconfig_handlers;
constinit const actdispatch::HandlerRows vx_stub1_vmconfig_handlers{kVMConfigHandlers};
