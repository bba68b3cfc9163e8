// SPDX-License-Identifier: GPL-2.0-or-later
// The devices of a Hyper-V export. The resource list is the device model:
// a resource is recognised by its ElementName, placed under its controller
// by its Parent reference and numbered by its Address.
#include "engine/VM/src/base/vmpath.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"
#include "engine/VM/src/hyperv/vmexp.h"
#include "engine/VM/src/hyperv/vmexpresources.h"

namespace VM {

namespace {

// A device identifier: word 0 the device type, word 1 the device number.
void Device2ID(InternalID* id, DeviceType type, uint32_t number) {
  if (!id) return;
  const uint32_t words[2] = {static_cast<uint32_t>(type), number};
  for (uint32_t w = 0; w < 2; ++w)
    for (uint32_t b = 0; b < 4; ++b)
      id->bytes[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
}
uint32_t Word(const InternalID* id, uint32_t w) {
  uint32_t value = 0;
  for (uint32_t b = 0; b < 4; ++b) value |= uint32_t{id->bytes[w * 4 + b]} << (8 * b);
  return value;
}

// The device type of a resource; none when it is no device.
DeviceType Internal2DeviceType(uint32_t kind) {
  switch (static_cast<ExpResourceKind>(kind)) {
    case ExpResourceKind::ideController:
      return DeviceType::ideController;
    case ExpResourceKind::hardDrive:
      return DeviceType::hardDisk;
    case ExpResourceKind::dvdDrive:
      return DeviceType::cdrom;
    default:
      return DeviceType::none;
  }
}

const char* TextOf(EXP_CIM_instance* resource, const char* name) {
  return resource->Property(name)->GetText();
}

DeviceType DeviceTypeOf(EXP_CIM_instance* resource) {
  return Internal2DeviceType(ResourceKindOf(TextOf(resource, "ElementName")));
}

// The reference to `id`: kParentReference, `id` with each backslash
// doubled, and a closing quote. Its length; written when `out` is given.
uint32_t CreateParentID(const char* id, char* out) {
  uint32_t n = 0;
  auto put = [&](char c) {
    if (out) out[n] = c;
    ++n;
  };
  for (const char* c = kParentReference; *c; ++c) put(*c);
  for (const char* c = id; c && *c; ++c) {
    put(*c);
    if (*c == '\\') put('\\');
  }
  put('"');
  return n;
}

// Whether `reference` refers to `id`.
bool CheckParentID(const char* reference, const char* id) {
  if (!reference || !id) return false;
  const uint32_t length = Strlen(kParentReference);
  const char* at = reference;
  while (*at && Strncmp(at, kParentReference, length) != 0) ++at;
  if (!*at) return false;
  at += length;
  for (const char* c = id; *c; ++c) {
    if (*at != *c) return false;
    at += (*c == '\\' && at[1] == '\\') ? 2 : 1;
  }
  return *at == '"';
}

}  // namespace

bool VmExpVMachine::CompareInternalId(const InternalID* a, const InternalID* b) {
  return a && b && Word(a, 0) == Word(b, 0) && Word(a, 1) == Word(b, 1);
}

bool VmExpVMachine::SearchResource(ExpResourceKind kind, uint32_t n, EXP_CIM_instance** out) const {
  EXP_CIM_instance* local = nullptr;
  if (!out) out = &local;
  *out = nullptr;
  if (!SearchRes(kind)) return false;
  const auto& list = Group().resourceAllocationSettingData;
  for (uint32_t i = 0; i < list.GetSize(); ++i) {
    EXP_CIM_instance* resource = list.At(i);
    if (ResourceKindOf(TextOf(resource, "ElementName")) != static_cast<uint32_t>(kind)) continue;
    if (n-- == 0) {
      *out = resource;
      return true;
    }
  }
  return false;
}

uint32_t VmExpVMachine::CreateDeviceInstanceID(EXP_CIM_instance* resource, ExpResourceKind kind,
                                               uint32_t a, uint32_t b, const char* suffix) {
  if (!resource) return Report(m_log, VM_E_INVALID);
  const ExpResourceTemplate* t = SearchRes(kind);
  if (!t) return Report(m_log, VM_E_DEVICE_REFUSED);
  constexpr uint32_t kRoom = 90;
  auto* text = static_cast<char*>(AllocateFrom(m_mem, uint64_t{Strlen(suffix)} + kRoom));
  if (!text) return Report(m_log, VM_E_NO_MEMORY);
  uint32_t at = 0;
  auto append = [&](const char* part) {
    const uint32_t n = Strlen(part);
    m_mem->Memcpy(text + at, part, n);
    at += n;
  };
  char id[kExpIdLength + 1];
  ID2String(id);
  id[kExpIdLength] = 0;
  char first[4];
  char second[4];
  SmallNumber(a, first);
  SmallNumber(b, second);
  for (const char* part :
       {kInstancePrefix, static_cast<const char*>(id), "\\", t->classId, "\\",
        static_cast<const char*>(first), "\\", static_cast<const char*>(second), suffix})
    append(part);
  text[at] = 0;
  const uint32_t rc = resource->Property("InstanceID")->SetText(text);
  m_mem->Free(text);
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmExpVMachine::SetParentID(EXP_CIM_instance* parent, EXP_CIM_instance* child) {
  if (!parent || !child) return Report(m_log, VM_E_INVALID);
  const char* id = TextOf(parent, "InstanceID");
  const uint32_t n = CreateParentID(id, nullptr);
  auto* text = static_cast<char*>(AllocateFrom(m_mem, uint64_t{n} + 1));
  if (!text) return Report(m_log, VM_E_NO_MEMORY);
  CreateParentID(id, text);
  text[n] = 0;
  const uint32_t rc = child->Property("Parent")->SetText(text);
  m_mem->Free(text);
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmExpVMachine::WalkDevices(EXP_CIM_instance* controller, uint32_t index,
                                    EXP_CIM_instance** found) const {
  const auto& list = Group().resourceAllocationSettingData;
  const char* controllerId = controller ? TextOf(controller, "InstanceID") : nullptr;
  uint32_t count = 0;
  for (uint32_t i = 0; i < list.GetSize(); ++i) {
    EXP_CIM_instance* resource = list.At(i);
    if (DeviceTypeOf(resource) == DeviceType::none) continue;
    const char* parent = TextOf(resource, "Parent");
    const bool under = controller ? CheckParentID(parent, controllerId) : parent == nullptr;
    if (!under) continue;
    if (found && count == index) {
      *found = resource;
      return count;
    }
    ++count;
  }
  return count;
}

EXP_CIM_instance* VmExpVMachine::FindController(const InternalID* parent) const {
  if (static_cast<DeviceType>(Word(parent, 0)) != DeviceType::ideController) return nullptr;
  EXP_CIM_instance* controller = nullptr;
  SearchResource(ExpResourceKind::ideController, Word(parent, 1), &controller);
  return controller;
}

uint32_t VmExpVMachine::GetNumberOfDevicesInternal(const InternalID* parent) {
  if (!parent) return WalkDevices(nullptr, 0, nullptr) + (Group().hasNetworkAdapter ? 1 : 0);
  EXP_CIM_instance* controller = FindController(parent);
  return controller ? WalkDevices(controller, 0, nullptr) : 0;
}

uint32_t VmExpVMachine::GetDeviceInternal(const InternalID* parent, uint32_t index,
                                          InternalID* out) {
  if (!out) return VM_OK;
  EXP_CIM_instance* controller = parent ? FindController(parent) : nullptr;
  if (parent && !controller) return Report(m_log, VM_E_NO_SUCH_DEVICE);
  EXP_CIM_instance* device = nullptr;
  WalkDevices(controller, index, &device);
  if (device) {
    constexpr uint64_t kLow16 = 0xFFFF;
    const auto number = static_cast<uint32_t>(device->Property("Address")->GetNumber() & kLow16);
    Device2ID(out, DeviceTypeOf(device), number);
    return VM_OK;
  }
  if (!parent && Group().hasNetworkAdapter) {
    Device2ID(out, DeviceType::networkAdapter, 0);
    return VM_OK;
  }
  return Report(m_log, VM_E_NO_SUCH_DEVICE);
}

uint32_t VmExpVMachine::CreateTopLevelDevice(const DeviceInfo* info, InternalID* out) {
  switch (info->type) {
    case DeviceType::ideController: {
      EXP_CIM_instance* controller = nullptr;
      if (const uint32_t rc = AddResource(ExpResourceKind::ideController, &controller))
        return Report(m_log, rc);
      Device2ID(out, DeviceType::ideController,
                static_cast<uint32_t>(controller->Property("Address")->GetNumber()));
      return VM_OK;
    }
    case DeviceType::networkAdapter: {
      if (Group().hasNetworkAdapter) return Report(m_log, VM_E_DEVICE_LIMIT);
      if (info->connection != ConnectionType::notConnected &&
          info->connection != ConnectionType::bridged)
        return Report(m_log, VM_E_INVALID);
      Group().hasNetworkAdapter = true;
      // Without a Connection the switch instances are not written: the
      // adapter is imported unconnected.
      (void)Group().syntheticEthernetPortSettingData.Property("Connection")->SetText(nullptr);
      Device2ID(out, DeviceType::networkAdapter, 0);
      return VM_OK;
    }
    default:
      return Report(m_log, VM_E_DEVICE_REFUSED);
  }
}

uint32_t VmExpVMachine::FillDrive(EXP_CIM_instance* drive, EXP_CIM_instance* controller,
                                  uint32_t location) {
  const auto c = static_cast<uint32_t>(controller->Property("Address")->GetNumber());
  if (const uint32_t rc =
          CreateDeviceInstanceID(drive, ExpResourceKind::ideController, c, location, "\\D"))
    return rc;
  if (const uint32_t rc = drive->Property("Address")->SetNumber(location)) return Report(m_log, rc);
  return SetParentID(controller, drive);
}

uint32_t VmExpVMachine::AddDiskEntry(const char* source) {
  XMLEntry* added = nullptr;
  if (const uint32_t rc = configuration.vhd.Add(&added)) return Report(m_log, rc);
  auto* entry = static_cast<VMC_vhd*>(added);
  uint32_t rc = entry->source.SetText(source);
  if (!rc) rc = entry->target.SetText("");
  if (rc) {
    configuration.vhd.RemoveByPtr(entry);
    return Report(m_log, rc);
  }
  return VM_OK;
}

uint32_t VmExpVMachine::CreateHardDisk(EXP_CIM_instance* controller, uint32_t location,
                                       const DeviceInfo* info, InternalID* out) {
  const char* fileName = nullptr;
  const char* extension = nullptr;
  ParsePath(info->imagePath, &fileName, &extension);
  const char* source = AppendString(m_mem, fileName, ".\\", "");
  if (!source) return Report(m_log, VM_E_NO_MEMORY);
  auto& list = Group().resourceAllocationSettingData;
  EXP_CIM_instance* drive = nullptr;
  EXP_CIM_instance* image = nullptr;
  uint32_t rc = AddDiskEntry(source);
  if (!rc) rc = AddResource(ExpResourceKind::hardDrive, &drive);
  if (!rc) rc = FillDrive(drive, controller, location);
  if (!rc) rc = AddResource(ExpResourceKind::diskImage, &image);
  if (!rc) rc = SetParentID(drive, image);
  if (!rc)
    rc = CreateDeviceInstanceID(image, ExpResourceKind::ideController, location, location, "\\L");
  if (!rc) rc = image->Property("Connection")->SetText(source);
  m_mem->Free(const_cast<char*>(source));
  if (rc) {
    // What this call added to the resource list goes again.
    if (image) list.RemoveByPtr(image);
    if (drive) list.RemoveByPtr(drive);
    return Report(m_log, rc);
  }
  Device2ID(out, DeviceType::hardDisk, location);
  return VM_OK;
}

uint32_t VmExpVMachine::CreateDvdDrive(EXP_CIM_instance* controller, uint32_t location,
                                       InternalID* out) {
  EXP_CIM_instance* drive = nullptr;
  if (const uint32_t rc = AddResource(ExpResourceKind::dvdDrive, &drive)) return Report(m_log, rc);
  if (const uint32_t rc = FillDrive(drive, controller, location)) {
    Group().resourceAllocationSettingData.RemoveByPtr(drive);
    return Report(m_log, rc);
  }
  Device2ID(out, DeviceType::cdrom, location);
  return VM_OK;
}

uint32_t VmExpVMachine::CreateDrive(const InternalID* parent, const DeviceInfo* info,
                                    InternalID* out) {
  if (static_cast<DeviceType>(Word(parent, 0)) != DeviceType::ideController)
    return Report(m_log, VM_E_DRIVE_PARENT);
  EXP_CIM_instance* controller = FindController(parent);
  if (!controller) return Report(m_log, VM_E_DEVICE_REFUSED);
  const uint32_t location = WalkDevices(controller, 0, nullptr);
  switch (info->type) {
    case DeviceType::hardDisk:
      // A disk without an image would be exported pointing at nothing.
      if (!info->imagePath || !*info->imagePath) return Report(m_log, VM_E_INVALID);
      return CreateHardDisk(controller, location, info, out);
    case DeviceType::cdrom:
      return CreateDvdDrive(controller, location, out);
    default:
      return Report(m_log, VM_E_DEVICE_REFUSED);
  }
}

uint32_t VmExpVMachine::CreateDeviceInternal(const InternalID* parent, const DeviceInfo* info,
                                             InternalID* out) {
  if (!info || !out) return Report(m_log, VM_E_INVALID);
  return parent ? CreateDrive(parent, info, out) : CreateTopLevelDevice(info, out);
}

}  // namespace VM
