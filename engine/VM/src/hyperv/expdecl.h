// SPDX-License-Identifier: GPL-2.0-or-later
// The declarations file of a Hyper-V export: DECLARATIONS holding one
// DECLGROUP of CIM instances in a fixed order, the network ones only when
// the machine has a network adapter.
#pragma once
#include <cstdint>

#include "engine/VM/src/hyperv/expcim.h"

namespace VM {

// The machine's device resources, in the order they were added.
class EXP_Msvm_ResourceAllocationSettingData_CIM_list final : public XMLList {
 public:
  using XMLList::XMLList;
  XMLEntry* CreateData() override {
    return new (m_mem) EXP_CIM_instance(m_log, m_mem, kMsvm_ResourceAllocationSettingData);
  }
  EXP_CIM_instance* At(uint32_t index) const {
    return static_cast<EXP_CIM_instance*>(GetByNumber(index));
  }
};

class EXP_Declgroup final : public XMLEntry {
 public:
  EXP_Declgroup(OMVL::CLog* log, OMVL::CMemoryManager* mem);

  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;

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
};

class EXP_Declarations final : public XMLEntry {
 public:
  EXP_Declarations(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLEntry(log, mem), declgroup(log, mem) {}

  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;

  EXP_Declgroup declgroup;
};

}  // namespace VM
