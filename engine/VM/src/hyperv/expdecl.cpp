// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hyperv/expdecl.h"

#include "engine/VM/src/base/vmstatus.h"

namespace VM {

namespace {

// Every instance is written on one line: the node flag that keeps an
// element's content on the line of its start tag.
constexpr uint32_t kInstanceFlags = kXmlInline;

}  // namespace

EXP_Declgroup::EXP_Declgroup(OMVL::CLog* log, OMVL::CMemoryManager* mem)
    : XMLElementEntry(log, mem),
      exportSettingData(log, mem, kMsvm_VirtualSystemExportSettingData),
      globalSettingData(log, mem, kMsvm_VirtualSystemGlobalSettingData),
      systemSettingData(log, mem, kMsvm_VirtualSystemSettingData),
      resourceAllocationSettingData(log, mem),
      syntheticEthernetPortSettingData(log, mem, kMsvm_SyntheticEthernetPortSettingData),
      switchPort(log, mem, kMsvm_SwitchPort),
      virtualSwitch(log, mem, kMsvm_VirtualSwitch),
      vlanEndpointSettingData(log, mem, kMsvm_VLANEndpointSettingData),
      memorySettingData(log, mem, kMsvm_MemorySettingData),
      processorSettingData(log, mem, kMsvm_ProcessorSettingData) {}

// The instances carry their own flags, whatever the group was given.
uint32_t EXP_Declgroup::ExportMembers(uint32_t /*flags*/, VmXMLNode* self) {
  // The switch instances describe a connected port: only when the adapter's
  // Connection holds a value (an empty one too).
  const bool network = hasNetworkAdapter;
  const bool connected =
      network && syntheticEthernetPortSettingData.Property("Connection")->IsSpecified();
  struct Step {
    EXP_CIM_instance* instance;
    bool written;
  };
  const Step before[] = {
      {&exportSettingData, true}, {&globalSettingData, true}, {&systemSettingData, true}};
  const Step after[] = {{&syntheticEthernetPortSettingData, network},
                        {&switchPort, connected},
                        {&virtualSwitch, connected},
                        {&vlanEndpointSettingData, connected},
                        {&memorySettingData, true},
                        {&processorSettingData, true}};
  for (const Step& step : before)
    if (const uint32_t rc = step.instance->ExportInstance(kInstanceFlags, self))
      return Report(m_log, rc);
  if (const uint32_t rc = resourceAllocationSettingData.Export(
          kMsvm_ResourceAllocationSettingData.className, kInstanceFlags, nullptr, self, nullptr))
    return Report(m_log, rc);
  for (const Step& step : after)
    if (step.written)
      if (const uint32_t rc = step.instance->ExportInstance(kInstanceFlags, self))
        return Report(m_log, rc);
  return VM_OK;
}

uint32_t EXP_Declarations::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"DECLGROUP", &declgroup}});
}

}  // namespace VM
