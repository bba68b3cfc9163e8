// SPDX-License-Identifier: GPL-2.0-or-later
// The Virtual PC and Virtual Server writer (configuration type 2): all of
// the machine lives in its .vmc document except the name, which only
// names the file. It keeps no processor count, guest system or firmware.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmxmlconfig.h"
#include "engine/VM/src/vpc/vmc.h"

namespace VM {

// The product a .vmc file is meant for (word 0 of the format info): 0 none
// set, 1-3 the rows of the vendor table, 4 a product name of none of them.
enum class VMC_Vendor : uint32_t {
  none = 0,
  virtualPc2007 = 1,
  virtualPc7 = 2,
  virtualServer2005 = 3,
  unknown = 4
};

class VmVMCMachine final : public VmXMLConfig {
 public:
  VmVMCMachine(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files)
      : VmXMLConfig(log, mem, files), preferences(log, mem) {}
  ~VmVMCMachine() override;

  uint32_t SetName(const char* name) override;
  uint32_t SetProcessorsNumber(uint32_t /*count*/) override { return 0; }
  uint32_t SetMemorySize(uint32_t megabytes) override;
  uint32_t SetOS(VMOS /*os*/) override { return 0; }
  uint32_t SetFormatInfo(const VMFormatInfo* info) override;

  uint32_t GetType() override { return 2; }
  const char* GetName() override { return m_name; }
  uint32_t GetProcessorsNumber() override { return 1; }
  uint32_t GetMemorySize() override;
  VMOS GetOS() override { return VMOS::other; }
  void GetFormatInfo(VMFormatInfo* info) override;
  uint32_t GetNumberOfDevicesInternal(const InternalID* parent) override;
  uint32_t GetDeviceInternal(const InternalID* parent, uint32_t index, InternalID* out) override;
  uint32_t CreateDeviceInternal(const InternalID* parent, const DeviceInfo* info,
                                InternalID* out) override;
  uint32_t InternalCreate() override;
  uint32_t BuildConfigPath(const char* folder, char* buffer) override;
  bool CompareInternalId(const InternalID* a, const InternalID* b) override;

  uint32_t AddToXML(VmXMLDoc* doc) override;
  XMLEncode GetXMLEncode() override { return XMLEncode::utf16; }
  uint32_t GetXMLTabSize() override { return 2; }

  VMC_preferences preferences;

 private:
  VMC_pci_bus& PciBus() { return preferences.hardware.pci_bus; }
  VMC_super_io& SuperIo() { return preferences.hardware.super_io; }
  // The IDE (type 1) or SCSI (type 2) controller a parent identifier names.
  VMC_member* Controller(const InternalID* parent);
  uint32_t CreateTopLevel(const DeviceInfo* info, InternalID* out);
  uint32_t CreateDrive(const InternalID* parent, const DeviceInfo* info, InternalID* out);
  // A new member of `list` with the next free id; the id's number too.
  uint32_t AddMember(XMLList& list, VMC_member** member, uint32_t* id);

  char* m_name = nullptr;
};

}  // namespace VM
