// SPDX-License-Identifier: GPL-2.0-or-later
// Fills the Hyper-V 2012 configuration document from the machine's
// attributes and device tree: fixed values, the machine's own values, the
// integration devices every machine has, the caller's devices and the
// version numbers, then the XML layer's document. Each run starts from a
// cleared state, so the measuring and the writing run build the same
// document apart from the random identifiers.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmxml.h"
#include "engine/VM/src/hv2012/hypervattributes.h"
#include "engine/VM/src/hv2012/hypervdeviceelements.h"
#include "engine/VM/src/hv2012/hypervdevicetree.h"

namespace VM {

class IVmHyperVSerrializerInt : public LogBased {
 public:
  using LogBased::LogBased;
  virtual uint32_t WriteToXml(VmXMLDoc* doc, IVmHyperAttributesInt* attributes,
                              IHypervDevicesTreeNode* root) = 0;
};

// The order of the steps and what a failing step does.
class HypervVmSerrializationAlgorithm : public IVmHyperVSerrializerInt {
 public:
  using IVmHyperVSerrializerInt::IVmHyperVSerrializerInt;
  uint32_t WriteToXml(VmXMLDoc* doc, IVmHyperAttributesInt* attributes,
                      IHypervDevicesTreeNode* root) override;

 protected:
  virtual uint32_t WriteTemplate() = 0;
  virtual uint32_t WriteVmAttributes(IVmHyperAttributesInt* attributes) = 0;
  virtual uint32_t WriteUnremovableDevices() = 0;
  virtual uint32_t WriteDevices(IHypervDevicesTreeNode* root) = 0;
  virtual uint32_t WriteVersions() = 0;
  virtual uint32_t WriteToXmlDoc(VmXMLDoc* doc) = 0;
  virtual uint32_t ResetState() = 0;

 private:
  // Clears after a failed step and passes its code on.
  uint32_t Failed(uint32_t rc);
};

// Appends a declaration of `type` to the manifest's list; `instance`
// receives the new device's instance GUID.
uint32_t AddDeviceDeclForManifest(OMVL::CMemoryManager* mm, HyperVDeviceType type,
                                  Hyper_Vdev_List& list, _GUID& instance);
uint32_t AssignDeviceDeclaration(OMVL::CMemoryManager* mm, HyperVDeviceType type, Hyper_Vdev& vdev,
                                 _GUID& instance);

class HyperV2012Vmserrializer : public HypervVmSerrializationAlgorithm {
 public:
  HyperV2012Vmserrializer(OMVL::CLog* log, OMVL::CMemoryManager* mem, HypervConfigVersion version)
      : HypervVmSerrializationAlgorithm(log, mem),
        m_Configuration(log, mem),
        m_ConfigVersion(version) {}

  // The element tree as the last run left it.
  Hyper_Configuration& Configuration() { return m_Configuration; }

 protected:
  uint32_t WriteTemplate() override;
  uint32_t WriteVmAttributes(IVmHyperAttributesInt* attributes) override;
  uint32_t WriteUnremovableDevices() override;
  uint32_t WriteDevices(IHypervDevicesTreeNode* root) override;
  uint32_t WriteVersions() override;
  uint32_t WriteToXmlDoc(VmXMLDoc* doc) override;
  uint32_t ResetState() override;

 private:
  // The controllers elements of one run, one per kind, made by the first
  // controller of the kind; the extensible node owns them once added.
  struct Controllers {
    Hyper_ControllersNode* ide = nullptr;
    Hyper_ControllersNode* floppy = nullptr;
    Hyper_ScsiControllersNode* scsi = nullptr;
  };
  uint32_t AddNamedDevice(XMLEntry* element, const _GUID& instance);
  uint32_t AddDeclaredDevice(HyperVDeviceType type, XMLEntry* element);
  uint32_t WriteNetworkAdapter();
  uint32_t FillNetworkAdapter(Hyper_SyntheticEthernetController& nic);
  uint32_t WriteController(IHypervDevicesTreeNode* node, HyperVDeviceType type, Controllers& made);
  uint32_t SetControllerVersion(Hyper_ControllersNode& element, HyperVDeviceType type);
  uint32_t WriteDrives(IHypervDevicesTreeNode* node, Hyper_Controller& item);
  uint32_t WriteDrive(IHypervDevicesTreeNode* drive, Hyper_Controller& item);
  uint32_t AddControllers(Controllers& made);

  Hyper_Configuration m_Configuration;
  HypervConfigVersion m_ConfigVersion;
};

}  // namespace VM
