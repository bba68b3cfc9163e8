// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hv2012/hypervserializer.h"

#include <new>

#include "engine/VM/src/base/vmguid.h"
#include "engine/VM/src/base/vmstatus.h"

namespace VM {

namespace {

// The two controller kinds without a declaration are named by their
// device GUIDs.
constexpr const char* kIdeControllersName = "_83f8638b-8dca-4152-9eda-2ca8b33039b4_";
// Both names are constant and have the underscore form that AddNamedDevice gives to instance
// GUIDs. One constant name is enough because a document gets at most one element of each of these
// kinds.
constexpr const char* kFloppyControllersName = "_8f0d2762-0b00-4e04-af4f-19010527cb93_";

// The integration devices of every machine, by configuration version.
constexpr uint32_t kFixedDevicesV1 = 0x1F9C;
// Adds 0x60 to the first set, which is kHvActivation (0x20) and kHvGuestInterface (0x40). That
// makes 11 devices instead of 9.
constexpr uint32_t kFixedDevicesV2 = 0x1FFC;

// Any type at all: every child of a node is visited, so that a device in a
// place the document has no room for fails the run instead of being left
// out of the file without a word.
constexpr int32_t kAnyType = -1;

// Sets `text` into `leaf`, reporting a failure.
uint32_t Set(OMVL::CLog* log, XMLBaseEntry& leaf, const char* text) {
  if (const uint32_t rc = leaf.SetText(text)) return Report(log, rc);
  return VM_OK;
}
uint32_t SetNumber(OMVL::CLog* log, XMLBaseEntry& leaf, uint64_t value) {
  if (const uint32_t rc = leaf.SetNumber(value)) return Report(log, rc);
  return VM_OK;
}

// A new random GUID as text with `prefix` and `suffix` into `leaf`.
uint32_t SetNewGuid(OMVL::CLog* log, OMVL::CMemoryManager* mm, XMLBaseEntry& leaf,
                    const char* prefix, const char* suffix, _GUID* made = nullptr) {
  _GUID id{};
  GenerateUuid(&id);
  // Handed out before the text is made, so the caller can use the same GUID a second time, as
  // AddDeclaredDevice does for the element name.
  if (made) *made = id;
  char* text = GuidToStr(mm, id, prefix, suffix);
  if (!text) return Report(log, VM_E_INVALID);
  const uint32_t rc = leaf.SetText(text);
  // Freed before `rc` is looked at, so a failing SetText does not leak the text.
  mm->Free(text);
  if (rc) return Report(log, rc);
  return VM_OK;
}

// Ends a device element that never reached the extensible node.
template <class T>
uint32_t Discard(T* element, uint32_t rc) {
  // Returns `rc` unchanged so that a caller can end the element and leave in one statement. The
  // element must not be null and must not be used afterwards.
  delete element;
  return rc;
}

}  // namespace

// Drops the devices and manifest items gathered so far. A failing reset is only logged, so the
// caller still gets the error that stopped the run.
uint32_t HypervVmSerrializationAlgorithm::Failed(uint32_t rc) {
  if (const uint32_t reset = ResetState()) Report(m_log, reset);
  return Report(m_log, rc);
}

// The order matters. The template comes first because later steps overwrite some of its defaults,
// and the fixed devices come before the tree's devices because WriteDevices counts the manifest
// items of both. The export is last, so an error in an earlier step leaves `doc` untouched.
uint32_t HypervVmSerrializationAlgorithm::WriteToXml(VmXMLDoc* doc,
                                                     IVmHyperAttributesInt* attributes,
                                                     IHypervDevicesTreeNode* root) {
  if (const uint32_t rc = ResetState()) Report(m_log, rc);
  if (const uint32_t rc = WriteTemplate()) return Failed(rc);
  if (const uint32_t rc = WriteVmAttributes(attributes)) return Failed(rc);
  if (const uint32_t rc = WriteUnremovableDevices()) return Failed(rc);
  if (const uint32_t rc = WriteDevices(root)) return Failed(rc);
  if (const uint32_t rc = WriteVersions()) return Failed(rc);
  if (const uint32_t rc = WriteToXmlDoc(doc)) return Failed(rc);
  return VM_OK;
}

// The first three leaves come from the table and the fourth is a new GUID, which is also returned
// in `instance`. Types without a declaration, such as kHvIde, end with VM_E_NO_SUCH_DEVICE before
// any leaf is set.
uint32_t AssignDeviceDeclaration(OMVL::CMemoryManager* mm, HyperVDeviceType type, Hyper_Vdev& vdev,
                                 _GUID& instance) {
  if (!mm) return VM_E_INVALID;
  const DeviceDeclTemplate* row = FindDeviceDecl(type);
  if (!row) return VM_E_NO_SUCH_DEVICE;
  if (const uint32_t rc = vdev.name.SetText(row->name)) return rc;
  if (const uint32_t rc = vdev.device.SetText(row->typeGuid)) return rc;
  if (const uint32_t rc = vdev.flags.SetNumber(row->flags)) return rc;
  return SetNewGuid(vdev.Log(), mm, vdev.instance, nullptr, nullptr, &instance);
}

uint32_t AddDeviceDeclForManifest(OMVL::CMemoryManager* mm, HyperVDeviceType type,
                                  Hyper_Vdev_List& list, _GUID& instance) {
  XMLEntry* item = nullptr;
  if (const uint32_t rc = list.Add(&item)) return rc;
  if (!item) return VM_E_INVALID;
  // The cast holds because Hyper_Vdev_List creates its items as Hyper_Vdev. On failure the
  // half-filled item stays in the list until Failed clears it, and the exact code is replaced by
  // VM_E_INVALID.
  if (AssignDeviceDeclaration(mm, type, *static_cast<Hyper_Vdev*>(item), instance) != VM_OK)
    return VM_E_INVALID;
  return VM_OK;
}

// Clears the two parts that grow during a run. The fixed leaves need no clearing, as WriteTemplate
// and the steps after it set them anew.
uint32_t HyperV2012Vmserrializer::ResetState() {
  m_Configuration.devices.Clear();
  m_Configuration.manifest.vdev.Clear();
  return VM_OK;
}

uint32_t HyperV2012Vmserrializer::WriteTemplate() {
  Hyper_Properties& p = m_Configuration.properties;
  Hyper_Settings& s = m_Configuration.settings;
  const struct {
    XMLBaseEntry* leaf;
    const char* text;
  } fixed[] = {
      {&p.global_id, "00000000-0000-0000-0000-000000000000"},
      {&p.last_powered_off_time, "0"},
      {&p.last_powered_on_time, "0"},
      {&p.last_state_change_time, "0"},
      {&p.name, "Default VM name"},
      {&p.notes, ""},
      {&p.subtype, "0"},
      {&p.type_id, "Virtual Machines"},
      {&p.version, "512"},
      {&m_Configuration.manifest.size, "0"},
      {&m_Configuration.global_settings.disk_merge_pending, "False"},
      {&m_Configuration.global_settings.snapshots.list.size, "0"},
      {&s.global.logical_id, nullptr},  // the text global_id now holds
      {&s.memory.bank.size, "0"},
      {&s.processors.count, "1"},
      {&s.processors.limit, "100000"},
      {&s.processors.reservation, "0"},
      {&s.processors.weight, "100"},
      {&s.topology.low_mmio_gap_mb, "128"},
  };
  for (const auto& row : fixed) {
    // The logical_id row has no text of its own and takes what global_id holds at that moment, so
    // the global_id row must stay above it in the table.
    const char* text = row.leaf == &s.global.logical_id ? p.global_id.GetText() : row.text;
    if (const uint32_t rc = Set(m_log, *row.leaf, text)) return rc;
  }
  return Set(m_log, s.stopped_at_host_shutdown, nullptr);
}

uint32_t HyperV2012Vmserrializer::WriteVmAttributes(IVmHyperAttributesInt* attributes) {
  if (!attributes) return Report(m_log, VM_E_INVALID);
  char* guid = GuidToStr(m_mem, attributes->GetVmGuid(), nullptr, nullptr);
  if (!guid) return Report(m_log, VM_E_INVALID);
  // Both leaves get the machine's GUID in place of the template's zeros. The text is freed on one
  // path for success and failure, which is why `rc` is tested only after the Free.
  uint32_t rc = Set(m_log, m_Configuration.properties.global_id, guid);
  if (!rc) rc = Set(m_log, m_Configuration.settings.global.logical_id, guid);
  m_mem->Free(guid);
  if (rc) return rc;
  if (!IsHypervConfigVersion(m_ConfigVersion)) return Report(m_log, VM_E_INVALID);
  const char* subtype = m_ConfigVersion == kHvConfigV3 ? "1" : "0";
  if ((rc = Set(m_log, m_Configuration.properties.subtype, subtype))) return rc;
  Hyper_Settings& s = m_Configuration.settings;
  if ((rc = SetNumber(m_log, s.memory.bank.size, attributes->GetMemorySize()))) return rc;
  if ((rc = SetNumber(m_log, s.processors.count, attributes->GetProcessorsNumber()))) return rc;
  return Set(m_log, m_Configuration.properties.name, attributes->GetName());
}

// The leading underscore is needed because an XML element name may not begin with a digit, which a
// GUID often does. On failure `element` still belongs to the caller.
uint32_t HyperV2012Vmserrializer::AddNamedDevice(XMLEntry* element, const _GUID& instance) {
  char* name = GuidToStr(m_mem, instance, "_", "_");
  if (!name) return Report(m_log, VM_E_NO_MEMORY);
  const uint32_t rc = m_Configuration.devices.AddEntry(name, element);
  m_mem->Free(name);
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

// Declares the device in the manifest and puts `element` (which then
// belongs to the document) under its instance name; `element` is ended
// when that fails.
uint32_t HyperV2012Vmserrializer::AddDeclaredDevice(HyperVDeviceType type, XMLEntry* element) {
  _GUID instance{};
  // The declaration must come first, as it makes the instance GUID that names the element in the
  // next step.
  uint32_t rc = AddDeviceDeclForManifest(m_mem, type, m_Configuration.manifest.vdev, instance);
  if (!rc) rc = AddNamedDevice(element, instance);
  if (rc) return Discard(element, Report(m_log, rc));
  return VM_OK;
}

uint32_t HyperV2012Vmserrializer::WriteUnremovableDevices() {
  if (!IsHypervConfigVersion(m_ConfigVersion)) return Report(m_log, VM_E_INVALID);
  const uint32_t set = m_ConfigVersion == kHvConfigV1 ? kFixedDevicesV1 : kFixedDevicesV2;
  // Goes through the bits from low to high, so the order of the manifest items follows the values
  // of the type constants: kHvMouse (0x4) first, kHvRdv (0x1000) last.
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const HyperVDeviceType type = 1u << bit;
    if (!(set & type)) continue;
    auto* element = new (m_mem) Hyper_DeviceType(m_log, m_mem);
    if (!element) return Report(m_log, VM_E_NO_MEMORY);
    int32_t version = 0;
    uint32_t rc = GetVdevVersion(m_ConfigVersion, type, version);
    if (!rc) rc = element->VDEVVersion.SetNumber(static_cast<uint32_t>(version));
    if (rc) return Discard(element, Report(m_log, rc));
    // AddDeclaredDevice ends the element itself when it fails, so there is no Discard here, unlike
    // in the steps before it. A second one would delete the element twice.
    if ((rc = AddDeclaredDevice(type, element))) return rc;
  }
  return VM_OK;
}

uint32_t HyperV2012Vmserrializer::FillNetworkAdapter(Hyper_SyntheticEthernetController& nic) {
  int32_t version = 0;
  uint32_t rc = GetVdevVersion(m_ConfigVersion, kHvEthernet, version);
  if (rc) return Report(m_log, rc);
  if ((rc = SetNumber(m_log, nic.VDEVVersion, static_cast<uint32_t>(version)))) return rc;
  // The channel and the VPCI instance get separate GUIDs, in braces. Neither is the instance GUID
  // from the manifest, which is made later in AddDeclaredDevice.
  if ((rc = SetNewGuid(m_log, m_mem, nic.ChannelInstanceGuid, "{", "}"))) return rc;
  if ((rc = SetNewGuid(m_log, m_mem, nic.VpciInstanceGuid, "{", "}"))) return rc;
  const struct {
    XMLBaseEntry* leaf;
    const char* text;
  } fixed[] = {
      {&nic.ClusterMonitored, "True"},
      {&nic.Connection.AltPortName, "Dynamic Ethernet Switch Port"},
      {&nic.Connection.ChimneyOffloadWeight, "0"},
      {&nic.Connection.PreventIPSpoofing, "False"},
      {&nic.FriendlyName, "Network Adapter"},
      {&nic.IsConnected, "False"},
      {&nic.MacAddress, "00-00-00-00-00-00"},
      {&nic.MacAddressIsStatic, "False"},
  };
  for (const auto& row : fixed)
    if ((rc = Set(m_log, *row.leaf, row.text))) return rc;
  return VM_OK;
}

uint32_t HyperV2012Vmserrializer::WriteNetworkAdapter() {
  auto* nic = new (m_mem) Hyper_SyntheticEthernetController(m_log, m_mem);
  if (!nic) return Report(m_log, VM_E_NO_MEMORY);
  // While the adapter is being filled it belongs to this method, which must end it on failure. The
  // call below then takes it over for good.
  if (const uint32_t rc = FillNetworkAdapter(*nic)) return Discard(nic, Report(m_log, rc));
  return AddDeclaredDevice(kHvEthernet, nic);
}

uint32_t HyperV2012Vmserrializer::SetControllerVersion(Hyper_ControllersNode& element,
                                                       HyperVDeviceType type) {
  // The two formats use different members: kHvConfigV1 sets `version` from constant texts, while
  // the others set VDEVVersion from the version table, for instance 1280 for kHvIde.
  if (m_ConfigVersion != kHvConfigV1) {
    int32_t version = 0;
    if (const uint32_t rc = GetVdevVersion(m_ConfigVersion, type, version))
      return Report(m_log, rc);
    return SetNumber(m_log, element.VDEVVersion, static_cast<uint32_t>(version));
  }
  if (type == kHvIde) return Set(m_log, element.version, "5");
  if (type == kHvFloppy) return Set(m_log, element.version, "1");
  // A SCSI controller under kHvConfigV1 arrives here. That is logged and counts as success, so the
  // run goes on.
  if (m_log) m_log->AddMessage("VMLIB: Version attribute for device 0x%x has not been set.", type);
  return VM_OK;
}

uint32_t HyperV2012Vmserrializer::WriteDrive(IHypervDevicesTreeNode* drive,
                                             Hyper_Controller& item) {
  IHypervDeviceInt* device = drive->GetDeviceManipulationInterface();
  // Only drives may hang below a controller. Another type fails the run before an item is added.
  if (!device || device->GetType() != kHvDrive) return Report(m_log, VM_E_INVALID);
  XMLEntry* added = nullptr;
  if (const uint32_t rc = item.drive.Add(&added)) return Report(m_log, rc);
  auto* entry = static_cast<Hyper_Drive*>(added);
  HyperVDeviceFormatInfo info;
  // The path in `info` still belongs to the device and must not be freed here.
  device->GetFormatInfo(info);
  const char* kind = info.Params.Type == DriveType::iso   ? "ISO"
                     : info.Params.Type == DriveType::vfd ? "VFD"
                     : info.Params.Type == DriveType::vhd ? "VHD"
                                                          : nullptr;
  // DriveType::none has no text and is refused. A drive without a path is accepted, and its
  // pathname is then left unset.
  uint32_t rc = kind ? Set(m_log, entry->type, kind) : Report(m_log, VM_E_INVALID);
  if (!rc && info.Params.Path) rc = Set(m_log, entry->pathname, info.Params.Path);
  // The item was added before its contents were known to be valid, so a failure takes it out
  // again.
  if (rc) item.drive.RemoveByPtr(entry);
  return rc;
}

uint32_t HyperV2012Vmserrializer::WriteDrives(IHypervDevicesTreeNode* node,
                                              Hyper_Controller& item) {
  for (uint32_t d = 0; d < node->GetNumberOfConnectedDevices(kAnyType); ++d) {
    IHypervDevicesTreeNode* drive = nullptr;
    const uint32_t rc = node->GetDevice(d, &drive);
    if (rc == VM_E_NO_SUCH_DEVICE) continue;
    if (rc) return Report(m_log, rc);
    if (const uint32_t failed = WriteDrive(drive, item)) return Report(m_log, failed);
  }
  return VM_OK;
}

uint32_t HyperV2012Vmserrializer::WriteController(IHypervDevicesTreeNode* node,
                                                  HyperVDeviceType type, Controllers& made) {
  // Controllers of one kind share an element, and each adds one item to it: two IDE controllers
  // give one element with two items. Any type other than IDE and floppy selects the SCSI element,
  // so the caller must pass only these three.
  Hyper_ControllersNode* element = type == kHvIde      ? made.ide
                                   : type == kHvFloppy ? made.floppy
                                                       : made.scsi;
  if (!element) {
    if (type == kHvScsi)
      element = made.scsi = new (m_mem) Hyper_ScsiControllersNode(m_log, m_mem);
    else if (type == kHvIde)
      element = made.ide = new (m_mem) Hyper_ControllersNode(m_log, m_mem);
    else
      element = made.floppy = new (m_mem) Hyper_ControllersNode(m_log, m_mem);
    // The new element is already stored in `made`, so the error returns below need not free it.
    // WriteDevices ends whatever is left there.
    if (!element) return Report(m_log, VM_E_NO_MEMORY);
  }
  uint32_t rc = VM_OK;
  if (type == kHvScsi && (rc = SetNewGuid(m_log, m_mem, made.scsi->ChannelInstanceGuid, "{", "}")))
    return rc;
  if ((rc = SetControllerVersion(*element, type))) return rc;
  XMLEntry* item = nullptr;
  if ((rc = element->controller.Add(&item))) return Report(m_log, rc);
  if ((rc = WriteDrives(node, *static_cast<Hyper_Controller*>(item)))) {
    element->controller.RemoveByPtr(item);  // a failing drive takes its controller item along
    return Report(m_log, rc);
  }
  return VM_OK;
}

uint32_t HyperV2012Vmserrializer::AddControllers(Controllers& made) {
  if (made.ide) {
    if (const uint32_t rc = m_Configuration.devices.AddEntry(kIdeControllersName, made.ide))
      return Report(m_log, rc);
    // Cleared only after AddEntry has succeeded. A pointer still set after a failure tells
    // WriteDevices that the element is its own to end.
    made.ide = nullptr;
  }
  if (made.floppy) {
    if (const uint32_t rc = m_Configuration.devices.AddEntry(kFloppyControllersName, made.floppy))
      return Report(m_log, rc);
    made.floppy = nullptr;
  }
  if (made.scsi) {
    Hyper_ScsiControllersNode* scsi = made.scsi;
    made.scsi = nullptr;  // AddDeclaredDevice ends it on failure
    if (const uint32_t rc = AddDeclaredDevice(kHvScsi, scsi)) return Report(m_log, rc);
  }
  return VM_OK;
}

uint32_t HyperV2012Vmserrializer::WriteDevices(IHypervDevicesTreeNode* root) {
  if (!root) return Report(m_log, VM_E_INVALID);
  Controllers made;
  uint32_t rc = VM_OK;
  for (uint32_t s = 0; !rc && s < root->GetNumberOfConnectedDevices(kAnyType); ++s) {
    IHypervDevicesTreeNode* child = nullptr;
    rc = root->GetDevice(s, &child);
    if (rc == VM_E_NO_SUCH_DEVICE) {
      rc = VM_OK;
      continue;
    }
    if (rc) break;
    IHypervDeviceInt* device = child->GetDeviceManipulationInterface();
    if (!device) {
      rc = Report(m_log, VM_E_INVALID);
      break;
    }
    const HyperVDeviceType type = device->GetType();
    // An adapter is a document element of its own and is added at once. Controllers are gathered
    // in `made` first, because later children may still add items to the same element.
    if (type == kHvEthernet) {
      rc = WriteNetworkAdapter();
    } else if (type == kHvIde || type == kHvFloppy || type == kHvScsi) {
      rc = WriteController(child, type, made);
    } else {
      // A drive placed directly under the root ends here, as does any of the integration devices,
      // which WriteUnremovableDevices has already written.
      if (m_log) m_log->AddMessage("Unexpected device type %x", type);
      rc = VM_E_INVALID;
    }
  }
  if (!rc) rc = AddControllers(made);
  // Controllers elements made but not handed to the document end here.
  DisposeObject(made.ide);
  DisposeObject(made.floppy);
  DisposeObject(made.scsi);
  if (rc) return Report(m_log, rc);
  // Counts the integration devices too: with kHvConfigV1, one adapter and SCSI controllers, the
  // number is 9 + 1 + 1 = 11. IDE and floppy elements have no manifest item and add nothing.
  return SetNumber(m_log, m_Configuration.manifest.size, m_Configuration.manifest.vdev.GetSize());
}

// Replaces the template's properties version and gives the manifest its own, which does not depend
// on the configuration version. An unknown configuration version is refused, so it cannot pass as
// one of the later ones.
uint32_t HyperV2012Vmserrializer::WriteVersions() {
  if (!IsHypervConfigVersion(m_ConfigVersion)) return Report(m_log, VM_E_INVALID);
  const char* version = m_ConfigVersion == kHvConfigV1 ? "1024" : "1280";
  if (const uint32_t rc = Set(m_log, m_Configuration.properties.version, version)) return rc;
  return Set(m_log, m_Configuration.manifest.version, "260");
}

uint32_t HyperV2012Vmserrializer::WriteToXmlDoc(VmXMLDoc* doc) {
  // Starts the export at the root record, which passes it on to the device elements and the nested
  // records. The leaves must hold their final texts by now.
  if (const uint32_t rc = m_Configuration.Export("configuration", 0, doc, nullptr, nullptr))
    return Report(m_log, rc);
  return VM_OK;
}

}  // namespace VM
