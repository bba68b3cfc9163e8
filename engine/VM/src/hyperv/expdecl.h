// SPDX-License-Identifier: GPL-2.0-or-later
// The declarations file of a Hyper-V export: DECLARATIONS holding one
// DECLGROUP of CIM instances in a fixed order, the network ones only when
// the machine has a network adapter.
#pragma once
#include <cstdint>

#include "engine/VM/src/hyperv/expcim.h"

namespace VM {

// One device resource of the machine.
class EXP_Msvm_ResourceAllocationSettingData_CIM final : public EXP_CIM_instance {
 public:
  EXP_Msvm_ResourceAllocationSettingData_CIM(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : EXP_CIM_instance(log, mem, kMsvm_ResourceAllocationSettingData) {}
};

// The machine's device resources, in the order they were added.
using EXP_Msvm_ResourceAllocationSettingData_CIM_list =
    XMLListOf<EXP_Msvm_ResourceAllocationSettingData_CIM>;

class EXP_Declgroup final : public XMLElementEntry {
 public:
  EXP_Declgroup(OMVL::CLog* log, OMVL::CMemoryManager* mem);

  EXP_CIM_instance exportSettingData;
  EXP_CIM_instance globalSettingData;
  EXP_CIM_instance systemSettingData;
  EXP_Msvm_ResourceAllocationSettingData_CIM_list resourceAllocationSettingData;
  EXP_CIM_instance syntheticEthernetPortSettingData;
  EXP_CIM_instance switchPort;
  EXP_CIM_instance virtualSwitch;
  EXP_CIM_instance vlanEndpointSettingData;
  EXP_CIM_instance memorySettingData;
  EXP_CIM_instance processorSettingData;
  bool hasNetworkAdapter = false;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class EXP_Declarations final : public XMLElementEntry {
 public:
  EXP_Declarations(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), declgroup(log, mem) {}

  EXP_Declgroup declgroup;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

}  // namespace VM
