// SPDX-License-Identifier: GPL-2.0-or-later
// The VirtualBox writer (configuration type 32): the whole machine lives in
// one settings document that carries its own media registry. Devices are
// numbered by one counter shared by every VirtualBox configuration of the
// process, so identifiers stay unique across machines.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmxmlconfig.h"
#include "engine/VM/src/vbox/vbox.h"

namespace VM {

// Look-ups between the library's values and the names the format uses.
bool OS2VBOX(VMOS os, const char** name);
bool VBOX2OS(const char* name, VMOS* os);
bool DeviceSubType2VBOX(DeviceSubType subType, const char** name);
bool VBOX2DeviceSubType(const char* name, DeviceSubType* subType);

// What an identifier names in a settings document.
enum class EntryType : uint32_t { none = 0, attachedDevice = 1, storageController = 2 };

// The controller's identifier into `id` (when it fits 63 characters).
bool VBOXStorageController2InternalID(VBOX_StorageController* controller, InternalID* id);
bool VBOXInternalID2VBOXStorageController(VBOX_StorageControllers* controllers,
                                          const InternalID* id, VBOX_StorageController** out);
bool VBOXInternalID2XmlEntry(VBOX_VirtualBox* root, const InternalID* id, XMLEntry** entry,
                             EntryType* type);

class VmVBoxMachine final : public VmXMLConfig {
 public:
  VmVBoxMachine(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files)
      : VmXMLConfig(log, mem, files), m_root(log, mem) {}

  uint32_t SetName(const char* name) override;
  uint32_t SetProcessorsNumber(uint32_t count) override;
  uint32_t SetMemorySize(uint32_t megabytes) override;
  uint32_t SetOS(VMOS os) override;
  uint32_t SetFormatInfo(const VMFormatInfo* info) override;

  uint32_t GetType() override { return 32; }
  const char* GetName() override { return Machine().name.GetText(); }
  uint32_t GetProcessorsNumber() override;
  uint32_t GetMemorySize() override;
  VMOS GetOS() override { return m_os; }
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

  // The process-wide device counter (tests read it to predict numbers).
  static uint32_t LastDeviceNumber();

 private:
  VBOX_Machine& Machine() { return m_root.Machine; }
  VBOX_Hardware& Hardware() { return m_root.Machine.Hardware; }
  VBOX_StorageController_list& Controllers() { return m_root.Machine.StorageControllers.items; }

  uint32_t SetVirtualDisk(const char* number, const InternalID* parent, const DeviceInfo& info);
  uint32_t SetVirtualCDRom(const char* number, const InternalID* parent, const char* path);
  uint32_t SetVirtualFloppy(const char* number, const InternalID* parent, const char* path);
  uint32_t SetStorageController(const char* number, DeviceType type, DeviceSubType subType);
  uint32_t SetNetworkAdapter(uint32_t connection);
  // A removable medium in `list` (DVD or floppy images) when a path is given.
  uint32_t RegisterImage(VBOX_DVDImages_Image_list& list, const char* number, const char* path);
  // The controller `parent` names; VM_E_INVALID when none does.
  uint32_t FindController(const InternalID* parent, VBOX_StorageController** out);
  // Appends the attached device at port/device with an image of `uuid`
  // (none when null).
  uint32_t Attach(VBOX_StorageController* controller, const char* number, uint32_t port,
                  uint32_t device, const char* type, const char* uuid);
  uint32_t SetControllerKind(VBOX_StorageController* controller, DeviceType type);

  VBOX_VirtualBox m_root;
  bool m_hasSata = false;
  bool m_hasIde = false;
  bool m_hasScsi = false;
  bool m_hasSas = false;
  bool m_hasFloppy = false;
};

}  // namespace VM
