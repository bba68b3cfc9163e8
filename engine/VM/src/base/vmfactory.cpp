// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmfactory.h"

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/hv2012/vmhyperv2012.h"
#include "engine/VM/src/hyperv/vmexp.h"
#include "engine/VM/src/ovf/vmovf.h"
#include "engine/VM/src/vbox/vmvbox.h"
#include "engine/VM/src/vmx/vmvmx.h"
#include "engine/VM/src/vpc/vmvmc.h"

namespace VM {

namespace {

// The writer of `type`, constructed from the caller's memory; null with
// VM_E_NO_MEMORY when it cannot be allocated.
uint32_t MakeWriter(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files, uint32_t type,
                    VMConfigBase** writer) {
  *writer = nullptr;
  switch (type) {
    case kConfigVmx:
      *writer = new (mem) VmVMXMachine(log, mem, files);
      break;
    case kConfigVmc:
      *writer = new (mem) VmVMCMachine(log, mem, files);
      break;
    case kConfigHyperV:
      return CreateHyperV2012Config(log, mem, files, writer);
    case kConfigVBox:
      *writer = new (mem) VmVBoxMachine(log, mem, files);
      break;
    case kConfigOvf:
      *writer = new (mem) VmOVFMachine(log, mem, files);
      break;
    default:
      return VM_E_UNKNOWN_TYPE;
  }
  return *writer ? VM_OK : Report(log, VM_E_NO_MEMORY);
}

}  // namespace

uint32_t CreateConfig(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files,
                      uint32_t type, VMConfig** out) {
  if (!out) return VM_E_INVALID;
  *out = nullptr;
  // The Hyper-V export writer comes with its own creation function, which
  // makes it, creates it and hands out nothing when either fails.
  if (type == kConfigHyperVExport) return CreateVmExpVMachine(log, mem, files, out);
  VMConfigBase* writer = nullptr;
  if (const uint32_t rc = MakeWriter(log, mem, files, type, &writer)) return rc;
  *out = writer;
  if (const uint32_t rc = writer->Create()) {
    writer->Release();
    *out = nullptr;
    return Report(log, rc);
  }
  return VM_OK;
}

}  // namespace VM
