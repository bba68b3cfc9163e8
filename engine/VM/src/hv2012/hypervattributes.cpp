// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hv2012/hypervattributes.h"

#include "engine/VM/src/base/vmguid.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

VmHyperAttributesInt::VmHyperAttributesInt(OMVL::CLog* log, OMVL::CMemoryManager* mem,
                                           HypervConfigVersion version)
    : IVmHyperAttributesInt(log, mem), m_Version(version) {
  GenerateUuid(&m_VmGuid);
}

uint32_t VmHyperAttributesInt::SetVmGuid(_GUID guid) {
  m_VmGuid = guid;
  return VM_OK;
}

uint32_t VmHyperAttributesInt::SetName(const char* name) {
  if (!name || Strlen(name) >= kHvNameSize) return Report(m_log, VM_E_INVALID);
  Strcpy(m_Name, name);
  return VM_OK;
}

uint32_t VmHyperAttributesInt::SetMemorySize(uint32_t megabytes) {
  m_MemorySize = megabytes;
  return VM_OK;
}

uint32_t VmHyperAttributesInt::SetProcessorsNumber(uint32_t count) {
  m_ProcessorsNumber = count;
  return VM_OK;
}

}  // namespace VM
