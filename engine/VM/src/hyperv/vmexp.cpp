// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hyperv/vmexp.h"

#include <iterator>

#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"
#include "engine/VM/src/hyperv/vmexpresources.h"

namespace VM {

namespace {

constexpr char kDefaultMachineName[] = "Virtual Machine";
constexpr char kEthernetData[] = "B780D47E-FEFB-4C25-916A-062CA2E125A3";
constexpr char kProcessorData[] = "b637f346-6a0e-4dec-af52-bd70cb80a21d\\0";
constexpr char kMemoryData[] = "4764334d-e001-4176-82ee-5594ec9b530e";
constexpr char kSwitchName[] = "Switch-SM-3da6b35a-2ef3-45ee-bb10-bd00e5d6a5ae-0";
constexpr char kPortName[] = "f6b7440e-2432-4b8d-8f76-4a7a8bb752df";

constexpr uint32_t kIdBuffer = 128;

// One property value a new writer starts with: a text, or a number when
// `text` is null.
struct ValueRow {
  const char* name;
  const char* text;
  uint64_t number;
};
constexpr ValueRow Text(const char* name, const char* text) { return {name, text, 0}; }
constexpr ValueRow Num(const char* name, uint64_t number) { return {name, nullptr, number}; }

// clang-format off
constexpr ValueRow kExportValues[] = {
  Text("Caption", "Virtual System Export Setting Data"), Num("CopySnapshotConfiguration", 0),
  Text("CopyVmRuntimeInformation", "TRUE"), Text("CopyVmStorage", "TRUE"),
  Text("CreateVmExportSubdirectory", "TRUE"),
  Text("Description", "Microsoft Virtual System Export Setting Data"),
  Text("ElementName", "Microsoft Virtual System Export Setting Data"),
};
constexpr ValueRow kGlobalValues[] = {
  Text("AllowFullSCSICommandSet", "FALSE"), Num("AutomaticRecoveryAction", 1),
  Num("AutomaticShutdownAction", 0), Num("AutomaticStartupAction", 0),
  Text("AutomaticStartupActionDelay", "00000000000000.000000:000"),
  Text("Caption", "Global Virtual Machine Settings"),
  Text("Description", "Global settings for the virtual machine"),
  Text("ElementName", kDefaultMachineName), Text("ExternalDataRoot", ""),
  Text("ScopeOfResidence", ""), Num("SettingType", 32768), Text("SnapshotDataRoot", ""),
  Text("Version", "2.0"), Num("VirtualSystemType", 301),
};
constexpr ValueRow kSystemValues[] = {
  Text("BIOSNumLock", "FALSE"), Text("Caption", "Virtual Machine Settings"),
  Text("Description", "Active settings for the virtual machine."),
  Text("ElementName", kDefaultMachineName), Text("Notes", ""),
  Text("NumaNodesAreRequired", "FALSE"), Num("SettingType", 3), Num("VirtualSystemType", 301),
};
constexpr ValueRow kMemoryValues[] = {
  Text("AllocationUnits", "MB"), Text("AutomaticAllocation", "TRUE"),
  Text("AutomaticDeallocation", "TRUE"), Text("Caption", "Memory"),
  Text("Description", "Settings for Microsoft Virtual Machine Memory."),
  Text("DynamicMemoryEnabled", "FALSE"), Text("ElementName", "Memory"),
  Text("IsVirtualized", "TRUE"), Text("ResourceSubType", "Microsoft Virtual Machine Memory"),
  Num("ResourceType", 4), Num("Weight", 0),
};
constexpr ValueRow kProcessorValues[] = {
  Text("AllocationUnits", "Processor Cores"), Text("AutomaticAllocation", "TRUE"),
  Text("AutomaticDeallocation", "TRUE"), Text("Caption", "Processor"),
  Text("Description", "Settings for Microsoft Virtual Processor."),
  Text("ElementName", "Processor"), Text("IsVirtualized", "TRUE"), Num("Limit", 100000),
  Text("LimitCPUID", "FALSE"), Text("LimitProcessorFeatures", "FALSE"), Num("Reservation", 0),
  Text("ResourceSubType", "Microsoft Processor"), Num("ResourceType", 3), Num("Weight", 100),
};
constexpr ValueRow kEthernetValues[] = {
  Text("Address", "000000000000"), Text("AllocationUnits", "Ports"),
  Text("AutomaticAllocation", "TRUE"), Text("AutomaticDeallocation", "TRUE"),
  Text("Caption", "Ethernet Port"), Text("Connection", ""), Num("ConsumerVisibility", 3),
  Text("Description", "Settings for the Microsoft Synthetic Ethernet Port."),
  Text("ElementName", "Network Adapter"), Num("Limit", 1), Num("Reservation", 1),
  Text("ResourceSubType", "Microsoft Synthetic Ethernet Port"), Num("ResourceType", 10),
  Text("StaticMacAddress", "FALSE"), Num("VirtualQuantity", 1),
  Text("VirtualSystemIdentifiers", "{dc92235d-8ea0-446b-8a61-bc741371599e}"), Num("Weight", 0),
};
constexpr ValueRow kSwitchPortValues[] = {
  Text("AllowMacSpoofing", "FALSE"), Text("BroadcastResetSupported", "FALSE"),
  Text("Caption", "Switch Port"), Num("ChimneyOffloadLimit", 0), Num("ChimneyOffloadUsage", 0),
  Num("ChimneyOffloadWeight", 100), Text("CreationClassName", "Msvm_SwitchPort"),
  Text("Description", "Microsoft Virtual Switch Port"), Text("ElementName", kPortName),
  Num("EnabledDefault", 2), Num("EnabledState", 5), Num("HealthState", 5),
  Text("Name", kPortName), Num("OperationalStatus", 2),
  Text("OtherTypeDescription", "Virtual Ethernet"), Num("ProtocolIFType", 1),
  Num("RequestedState", 12), Text("ScopeOfResidence", ""), Text("Status", "OK"),
  Text("StatusDescriptions", "OK"), Text("SystemCreationClassName", "Msvm_VirtualSwitch"),
  Text("SystemName", kSwitchName), Num("VMQOffloadLimit", 0), Num("VMQOffloadUsage", 0),
  Num("VMQOffloadWeight", 100),
};
constexpr ValueRow kSwitchValues[] = {
  Text("Caption", "Virtual Switch"), Text("CreationClassName", "Msvm_VirtualSwitch"),
  Text("Description", "Microsoft Virtual Switch"),
  Text("ElementName", "Local Area Connection 2 - Virtual Network"), Num("EnabledDefault", 2),
  Num("EnabledState", 5), Num("HealthState", 5), Num("MaxChimneyOffloads", 0),
  Num("MaxVMQOffloads", 0), Text("Name", kSwitchName), Num("NumLearnableAddresses", 1024),
  Num("OperationalStatus", 2), Num("RequestedState", 12), Num("ResetCapability", 5),
  Text("ScopeOfResidence", ""), Text("StatusDescriptions", "OK"),
};
constexpr ValueRow kVlanValues[] = {
  Num("AccessVLAN", 0), Text("Caption", "VLAN Endpoint"), Num("DefaultVLAN", 0),
  Text("Description", "Settings for the Microsoft VLAN Endpoint."),
  Text("ElementName", kPortName),
  Text("InstanceID", "Microsoft:NetworkVSP:Switch-SM-3da6b35a-2ef3-45ee-bb10-bd00e5d6a5ae-0"
                     "\\f6b7440e-2432-4b8d-8f76-4a7a8bb752df"),
  Num("NativeVLAN", 0),
};
// clang-format on

struct InstanceValues {
  EXP_CIM_instance EXP_Declgroup::*instance;
  const ValueRow* rows;
  uint32_t count;
};
template <size_t N>
constexpr InstanceValues Values(EXP_CIM_instance EXP_Declgroup::*instance,
                                const ValueRow (&rows)[N]) {
  return {instance, rows, static_cast<uint32_t>(N)};
}

// The instances a new writer fills, in this order.
constexpr InstanceValues kFixedContent[] = {
    Values(&EXP_Declgroup::exportSettingData, kExportValues),
    Values(&EXP_Declgroup::globalSettingData, kGlobalValues),
    Values(&EXP_Declgroup::systemSettingData, kSystemValues),
    Values(&EXP_Declgroup::memorySettingData, kMemoryValues),
    Values(&EXP_Declgroup::processorSettingData, kProcessorValues),
    Values(&EXP_Declgroup::syntheticEthernetPortSettingData, kEthernetValues),
    Values(&EXP_Declgroup::switchPort, kSwitchPortValues),
    Values(&EXP_Declgroup::virtualSwitch, kSwitchValues),
    Values(&EXP_Declgroup::vlanEndpointSettingData, kVlanValues),
};

// Stores `text` (or the number) in the property `name` of `instance`.
uint32_t Store(EXP_CIM_instance& instance, const char* name, const char* text) {
  EXP_CIM_property* p = instance.Property(name);
  return p ? p->SetText(text) : VM_E_INVALID;
}
uint32_t StoreNumber(EXP_CIM_instance& instance, const char* name, uint64_t value) {
  EXP_CIM_property* p = instance.Property(name);
  return p ? p->SetNumber(value) : VM_E_INVALID;
}
const EXP_CIM_property* Read(EXP_CIM_instance& instance, const char* name) {
  return instance.Property(name);
}

// The parts one after the other into `out` (kIdBuffer bytes), terminated;
// null parts are skipped.
constexpr uint32_t kMostParts = 7;
using Parts = const char* [kMostParts];
void Compose(char* out, const Parts& parts) {
  uint32_t at = 0;
  for (const char* part : parts)
    for (const char* c = part; c && *c && at + 1 < kIdBuffer; ++c) out[at++] = *c;
  out[at] = 0;
}

constexpr const char* kFolders[] = {"/Virtual Machines", "/Virtual Hard Disks", "/Snapshots"};
constexpr char kConfigFile[] = "/config.xml";
// config.xml is written beside under this suffix, then renamed over the old
// one, so a failed save leaves the previous file whole.
constexpr char kTemporarySuffix[] = ".tmp";

}  // namespace

VmExpVMachine::VmExpVMachine(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files)
    : VmXMLConfig(log, mem, files), configuration(log, mem), declarations(log, mem) {
  m_mem->Memset(m_vmGuid, 0, sizeof m_vmGuid);
}

void VmExpVMachine::ID2String(char* out) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  uint32_t at = 0;
  for (uint32_t i = 0; i < sizeof m_vmGuid; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = kHex[m_vmGuid[i] >> 4];
    out[at++] = kHex[m_vmGuid[i] & 15];
  }
}

uint32_t VmExpVMachine::FillFixedContent() {
  uint32_t rc = configuration.SnapShotDataRoot.SetText("");
  if (!rc) rc = configuration.ExternalDataRoot.SetText("");
  if (!rc) rc = configuration.VmStateCopied.SetText("true");
  if (rc) return Report(m_log, rc);
  for (const InstanceValues& values : kFixedContent) {
    EXP_CIM_instance& instance = Group().*values.instance;
    for (uint32_t i = 0; i < values.count; ++i) {
      const ValueRow& row = values.rows[i];
      rc = row.text ? Store(instance, row.name, row.text)
                    : StoreNumber(instance, row.name, row.number);
      if (rc) return Report(m_log, rc);
    }
  }
  return VM_OK;
}

uint32_t VmExpVMachine::InternalCreate() {
  if (const uint32_t rc = FillFixedContent()) return rc;
  if (const uint32_t rc = SetProcessorsNumber(1)) return Report(m_log, rc);
  constexpr uint32_t kDefaultMemoryMb = 128;
  if (const uint32_t rc = SetMemorySize(kDefaultMemoryMb)) return Report(m_log, rc);
  for (ExpResourceKind kind :
       {ExpResourceKind::keyboard, ExpResourceKind::mouse, ExpResourceKind::display})
    if (const uint32_t rc = AddResource(kind, nullptr)) return Report(m_log, rc);
  m_mem->Memset(m_vmGuid, 0, sizeof m_vmGuid);
  if (const uint32_t rc = UpdateId()) return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmExpVMachine::StampFixedIds() {
  char id[kExpIdLength + 1];
  ID2String(id);
  id[kExpIdLength] = 0;
  char text[kIdBuffer];
  EXP_Declgroup& g = Group();
  struct Stamp {
    EXP_CIM_instance* instance;
    const char* property;
    Parts parts;
  };
  const Stamp stamps[] = {
      {&g.exportSettingData, "InstanceID", {kInstancePrefix, id}},
      {&g.systemSettingData, "InstanceID", {kInstancePrefix, id}},
      {&g.globalSettingData, "SystemName", {id}},
      {&g.systemSettingData, "SystemName", {id}},
      {&g.globalSettingData, "InstanceID", {kInstancePrefix, id, "\\Global"}},
      {&g.syntheticEthernetPortSettingData,
       "InstanceID",
       {kInstancePrefix, id, "\\", kEthernetData}},
      {&g.processorSettingData, "InstanceID", {kInstancePrefix, id, "\\", kProcessorData}},
      {&g.memorySettingData, "InstanceID", {kInstancePrefix, id, "\\", kMemoryData}},
  };
  for (const Stamp& stamp : stamps) {
    Compose(text, stamp.parts);
    if (const uint32_t rc = Store(*stamp.instance, stamp.property, text)) return Report(m_log, rc);
  }
  return VM_OK;
}

// Puts `prefix` ("Microsoft:" and the identifier) over the stamped part of
// each resource's InstanceID and of the identifier in its Parent reference.
uint32_t VmExpVMachine::StampResourceIds(const char* prefix) {
  uint32_t last = VM_OK;
  const uint32_t referenceLength = Strlen(kParentReference);
  auto& list = Group().resourceAllocationSettingData;
  for (uint32_t i = 0; i < list.GetSize(); ++i) {
    EXP_CIM_instance* resource = list.At(i);
    struct Target {
      EXP_CIM_property* property;
      uint32_t at;  // where the stamp goes; past the end when it does not apply
    };
    EXP_CIM_property* instanceId = resource->Property("InstanceID");
    EXP_CIM_property* parent = resource->Property("Parent");
    const char* idText = instanceId->GetText();
    const char* parentText = parent->GetText();
    Target targets[2] = {{instanceId, UINT32_MAX}, {parent, UINT32_MAX}};
    if (Strlen(idText) > kStampLength + 1 &&
        Strncmp(idText, kInstancePrefix, kInstancePrefixLength) == 0)
      targets[0].at = 0;
    for (uint32_t at = 0; parentText && parentText[at]; ++at) {
      if (Strncmp(parentText + at, kParentReference, referenceLength) != 0) continue;
      // Every stamped identifier is referenced, however short: a reference
      // left with the old identifier would no longer find its controller.
      const char* referenced = parentText + at + referenceLength;
      if (Strlen(referenced) > kStampLength &&
          Strncmp(referenced, kInstancePrefix, kInstancePrefixLength) == 0)
        targets[1].at = at + referenceLength;
      break;
    }
    for (const Target& t : targets) {
      if (t.at == UINT32_MAX) continue;
      const char* copy = AppendString(m_mem, t.property->GetText(), "", "");
      if (!copy) return Report(m_log, VM_E_NO_MEMORY);
      m_mem->Memcpy(const_cast<char*>(copy) + t.at, prefix, kStampLength);
      const uint32_t rc = t.property->SetText(copy);
      m_mem->Free(const_cast<char*>(copy));
      if (rc) last = Report(m_log, rc);
    }
  }
  return last;
}

uint32_t VmExpVMachine::UpdateId() {
  if (const uint32_t rc = StampFixedIds()) return rc;
  char prefix[kIdBuffer];
  Compose(prefix, {kInstancePrefix});
  ID2String(prefix + kInstancePrefixLength);
  prefix[kStampLength] = 0;
  return StampResourceIds(prefix);
}

uint32_t VmExpVMachine::AddResource(ExpResourceKind kind, EXP_CIM_instance** out) {
  EXP_CIM_instance* local = nullptr;
  if (!out) out = &local;
  *out = nullptr;
  const ExpResourceTemplate* t = SearchRes(kind);
  if (!t) return Report(m_log, VM_E_INVALID);
  const bool ide = kind == ExpResourceKind::ideController;
  auto& list = Group().resourceAllocationSettingData;
  uint32_t number = 0;
  if (ide)
    for (uint32_t i = 0; i < list.GetSize(); ++i)
      if (ResourceKindOf(list.At(i)->Property("ElementName")->GetText()) ==
          static_cast<uint32_t>(kind))
        ++number;
  XMLEntry* added = nullptr;
  if (const uint32_t rc = list.Add(&added)) return Report(m_log, rc);
  auto* resource = static_cast<EXP_CIM_instance*>(added);

  char digits[4];
  SmallNumber(number, digits);
  char name[kIdBuffer];
  Compose(name, {t->caption, ide ? " " : "", ide ? digits : ""});
  char id[kIdBuffer];
  char idText[kExpIdLength + 1];
  ID2String(idText);
  idText[kExpIdLength] = 0;
  const char* ending = kind == ExpResourceKind::keyboard ? "\\Keyboard" : "";
  Compose(id,
          {kInstancePrefix, idText, "\\", t->classId, ending, ide ? "\\" : "", ide ? digits : ""});

  EXP_CIM_instance& r = *resource;
  uint32_t rc = ide ? StoreNumber(r, "Address", number) : VM_OK;
  if (!rc) rc = Store(r, "AllocationUnits", t->allocationUnits);
  if (!rc) rc = Store(r, "AutomaticAllocation", "TRUE");
  if (!rc) rc = Store(r, "AutomaticDeallocation", "TRUE");
  if (!rc) rc = Store(r, "Caption", name);
  if (!rc) rc = StoreNumber(r, "ConsumerVisibility", 3);
  if (!rc) rc = Store(r, "Description", t->description);
  if (!rc) rc = Store(r, "ElementName", name);
  if (!rc) rc = StoreNumber(r, "Limit", t->limit);
  if (!rc) rc = StoreNumber(r, "Reservation", 1);
  if (!rc) rc = Store(r, "ResourceSubType", t->subType);
  if (!rc) rc = StoreNumber(r, "ResourceType", t->resourceType);
  if (!rc) rc = StoreNumber(r, "VirtualQuantity", 1);
  if (!rc) rc = StoreNumber(r, "Weight", 0);
  if (!rc && kind == ExpResourceKind::display) rc = Store(r, "Address", "5353,00000000,00");
  if (!rc) rc = Store(r, "InstanceID", id);
  if (rc) {
    // Never a half-filled resource in the list.
    list.RemoveByPtr(resource);
    return Report(m_log, rc);
  }
  *out = resource;
  return VM_OK;
}

uint32_t VmExpVMachine::SetName(const char* name) {
  if (!IsWritableText(name)) return Report(m_log, VM_E_INVALID);
  if (!name) name = kDefaultMachineName;
  if (const uint32_t rc = Store(Group().globalSettingData, "ElementName", name))
    return Report(m_log, rc);
  if (const uint32_t rc = Store(Group().systemSettingData, "ElementName", name))
    return Report(m_log, rc);
  return VM_OK;
}

const char* VmExpVMachine::GetName() {
  return Read(Group().globalSettingData, "ElementName")->GetText();
}

uint32_t VmExpVMachine::SetMemorySize(uint32_t megabytes) {
  if (megabytes == 0) return Report(m_log, VM_E_INVALID);
  for (const char* name : {"Limit", "VirtualQuantity", "Reservation"})
    if (const uint32_t rc = StoreNumber(Group().memorySettingData, name, megabytes))
      return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmExpVMachine::GetMemorySize() {
  EXP_CIM_instance& memory = Group().memorySettingData;
  const auto quantity = static_cast<uint32_t>(Read(memory, "VirtualQuantity")->GetNumber());
  const auto limit = static_cast<uint32_t>(Read(memory, "Limit")->GetNumber());
  const auto reservation = static_cast<uint32_t>(Read(memory, "Reservation")->GetNumber());
  if (m_log && (quantity != limit || quantity != reservation))
    m_log->AddMessage(
        "VMLIB: Warning in VmExpVMachine::GetMemorySize: RAM params virtualQuantity(%u), "
        "limit(%u) and reservation(%u) are not equal",
        quantity, limit, reservation);
  return quantity;
}

uint32_t VmExpVMachine::SetProcessorsNumber(uint32_t count) {
  if (count == 0) return Report(m_log, VM_E_INVALID);
  EXP_CIM_instance& processor = Group().processorSettingData;
  uint32_t rc = StoreNumber(processor, "ProcessorsPerSocket", 1);
  if (!rc) rc = StoreNumber(processor, "SocketCount", count);
  if (!rc) rc = StoreNumber(processor, "VirtualQuantity", count);
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmExpVMachine::GetProcessorsNumber() {
  EXP_CIM_instance& processor = Group().processorSettingData;
  const auto perSocket = static_cast<uint32_t>(Read(processor, "ProcessorsPerSocket")->GetNumber());
  const auto sockets = static_cast<uint32_t>(Read(processor, "SocketCount")->GetNumber());
  return perSocket * sockets;
}

uint32_t VmExpVMachine::SetOS(VMOS /*os*/) { return VM_OK; }

// The identifier is written into every identifier made before, so that the
// declarations carry the one named by the file.
uint32_t VmExpVMachine::SetFormatInfo(const VMFormatInfo* info) {
  if (!info) return VM_OK;
  m_mem->Memcpy(m_vmGuid, info->word, sizeof m_vmGuid);
  if (const uint32_t rc = UpdateId()) return Report(m_log, rc);
  return VM_OK;
}

void VmExpVMachine::GetFormatInfo(VMFormatInfo* info) {
  if (info) m_mem->Memcpy(info->word, m_vmGuid, sizeof m_vmGuid);
}

uint32_t VmExpVMachine::BuildConfigPath(const char* /*folder*/, char* buffer) {
  constexpr char kFolder[] = "Virtual Machines/";
  constexpr char kExtension[] = ".exp";
  constexpr uint32_t kFolderLength = sizeof kFolder - 1;
  constexpr uint32_t kLength = kFolderLength + kExpIdLength + sizeof kExtension - 1;
  if (buffer) {
    m_mem->Memcpy(buffer, kFolder, kFolderLength);
    ID2String(buffer + kFolderLength);
    m_mem->Memcpy(buffer + kFolderLength + kExpIdLength, kExtension, sizeof kExtension);
  }
  return kLength;
}

uint32_t VmExpVMachine::GetRootFilePath(const char* folder, char* buffer) {
  const uint32_t n = NormalizePath(folder, buffer);
  constexpr uint32_t kLength = sizeof kConfigFile - 1;
  if (buffer) m_mem->Memcpy(buffer + n, kConfigFile, kLength);
  return n + kLength;
}

uint32_t VmExpVMachine::AddToXML(VmXMLDoc* doc) {
  if (const uint32_t rc = declarations.Export("DECLARATIONS", 0, doc, nullptr, nullptr))
    return Report(m_log, rc);
  return VM_OK;
}

// Folders that exist already are kept, so that an export can be saved
// again over the tree it wrote before.
uint32_t VmExpVMachine::MakeFolders(char* path, uint32_t rootLength) {
  for (const char* folder : kFolders) {
    Strcpy(path + rootLength, folder);
    int exists = 0;
    if (const uint32_t rc = m_files.Exists(path, &exists)) return Report(m_log, rc);
    if (exists) continue;
    if (const uint32_t rc = m_files.MkDir(path)) return Report(m_log, rc);
  }
  return VM_OK;
}

uint32_t VmExpVMachine::WriteConfigFile(const char* path, const char* temporary) {
  VmXMLDoc* doc = nullptr;
  if (const uint32_t rc = m_helper.CreateXML(&doc)) return Report(m_log, rc);
  constexpr uint32_t kTab = 2;
  uint32_t size = 0;
  uint32_t rc = configuration.Export("configuration", 0, doc, nullptr, nullptr);
  if (!rc) rc = m_helper.CalcXMLFileSize(doc, kTab, XMLEncode::utf16, XMLStandalone::yes, &size);
  OMVL::IFile* file = nullptr;
  if (!rc)
    rc = m_files.OpenCreateFor(temporary, OMVL::FILEIO_READ | OMVL::FILEIO_WRITE,
                               OMVL::FILEIO_CREATE, OMVL::FileAudience::kUser, &file);
  if (!rc) rc = file->SetSize(size);
  if (!rc) rc = m_helper.WriteToFile(file, size, doc, kTab, XMLEncode::utf16, XMLStandalone::yes);
  if (file)
    if (const uint32_t closed = file->Close(); closed && !rc) rc = closed;
  if (!rc) rc = m_files.Rename(temporary, path);
  if (rc && file) (void)m_files.Delete(temporary);  // what a failed save leaves is ours to clear
  doc->Release();
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmExpVMachine::PrepareStorage(const char* folder) {
  if (!folder) return Report(m_log, VM_E_INVALID);
  const uint32_t rootLength = Strlen(folder);
  constexpr uint32_t kRoom = 32;  // the longest name after the root, with its separator
  auto* path = static_cast<char*>(AllocateFrom(m_mem, uint64_t{rootLength} + kRoom));
  if (!path) return Report(m_log, VM_E_NO_MEMORY);
  m_mem->Memcpy(path, folder, rootLength);
  uint32_t rc = MakeFolders(path, rootLength);
  char* temporary = nullptr;
  if (!rc) {
    Strcpy(path + rootLength, kConfigFile);
    temporary = const_cast<char*>(AppendString(m_mem, kTemporarySuffix, path, ""));
    if (!temporary) rc = Report(m_log, VM_E_NO_MEMORY);
  }
  if (!rc) rc = WriteConfigFile(path, temporary);
  if (temporary) m_mem->Free(temporary);
  m_mem->Free(path);
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

uint32_t CreateVmExpVMachine(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files,
                             VMConfig** out) {
  if (!out) return Report(log, VM_E_INVALID);
  *out = nullptr;
  auto* machine = new (mem) VmExpVMachine(log, mem, files);
  if (!machine) return Report(log, VM_E_NO_MEMORY);
  if (const uint32_t rc = machine->Create()) {
    machine->Release();
    return Report(log, rc);
  }
  *out = machine;
  return VM_OK;
}

}  // namespace VM
