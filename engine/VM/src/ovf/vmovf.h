// SPDX-License-Identifier: GPL-2.0-or-later
// The OVF writer (configuration type 4): the whole descriptor lives in one
// envelope model; every device is an "Item" of its hardware section, whose
// "rasd:Parent" makes the device tree. It writes only the descriptor; the
// disk images its "File" entries name are the caller's.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmxmlconfig.h"
#include "engine/VM/src/ovf/ovf.h"

namespace VM {

// Word 2 of the format info: the hardware family, which names the virtual
// system type.
enum class OVF_HardwareFamily : uint32_t { none = 0, virtualBox22 = 1, vmx07 = 2, vmx08 = 3 };

class VmOVFMachine final : public VmXMLConfig {
 public:
  VmOVFMachine(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files)
      : VmXMLConfig(log, mem, files), m_envelope(log, mem) {}

  uint32_t SetName(const char* name) override;
  uint32_t SetProcessorsNumber(uint32_t count) override;
  uint32_t SetMemorySize(uint32_t megabytes) override;
  uint32_t SetOS(VMOS os) override;
  uint32_t EnableEFI(bool enable) override;
  uint32_t SetFormatInfo(const VMFormatInfo* info) override;

  uint32_t GetType() override { return 4; }
  const char* GetName() override;
  uint32_t GetProcessorsNumber() override;
  uint32_t GetMemorySize() override;
  VMOS GetOS() override;
  void GetFormatInfo(VMFormatInfo* info) override;
  uint32_t GetNumberOfDevicesInternal(const InternalID* parent) override;
  uint32_t GetDeviceInternal(const InternalID* parent, uint32_t index, InternalID* out) override;
  uint32_t CreateDeviceInternal(const InternalID* parent, const DeviceInfo* info,
                                InternalID* out) override;
  uint32_t InternalCreate() override;
  uint32_t BuildConfigPath(const char* folder, char* buffer) override;
  bool CompareInternalId(const InternalID* a, const InternalID* b) override;

  uint32_t AddToXML(VmXMLDoc* doc) override;
  XMLEncode GetXMLEncode() override { return XMLEncode::utf8; }
  uint32_t GetXMLTabSize() override { return 2; }

  // The device tree kept in the items.
  void* GetItemEnum() const { return Items().GetEnumerator(); }
  // The next child of `parent` (the next root item for null) from `cursor`.
  OVF_item* GetNextItem(OVF_item* parent, void*& cursor) const;
  uint32_t GetNumberOfItems(int32_t resourceType) const;
  uint32_t SetItem(DeviceType type, OVF_item** out);
  uint32_t SetVirtualDisk(DiskType type, const char* path, uint64_t capacity, OVF_item* item);
  uint32_t SetVirtualNetworkConnection(ConnectionType type, OVF_item* item);

  // The model as it stands, for the engine's callers that inspect it.
  OVF_envelope& Envelope() { return m_envelope; }

 private:
  OVF_item_list& Items() { return m_envelope.virtualSystem.hardware.items; }
  const OVF_item_list& Items() const { return m_envelope.virtualSystem.hardware.items; }
  OVF_system& System() { return m_envelope.virtualSystem.hardware.system; }
  OVF_operatingSystemSection& Os() { return m_envelope.virtualSystem.os; }
  // The first root item of `resourceType`, or null.
  OVF_item* FindRootItem(int32_t resourceType);
  // The processor (3) or memory (4) item, made when there is none, with
  // its quantity and label.
  uint32_t SetQuantityItem(int32_t resourceType, uint32_t value);
  OVF_item* ID2Item(const InternalID* id);

  OVF_envelope m_envelope;
};

}  // namespace VM
