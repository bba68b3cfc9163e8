// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/vbox/vmvbox.h"

#include <cstring>

#include "engine/VM/src/base/vmguid.h"
#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

struct OsRow {
  VMOS os;
  char name[32];
};
// clang-format off
const OsRow a_VBox_Oses[23] = {
    {VMOS::other, "Other"},                      {VMOS::win2000, "Windows2000"},
    {VMOS::win2000Server, "Windows2000"},        {VMOS::winXP, "WindowsXP"},
    {VMOS::winXP64, "WindowsXP_64"},             {VMOS::winServer2003, "Windows2003"},
    {VMOS::winServer2003x64, "Windows2003_64"},  {VMOS::winVista, "WindowsVista"},
    {VMOS::winVista64, "WindowsVista_64"},       {VMOS::winServer2008, "Windows2008"},
    {VMOS::winServer2008x64, "Windows2008_64"},  {VMOS::win7, "Windows7"},
    {VMOS::win7x64, "Windows7_64"},              {VMOS::winServer2008R2x64, "Windows2008_64"},
    {VMOS::win8, "Windows8"},                    {VMOS::win8x64, "Windows8_64"},
    {VMOS::winServer2012x64, "Windows2012_64"},  {VMOS::win81, "Windows81"},
    {VMOS::win81x64, "Windows81_64"},            {VMOS::winServer2012R2x64, "Windows2012_64"},
    {VMOS::win10, "Windows81"},                  {VMOS::win10x64, "Windows81_64"},
    {VMOS::winServer2015x64, "Windows2012_64"},
};
// clang-format on

struct SubTypeRow {
  DeviceSubType subType;
  char name[32];
};
// Paravirtual SCSI (6) has no row: its controller gets no "type".
const SubTypeRow a_VBox_SubTypes[8] = {
    {DeviceSubType::piix3, "PIIX3"},       {DeviceSubType::piix4, "PIIX4"},
    {DeviceSubType::ich6, "ICH6"},         {DeviceSubType::busLogic, "BusLogic"},
    {DeviceSubType::lsiLogic, "LsiLogic"}, {DeviceSubType::lsiLogicSas, "LsiLogicSas"},
    {DeviceSubType::ahci, "AHCI"},         {DeviceSubType::i82078, "I82078"},
};

// Every CD and floppy image of the registry carries this uuid.
constexpr char kNullUuid[] = "{00000000-0000-0000-0000-000000000000}";
constexpr uint32_t kIdChars = sizeof(InternalID) - 1;
// The network connection that attaches to an internal network.
constexpr uint32_t kConnectionCustom = 4;

// The one device counter of every VirtualBox configuration in the process.
uint32_t s_internalId = 0;

// The identifier's text, or null when it is none (null, or no terminator
// within its bytes).
const char* IdText(const InternalID* id) {
  if (!id) return nullptr;
  const auto* text = reinterpret_cast<const char*>(id->bytes);
  return std::memchr(text, 0, sizeof(id->bytes)) ? text : nullptr;
}

// Where a drive goes on a controller holding `n` devices.
struct Slot {
  bool fits;
  uint32_t port;
  uint32_t device;
};

Slot DriveSlot(DeviceSubType subType, uint32_t n, bool disk) {
  switch (subType) {
    case DeviceSubType::piix3:
    case DeviceSubType::piix4:
    case DeviceSubType::ich6:
      return {n < 4, n / 2, n % 2};
    case DeviceSubType::busLogic:
    case DeviceSubType::lsiLogic:
      return disk ? Slot{n < 16, n, 0} : Slot{true, 0, 0};
    case DeviceSubType::lsiLogicSas:
      return disk ? Slot{n < 8, n, 0} : Slot{true, 0, 0};
    case DeviceSubType::ahci:
      return {n < 30, n, 0};
    default:
      return {true, 0, 0};
  }
}

uint32_t SetBool(VBOX_attribute& attribute, bool value) {
  return attribute.SetText(value ? "true" : "false");
}

// Fills a NAT entry (also the one inside DisabledModes) with the defaults.
void FillNat(VBOX_NAT& nat) {
  nat.DNS.pass_domain.SetText("true");
  nat.DNS.use_proxy.SetText("false");
  nat.DNS.use_host_resolver.SetText("false");
  nat.Alias.logging.SetText("false");
  nat.Alias.proxy_only.SetText("false");
  nat.Alias.use_same_ports.SetText("false");
}

// Appends a named network attachment to `list`.
uint32_t AddNamed(XMLListOf<VBOX_named>& list, const char* name) {
  XMLEntry* entry = nullptr;
  const uint32_t rc = list.Add(&entry);
  if (rc == VM_OK) static_cast<VBOX_named*>(entry)->name.SetText(name);
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Look-ups

bool OS2VBOX(VMOS os, const char** name) {
  for (const OsRow& row : a_VBox_Oses)
    if (row.os == os) {
      if (name) *name = row.name;
      return true;
    }
  return false;
}

bool VBOX2OS(const char* name, VMOS* os) {
  if (!name) return false;
  for (const OsRow& row : a_VBox_Oses)
    if (Strcmp(row.name, name) == 0) {
      if (os) *os = row.os;
      return true;
    }
  return false;
}

bool DeviceSubType2VBOX(DeviceSubType subType, const char** name) {
  for (const SubTypeRow& row : a_VBox_SubTypes)
    if (row.subType == subType) {
      if (name) *name = row.name;
      return true;
    }
  return false;
}

bool VBOX2DeviceSubType(const char* name, DeviceSubType* subType) {
  if (!name) return false;
  for (const SubTypeRow& row : a_VBox_SubTypes)
    if (Strcmp(row.name, name) == 0) {
      if (subType) *subType = row.subType;
      return true;
    }
  return false;
}

bool VBOXStorageController2InternalID(VBOX_StorageController* controller, InternalID* id) {
  if (!controller || !id) return false;
  const char* text = controller->GetID();
  if (!text) return false;
  const uint32_t n = Strlen(text);
  if (n <= kIdChars) std::memcpy(id->bytes, text, n + 1);
  return true;
}

bool VBOXInternalID2VBOXStorageController(VBOX_StorageControllers* controllers,
                                          const InternalID* id, VBOX_StorageController** out) {
  const char* text = IdText(id);
  if (!controllers || !text) return false;
  VBOX_StorageController* found = controllers->items.ByID(text);
  if (out) *out = found;
  return found != nullptr;
}

bool VBOXInternalID2XmlEntry(VBOX_VirtualBox* root, const InternalID* id, XMLEntry** entry,
                             EntryType* type) {
  if (entry) *entry = nullptr;
  if (type) *type = EntryType::none;
  const char* text = IdText(id);
  if (!root || !text) return false;
  auto& controllers = root->Machine.StorageControllers.items;
  XMLEntry* found = controllers.ByID(text);
  EntryType kind = EntryType::storageController;
  for (uint32_t i = 0; !found && i < controllers.GetSize(); ++i) {
    found = controllers.At(i)->AttachedDevice.ByID(text);
    kind = EntryType::attachedDevice;
  }
  if (!found) return false;
  if (entry) *entry = found;
  if (type) *type = kind;
  return true;
}

// ---------------------------------------------------------------------------
// Machine settings

uint32_t VmVBoxMachine::LastDeviceNumber() { return s_internalId; }

uint32_t VmVBoxMachine::SetName(const char* name) {
  if (!IsWritableText(name)) return Report(m_log, VM_E_INVALID);
  return Report(m_log, Machine().name.SetText(name));
}

uint32_t VmVBoxMachine::SetProcessorsNumber(uint32_t count) {
  return Report(m_log, Hardware().CPU.count.SetNumber(count));
}

uint32_t VmVBoxMachine::SetMemorySize(uint32_t megabytes) {
  return Report(m_log, Hardware().Memory.RAMSize.SetNumber(megabytes));
}

uint32_t VmVBoxMachine::SetOS(VMOS os) {
  m_os = os;
  const char* name = nullptr;
  OS2VBOX(os, &name);  // a system without a row leaves the type out
  return Report(m_log, Machine().OSType.SetText(name));
}

uint32_t VmVBoxMachine::SetFormatInfo(const VMFormatInfo* info) {
  if (!info) return VM_OK;
  VBOX_BIOS& bios = Hardware().BIOS;
  uint32_t rc = SetBool(bios.ACPI.enabled, (info->word[0] & 1) != 0);
  if (rc == VM_OK) rc = SetBool(bios.IOAPIC.enabled, (info->word[0] & 2) != 0);
  return rc ? Report(m_log, rc) : VM_OK;
}

uint32_t VmVBoxMachine::GetProcessorsNumber() {
  return static_cast<uint32_t>(Hardware().CPU.count.GetNumber());
}

uint32_t VmVBoxMachine::GetMemorySize() {
  return static_cast<uint32_t>(Hardware().Memory.RAMSize.GetNumber());
}

void VmVBoxMachine::GetFormatInfo(VMFormatInfo* info) {
  if (!info) return;
  if (Hardware().BIOS.ACPI.enabled.Compare("true")) info->word[0] |= 1;
  if (Hardware().BIOS.IOAPIC.enabled.Compare("true")) info->word[0] |= 2;
}

uint32_t VmVBoxMachine::InternalCreate() {
  uint32_t rc = SetName("");
  if (rc == VM_OK) rc = SetMemorySize(32);
  if (rc == VM_OK) rc = SetOS(VMOS::other);
  if (rc == VM_OK) {
    _GUID id{};
    GenerateUuid(&id);
    char text[kBracedGuidLength + 1] = {};
    Uuid2Str(&id, text);
    rc = Machine().uuid.SetText(text);
  }
  if (rc == VM_OK) rc = SetProcessorsNumber(1);
  VBOX_Display& display = Hardware().Display;
  if (rc == VM_OK) rc = display.accelerate2DVideo.SetText("false");
  if (rc == VM_OK) rc = display.accelerate3D.SetText("false");
  if (rc == VM_OK) rc = display.monitorCount.SetNumber(1);
  if (rc == VM_OK) rc = display.VRAMSize.SetNumber(28);
  if (rc != VM_OK) return rc;
  // The boot order is the format's default; a machine without it still
  // loads, so its failures do not fail the creation.
  static const char* const kBootDevices[] = {"Floppy", "DVD", "HardDisk", "Network"};
  for (uint32_t i = 0; i < 4; ++i) {
    XMLEntry* entry = nullptr;
    if (Hardware().Boot.items.Add(&entry) != VM_OK) continue;
    auto* order = static_cast<VBOX_Order*>(entry);
    order->position.SetNumber(i + 1);
    order->device.SetText(kBootDevices[i]);
  }
  return VM_OK;
}

uint32_t VmVBoxMachine::BuildConfigPath(const char* folder, char* buffer) {
  const uint32_t n = BuildDefaultFileName(folder, buffer);
  if (buffer) Strcpy(buffer + n, ".vbox");
  return n + 5;
}

bool VmVBoxMachine::CompareInternalId(const InternalID* a, const InternalID* b) {
  const char* x = IdText(a);
  const char* y = IdText(b);
  return x && y && Strcmp(x, y) == 0;
}

uint32_t VmVBoxMachine::AddToXML(VmXMLDoc* doc) {
  const uint32_t rc = m_root.Export("VirtualBox", 0, doc, nullptr, nullptr);
  return rc ? Report(m_log, rc) : VM_OK;
}

// ---------------------------------------------------------------------------
// Devices

uint32_t VmVBoxMachine::GetNumberOfDevicesInternal(const InternalID* parent) {
  VBOX_StorageController* controller = nullptr;
  if (!VBOXInternalID2VBOXStorageController(&Machine().StorageControllers, parent, &controller))
    return 0;
  return controller->AttachedDevice.GetSize();
}

uint32_t VmVBoxMachine::GetDeviceInternal(const InternalID* parent, uint32_t index,
                                          InternalID* out) {
  if (out) std::memset(out->bytes, 0, sizeof(out->bytes));
  VBOX_StorageController* controller = nullptr;
  if (!out ||
      !VBOXInternalID2VBOXStorageController(&Machine().StorageControllers, parent, &controller) ||
      index >= controller->AttachedDevice.GetSize())
    return 0;
  const char* text = controller->AttachedDevice.At(index)->GetID();
  if (text && Strlen(text) <= kIdChars) std::memcpy(out->bytes, text, Strlen(text) + 1);
  return 0;
}

uint32_t VmVBoxMachine::CreateDeviceInternal(const InternalID* parent, const DeviceInfo* info,
                                             InternalID* out) {
  if (out) std::memset(out->bytes, 0, sizeof(out->bytes));
  if (!out || !info) return Report(m_log, VM_E_INVALID);
  char number[16] = {};
  Num2Str(++s_internalId, number, sizeof(number) - 1, 1, 10, false);
  uint32_t rc = VM_OK;
  switch (info->type) {
    case DeviceType::hardDisk:
      rc = SetVirtualDisk(number, parent, *info);
      break;
    case DeviceType::floppy:
      if (IdText(parent)) {
        rc = SetVirtualFloppy(number, parent, info->imagePath);
        break;
      }
      [[fallthrough]];
    case DeviceType::ideController:
    case DeviceType::scsiController:
    case DeviceType::sataController:
      rc = SetStorageController(number, info->type, info->subType);
      break;
    case DeviceType::cdrom:
      rc = SetVirtualCDRom(number, parent, info->imagePath);
      break;
    case DeviceType::networkAdapter:
      rc = SetNetworkAdapter(static_cast<uint32_t>(info->connection));
      break;
    case DeviceType::usbController:
      rc = Hardware().USBController.enabled.SetText("true");
      break;
    case DeviceType::sound:
      rc = Hardware().AudioAdapter.enabled.SetText("true");
      break;
    default:
      rc = VM_E_DEVICE_REFUSED;
      break;
  }
  if (rc == VM_OK) std::memcpy(out->bytes, number, Strlen(number) + 1);
  return Report(m_log, rc);
}

uint32_t VmVBoxMachine::FindController(const InternalID* parent, VBOX_StorageController** out) {
  if (!VBOXInternalID2VBOXStorageController(&Machine().StorageControllers, parent, out))
    return VM_E_INVALID;
  return VM_OK;
}

uint32_t VmVBoxMachine::Attach(VBOX_StorageController* controller, const char* number,
                               uint32_t port, uint32_t device, const char* type, const char* uuid) {
  XMLEntry* entry = nullptr;
  uint32_t rc = controller->AttachedDevice.Add(&entry);
  if (rc != VM_OK) return rc;
  auto* attached = static_cast<VBOX_AttachedDevice*>(entry);
  // An AHCI controller has as many ports as it has disks and CD-ROM drives.
  if (controller->subType == DeviceSubType::ahci && Strcmp(type, "Floppy") != 0)
    rc = controller->PortCount.SetNumber(controller->AttachedDevice.GetSize());
  if (rc == VM_OK) rc = attached->port.SetNumber(port);
  if (rc == VM_OK) rc = attached->device.SetNumber(device);
  if (rc == VM_OK && uuid) {
    XMLEntry* image = nullptr;
    rc = attached->Image.Add(&image);
    if (rc == VM_OK) rc = static_cast<VBOX_Image*>(image)->uuid.SetText(uuid);
  }
  if (rc == VM_OK) rc = attached->type.SetText(type);
  if (rc == VM_OK) rc = attached->SetID(number);
  return rc;
}

uint32_t VmVBoxMachine::SetVirtualDisk(const char* number, const InternalID* parent,
                                       const DeviceInfo& info) {
  const char* format = nullptr;
  switch (info.diskType) {
    case DiskType::vdi:
      format = "VDI";
      break;
    case DiskType::vmdk:
    case DiskType::vmdkStreamOptimized:
      format = "VMDK";
      break;
    default:
      return VM_E_INVALID;
  }
  char uuid[kBracedGuidLength + 1] = {};
  Uuid2Str(&info.diskId, uuid);

  // The medium is registered first: a disk the machine cannot attach stays
  // known to the registry, as a disk added by hand would.
  XMLEntry* entry = nullptr;
  uint32_t rc = Machine().MediaRegistry.HardDisks.items.Add(&entry);
  if (rc == VM_OK) {
    auto* disk = static_cast<VBOX_HardDisk*>(entry);
    rc = disk->location.SetText(info.imagePath);
    if (rc == VM_OK) rc = disk->format.SetText(format);
    if (rc == VM_OK) rc = disk->uuid.SetText(uuid);
    if (rc == VM_OK) rc = disk->SetID(number);
  }
  if (Controllers().GetSize() == 0 || rc != VM_OK) return rc;

  VBOX_StorageController* controller = nullptr;
  if ((rc = FindController(parent, &controller)) != VM_OK) return rc;
  const Slot slot = DriveSlot(controller->subType, controller->AttachedDevice.GetSize(), true);
  if (!slot.fits) return VM_E_DEVICE_LIMIT;
  return Attach(controller, number, slot.port, slot.device, "HardDisk", uuid);
}

uint32_t VmVBoxMachine::RegisterImage(VBOX_DVDImages_Image_list& list, const char* number,
                                      const char* path) {
  if (!path) return VM_OK;
  XMLEntry* entry = nullptr;
  uint32_t rc = list.Add(&entry);
  if (rc != VM_OK) return rc;
  auto* image = static_cast<VBOX_DVDImages_Image*>(entry);
  rc = image->location.SetText(path);
  if (rc == VM_OK) rc = image->uuid.SetText(kNullUuid);
  if (rc == VM_OK) rc = image->SetID(number);
  return rc;
}

uint32_t VmVBoxMachine::SetVirtualCDRom(const char* number, const InternalID* parent,
                                        const char* path) {
  uint32_t rc = RegisterImage(Machine().MediaRegistry.DVDImages.items, number, path);
  if (Controllers().GetSize() == 0 || rc != VM_OK) return rc;
  VBOX_StorageController* controller = nullptr;
  if ((rc = FindController(parent, &controller)) != VM_OK) return rc;
  const Slot slot = DriveSlot(controller->subType, controller->AttachedDevice.GetSize(), false);
  if (!slot.fits) return VM_E_DEVICE_LIMIT;
  return Attach(controller, number, slot.port, slot.device, "DVD", path ? kNullUuid : nullptr);
}

uint32_t VmVBoxMachine::SetVirtualFloppy(const char* number, const InternalID* parent,
                                         const char* path) {
  uint32_t rc = RegisterImage(Machine().MediaRegistry.FloppyImages.items, number, path);
  if (Controllers().GetSize() == 0 || rc != VM_OK) return rc;
  VBOX_StorageController* controller = nullptr;
  if ((rc = FindController(parent, &controller)) != VM_OK) return rc;
  return Attach(controller, number, 0, controller->AttachedDevice.GetSize(), "Floppy",
                path ? kNullUuid : nullptr);
}

uint32_t VmVBoxMachine::SetControllerKind(VBOX_StorageController* controller, DeviceType type) {
  struct Kind {
    const char* name;
    uint32_t ports;
    bool* present;
  };
  Kind kind{};
  switch (type) {
    case DeviceType::ideController:
      kind = {"IDE controller", 2, &m_hasIde};
      break;
    case DeviceType::scsiController:
      kind = controller->subType == DeviceSubType::lsiLogicSas
                 ? Kind{"SAS controller", 8, &m_hasSas}
                 : Kind{"SCSI controller", 16, &m_hasScsi};
      break;
    case DeviceType::sataController:
      kind = {"SATA controller", 1, &m_hasSata};
      break;
    case DeviceType::floppy:
      kind = {"Floppy controller", 1, &m_hasFloppy};
      break;
    default:
      return VM_OK;
  }
  if (*kind.present) return VM_E_DEVICE_LIMIT;
  uint32_t rc = controller->name.SetText(kind.name);
  if (rc == VM_OK) rc = controller->PortCount.SetNumber(kind.ports);
  // Marked only once the controller stays: a controller removed for want
  // of memory must not block the next attempt at one of its kind.
  if (rc == VM_OK) *kind.present = true;
  return rc;
}

uint32_t VmVBoxMachine::SetStorageController(const char* number, DeviceType type,
                                             DeviceSubType subType) {
  XMLEntry* entry = nullptr;
  uint32_t rc = Controllers().Add(&entry);
  if (rc != VM_OK) return rc;
  auto* controller = static_cast<VBOX_StorageController*>(entry);
  rc = controller->SetID(number);
  controller->subType = subType;
  const char* name = nullptr;
  if (rc == VM_OK && DeviceSubType2VBOX(subType, &name)) rc = controller->type.SetText(name);
  if (rc == VM_OK) rc = SetControllerKind(controller, type);
  if (rc != VM_OK) Controllers().RemoveByPtr(controller);
  return rc;
}

uint32_t VmVBoxMachine::SetNetworkAdapter(uint32_t connection) {
  VBOX_Adapter_list& adapters = Hardware().Network.items;
  const uint32_t slot = adapters.GetSize();
  XMLEntry* entry = nullptr;
  uint32_t rc = adapters.Add(&entry);
  if (rc != VM_OK) return rc;
  auto* adapter = static_cast<VBOX_Adapter*>(entry);
  // The adapter is usable without these; only a missing element fails it.
  adapter->slot.SetNumber(slot);
  adapter->speed.SetNumber(0);
  SetBool(adapter->enabled, connection != static_cast<uint32_t>(ConnectionType::notConnected));
  SetBool(adapter->cable, true);

  if (connection == static_cast<uint32_t>(ConnectionType::hostOnly)) {
    rc = AddNamed(adapter->HostOnlyInterface, "Host Only Interface Network Connection");
  } else if (connection == static_cast<uint32_t>(ConnectionType::nat)) {
    XMLEntry* nat = nullptr;
    rc = adapter->NAT.Add(&nat);
    if (rc == VM_OK) FillNat(*static_cast<VBOX_NAT*>(nat));
  } else if (connection == kConnectionCustom) {
    rc = AddNamed(adapter->InternalNetwork, "Internal Network Connection");
  }
  if (connection != static_cast<uint32_t>(ConnectionType::nat)) {
    XMLEntry* modes = nullptr;
    rc = adapter->DisabledModes.Add(&modes);
    if (rc == VM_OK) FillNat(static_cast<VBOX_DisabledModes*>(modes)->NAT);
  }
  return rc;
}

}  // namespace VM
