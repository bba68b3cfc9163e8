// SPDX-License-Identifier: GPL-2.0-or-later
// The Hyper-V 2012 writer (configuration type 8): a thin adapter that keeps
// the machine's device tree, its attributes and the serializer, and saves a
// machine folder: "Virtual Machines/<machine GUID>.xml" (UTF-16 with its
// byte-order mark) and the empty folders "Virtual Hard Disks" and
// "Snapshots". The configuration version (1, 2 or 3) is set once through
// SetFormatInfo; nothing but the getters works before it.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmxmlconfig.h"
#include "engine/VM/src/hv2012/hypervattributes.h"
#include "engine/VM/src/hv2012/hypervdevicetree.h"
#include "engine/VM/src/hv2012/hypervserializer.h"

namespace VM {

// Makes the parts given places for (each optional): the device tree root,
// the attributes and the serializer. False without a memory manager, for
// a version other than 1, 2 or 3, or when memory runs out (nothing is then
// kept).
bool InstantiateHypervConfigManagementObjects(OMVL::CLog* log, OMVL::CMemoryManager* mem,
                                              HypervConfigVersion version,
                                              IHypervDevicesTreeNode** root,
                                              IVmHyperAttributesInt** attributes,
                                              IVmHyperVSerrializerInt** serializer);
void ReleaseHypervConfigManagementObjects(IHypervDevicesTreeNode* root,
                                          IVmHyperAttributesInt* attributes,
                                          IVmHyperVSerrializerInt* serializer);

class VmHyperVMachine final : public VmXMLConfig {
 public:
  struct NativeHypervVmImp {
    IHypervDevicesTreeNode* m_HypervRootDevice = nullptr;
    IVmHyperAttributesInt* m_HypervVmAttributes = nullptr;
    IVmHyperVSerrializerInt* m_HypervVmSerializer = nullptr;
    bool IsInitialized() const {
      return m_HypervRootDevice && m_HypervVmAttributes && m_HypervVmSerializer;
    }
  };

  VmHyperVMachine(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files)
      : VmXMLConfig(log, mem, files) {}
  ~VmHyperVMachine() override;

  uint32_t SetName(const char* name) override;
  uint32_t SetProcessorsNumber(uint32_t count) override;
  uint32_t SetMemorySize(uint32_t megabytes) override;
  uint32_t SetOS(VMOS os) override;
  uint32_t EnableEFI(bool enable) override;
  uint32_t SetFormatInfo(const VMFormatInfo* info) override;

  uint32_t GetType() override { return 8; }
  const char* GetName() override;
  uint32_t GetProcessorsNumber() override;
  uint32_t GetMemorySize() override;
  VMOS GetOS() override { return VMOS::other; }
  void GetFormatInfo(VMFormatInfo* info) override;
  uint32_t GetNumberOfDevicesInternal(const InternalID* parent) override;
  uint32_t GetDeviceInternal(const InternalID* parent, uint32_t index, InternalID* out) override;
  uint32_t CreateDeviceInternal(const InternalID* parent, const DeviceInfo* info,
                                InternalID* out) override;
  uint32_t InternalCreate() override { return 0; }
  uint32_t PrepareStorage(const char* folder) override;
  uint32_t BuildConfigPath(const char* folder, char* buffer) override;
  bool CompareInternalId(const InternalID* a, const InternalID* b) override;

  uint32_t AddToXML(VmXMLDoc* doc) override;
  XMLEncode GetXMLEncode() override { return XMLEncode::utf16; }
  uint32_t GetXMLTabSize() override { return 2; }

 private:
  // The node `parent` names (the root for none).
  uint32_t FindNode(const InternalID* parent, IHypervDevicesTreeNode** node);

  NativeHypervVmImp m_NativeHypervVmImpl;
};

// The writer for configuration type 8, made from `mem` for the factory,
// which creates it: 0 and the writer in `out`, else VM_E_NO_MEMORY and a
// cleared `out`.
uint32_t CreateHyperV2012Config(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files,
                                VMConfigBase** out);

}  // namespace VM
