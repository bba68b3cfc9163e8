// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hv2012/vmhyperv2012.h"

#include <new>

#include "engine/VM/src/base/vmguid.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

// Adapts the generic machine-configuration calls to three cooperating objects: a device tree, an
// attribute set and a serializer. SetFormatInfo creates the three together and so has to come
// first; before it, setting the name or sizes and adding devices fail with VM_E_INVALID, while the
// getters answer with empty or zero values. Name, processor count and memory go to the attributes;
// devices go to the tree, where ids are resolved from the root on each call. For saving,
// PrepareStorage makes the folders, BuildConfigPath names the file after the machine GUID, and
// AddToXML lets the serializer fill the document from attributes and tree.
constexpr const char* kConfigFolder = "Virtual Machines";
// Shares kConfigFolder with BuildConfigPath, so the folder made here is the one the configuration
// path points into.
constexpr const char* kMachineFolders[] = {kConfigFolder, "Virtual Hard Disks", "Snapshots"};
// The longest name, "Virtual Hard Disks", needs 1 + 18 + 1 = 20 bytes. A new entry in
// kMachineFolders may have at most 30 characters before this has to grow.
constexpr uint32_t kFolderRoom = 32;  // "/" and the longest folder name, with its terminator

constexpr const char* kNoTreeWarning =
    "VMLib: Warning, VmHyperVMachine::GetNumberOfDevicesInternal called but "
    "m_NativeHypervVmImpl.m_HypervRootDevice is empty.\n";

// What a device of the caller becomes in the tree.
struct DeviceKindRow {
  DeviceType kind;
  // kHvDrive is the value CreateDeviceInternal tests to decide whether the image path goes into
  // the new device's parameters.
  HyperVDeviceType type;
  // The floppy row holds none although a drive is made for it: CreateDeviceInternal gives that
  // drive the vfd kind itself.
  DriveType drive;   // for drives
  bool floppyDrive;  // a floppy controller with its one drive
};
// clang-format off
constexpr DeviceKindRow kDeviceKinds[] = {
  {DeviceType::ideController,  kHvIde,      DriveType::none, false},
  {DeviceType::scsiController, kHvScsi,     DriveType::none, false},
  {DeviceType::hardDisk,       kHvDrive,    DriveType::vhd,  false},
  {DeviceType::cdrom,          kHvDrive,    DriveType::iso,  false},
  {DeviceType::floppy,         kHvFloppy,   DriveType::none, true},
  {DeviceType::networkAdapter, kHvEthernet, DriveType::none, false},
};
// clang-format on

const DeviceKindRow* FindKind(DeviceType kind) {
  // A kind without a row yields null, which CreateDeviceInternal turns into VM_E_DEVICE_REFUSED,
  // so supporting another kind starts with a row in the table.
  for (const DeviceKindRow& row : kDeviceKinds)
    if (row.kind == kind) return &row;
  return nullptr;
}

// A null path becomes an empty string, so the device is never handed a null one.
HyperVDeviceCreateParameters DriveParameters(DriveType kind, const char* path) {
  HyperVDeviceCreateParameters params;
  params.Type = kHvDrive;
  params.Params.Type = kind;
  params.Params.Path = const_cast<char*>(path ? path : "");  // copied by the device
  return params;
}

// The machine GUID as the configuration file names it: 36 lower-case
// characters, no braces.
constexpr uint32_t kGuidTextLength = 36;
// Writes exactly 36 characters and no terminator; the caller has to end the string, as
// BuildConfigPath does by appending ".xml". Reading from braced[i + 1] skips the opening brace,
// and stopping after 36 leaves out the closing one.
void PlainGuid(const _GUID& id, char* text) {
  char braced[kBracedGuidLength];
  Uuid2Str(&id, braced);
  for (uint32_t i = 0; i < kGuidTextLength; ++i) text[i] = braced[i + 1];
}

}  // namespace

bool InstantiateHypervConfigManagementObjects(OMVL::CLog* log, OMVL::CMemoryManager* mem,
                                              HypervConfigVersion version,
                                              IHypervDevicesTreeNode** root,
                                              IVmHyperAttributesInt** attributes,
                                              IVmHyperVSerrializerInt** serializer) {
  if (!mem || !IsHypervConfigVersion(version)) return false;
  // The new objects stay in locals until each requested one exists, so on failure the caller's
  // pointers keep their old values.
  IHypervDevicesTreeNode* r = nullptr;
  IVmHyperAttributesInt* a = nullptr;
  IVmHyperVSerrializerInt* s = nullptr;
  if (root) r = new (mem) AbstractSetOfDevices(log, mem, nullptr, nullptr, kHvSlotsPerNode);
  if (attributes) a = new (mem) VmHyperAttributesInt(log, mem, version);
  if (serializer) s = new (mem) HyperV2012Vmserrializer(log, mem, version);
  // A null local counts as a failure only if its object was asked for; what was made is then
  // released again.
  if ((root && !r) || (attributes && !a) || (serializer && !s)) {
    ReleaseHypervConfigManagementObjects(r, a, s);
    return false;
  }
  if (root) *root = r;
  if (attributes) *attributes = a;
  if (serializer) *serializer = s;
  return true;
}

void ReleaseHypervConfigManagementObjects(IHypervDevicesTreeNode* root,
                                          IVmHyperAttributesInt* attributes,
                                          IVmHyperVSerrializerInt* serializer) {
  // Nulls are expected here: a partly failed instantiation passes them, and so does the destructor
  // of a machine whose format was never set.
  DisposeObject(root);
  DisposeObject(attributes);
  DisposeObject(serializer);
}

VmHyperVMachine::~VmHyperVMachine() {
  NativeHypervVmImp& imp = m_NativeHypervVmImpl;
  ReleaseHypervConfigManagementObjects(imp.m_HypervRootDevice, imp.m_HypervVmAttributes,
                                       imp.m_HypervVmSerializer);
}

uint32_t VmHyperVMachine::SetFormatInfo(const VMFormatInfo* info) {
  NativeHypervVmImp& imp = m_NativeHypervVmImpl;
  // Existing attributes mark the format as already set, so a second call is refused and the tree
  // built so far is not replaced. After a failed instantiation the members are still null, and the
  // call can be repeated with a valid version.
  if (imp.m_HypervVmAttributes || !info) return Report(m_log, VM_E_INVALID);
  if (!InstantiateHypervConfigManagementObjects(m_log, m_mem, info->word[0],
                                                &imp.m_HypervRootDevice, &imp.m_HypervVmAttributes,
                                                &imp.m_HypervVmSerializer))
    return Report(m_log, VM_E_INVALID);
  if (!imp.IsInitialized()) return Report(m_log, VM_E_INVALID);
  return VM_OK;
}

void VmHyperVMachine::GetFormatInfo(VMFormatInfo* info) {
  if (!info) return;
  *info = {};
  // Word 0 is the same slot SetFormatInfo reads the version from; without attributes it stays
  // zero, which is not a valid version.
  if (IVmHyperAttributesInt* a = m_NativeHypervVmImpl.m_HypervVmAttributes)
    info->word[0] = a->GetVersion();
}

uint32_t VmHyperVMachine::SetName(const char* name) {
  // The text is checked before the attributes are touched, so a refused name leaves the current
  // one in place.
  if (!IsWritableText(name)) return Report(m_log, VM_E_INVALID);
  IVmHyperAttributesInt* a = m_NativeHypervVmImpl.m_HypervVmAttributes;
  if (!a) return Report(m_log, VM_E_INVALID);
  if (const uint32_t rc = a->SetName(name)) return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmHyperVMachine::SetProcessorsNumber(uint32_t count) {
  IVmHyperAttributesInt* a = m_NativeHypervVmImpl.m_HypervVmAttributes;
  if (!a) return Report(m_log, VM_E_INVALID);
  return a->SetProcessorsNumber(count);
}

uint32_t VmHyperVMachine::SetMemorySize(uint32_t megabytes) {
  IVmHyperAttributesInt* a = m_NativeHypervVmImpl.m_HypervVmAttributes;
  if (!a) return Report(m_log, VM_E_INVALID);
  return a->SetMemorySize(megabytes);
}

// Accepts any system and stores nothing; GetOS answers VMOS::other whatever was passed.
uint32_t VmHyperVMachine::SetOS(VMOS /*os*/) { return VM_OK; }

const char* VmHyperVMachine::GetName() {
  IVmHyperAttributesInt* a = m_NativeHypervVmImpl.m_HypervVmAttributes;
  return a ? a->GetName() : "";
}

uint32_t VmHyperVMachine::GetProcessorsNumber() {
  IVmHyperAttributesInt* a = m_NativeHypervVmImpl.m_HypervVmAttributes;
  return a ? a->GetProcessorsNumber() : 0;
}

uint32_t VmHyperVMachine::GetMemorySize() {
  IVmHyperAttributesInt* a = m_NativeHypervVmImpl.m_HypervVmAttributes;
  return a ? a->GetMemorySize() : 0;
}

// Changes no state. A request that contradicts the version still returns VM_OK, so the log message
// is its only trace: enabling EFI on version 1 logs and succeeds, on version 3 it succeeds
// silently.
uint32_t VmHyperVMachine::EnableEFI(bool enable) {
  IVmHyperAttributesInt* a = m_NativeHypervVmImpl.m_HypervVmAttributes;
  if (!a || !IsHypervConfigVersion(a->GetVersion())) return Report(m_log, VM_E_INVALID);
  // The firmware follows from the version alone; a request against it is
  // noted and ignored.
  if (a->GetVersion() == kHvConfigV3) {
    if (!enable && m_log)
      m_log->AddMessage(
          "VMLIB: User try to enable BIOS for HyperV 2012 Generation 2 VM. This type of VM "
          "supports only EFI. Command will be ignored.\n");
  } else if (enable && m_log) {
    m_log->AddMessage(
        "VMLIB: User try to enable EFI for HyperV 2012 Generation 1 VM. This type of VM "
        "supports only BIOS. Command will be ignored.\n");
  }
  return VM_OK;
}

uint32_t VmHyperVMachine::FindNode(const InternalID* parent, IHypervDevicesTreeNode** node) {
  *node = nullptr;
  IHypervDevicesTreeNode* root = m_NativeHypervVmImpl.m_HypervRootDevice;
  if (!root) return Report(m_log, VM_E_INVALID);
  if (const uint32_t rc = HyperVDevicesExtracter::ExtractDevice(m_mem, root, parent, node))
    return Report(m_log, rc);
  // The lookup can succeed without finding a node. Turning that into an error lets callers use the
  // node without a null check once they get VM_OK.
  if (!*node) return Report(m_log, VM_E_INVALID);
  return VM_OK;
}

// Zero can mean a missing tree, an unknown parent or a parent without devices; the return value
// does not tell them apart.
uint32_t VmHyperVMachine::GetNumberOfDevicesInternal(const InternalID* parent) {
  if (!m_NativeHypervVmImpl.m_HypervRootDevice) {
    if (m_log) m_log->AddMessage(kNoTreeWarning);
    return 0;
  }
  IHypervDevicesTreeNode* node = nullptr;
  if (FindNode(parent, &node) != VM_OK) return 0;
  return node->GetNumberOfConnectedDevices(-1);
}

uint32_t VmHyperVMachine::GetDeviceInternal(const InternalID* parent, uint32_t index,
                                            InternalID* out) {
  if (!out) return Report(m_log, VM_E_INVALID);
  *out = {};
  IHypervDevicesTreeNode* node = nullptr;
  if (const uint32_t rc = FindNode(parent, &node)) return rc;
  IHypervDevicesTreeNode* child = nullptr;
  if (const uint32_t rc = node->GetDevice(index, &child)) return Report(m_log, rc);
  // The id is built relative to the root, the same node from which FindNode resolves ids.
  const uint32_t rc = HyperVDevicesExtracter::ConstructDeviceId(
      m_mem, m_NativeHypervVmImpl.m_HypervRootDevice, child, out);
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmHyperVMachine::CreateDeviceInternal(const InternalID* parent, const DeviceInfo* info,
                                               InternalID* out) {
  IHypervDevicesTreeNode* root = m_NativeHypervVmImpl.m_HypervRootDevice;
  if (!root || !info) return Report(m_log, VM_E_INVALID);
  InternalID local{};
  // A caller that does not need the id may pass null; the local then takes it, and the code below
  // can write through the pointer unconditionally.
  if (!out) out = &local;
  *out = {};
  IHypervDevicesTreeNode* node = nullptr;
  if (const uint32_t rc = FindNode(parent, &node)) return rc;
  const DeviceKindRow* kind = FindKind(info->type);
  if (!kind) return Report(m_log, VM_E_DEVICE_REFUSED);
  HyperVDeviceCreateParameters params;
  // Only drives carry their image path at this point. Controllers and network adapters are created
  // from the type alone.
  if (kind->type == kHvDrive)
    params = DriveParameters(kind->drive, info->imagePath);
  else
    params.Type = kind->type;
  IHypervDevicesTreeNode* created = nullptr;
  if (const uint32_t rc = node->CreateDevice(params, nullptr, &created)) return Report(m_log, rc);
  if (!created) return Report(m_log, VM_E_INVALID);
  // A floppy takes two nodes: the controller just created and, below it, a vfd drive holding the
  // image path. The id returned to the caller names the controller, not the drive.
  if (kind->floppyDrive) {
    const HyperVDeviceCreateParameters drive = DriveParameters(DriveType::vfd, info->imagePath);
    if (const uint32_t rc = created->CreateDevice(drive, nullptr, nullptr))
      return Report(m_log, rc);
  }
  if (const uint32_t rc = HyperVDevicesExtracter::ConstructDeviceId(m_mem, root, created, out))
    return Report(m_log, rc);
  return VM_OK;
}

// Needs no device tree, so ids can be compared even before SetFormatInfo.
bool VmHyperVMachine::CompareInternalId(const InternalID* a, const InternalID* b) {
  return HyperVDevicesExtracter::Compare(m_mem, a, b);
}

uint32_t VmHyperVMachine::PrepareStorage(const char* folder) {
  if (!folder || !m_NativeHypervVmImpl.m_HypervVmSerializer) return Report(m_log, VM_E_INVALID);
  const uint32_t length = Strlen(folder);
  // The sum is formed in 64 bits so that a very long folder name cannot wrap it round to a small
  // allocation.
  auto* path = static_cast<char*>(AllocateFrom(m_mem, uint64_t{length} + kFolderRoom));
  if (!path) return Report(m_log, VM_E_NO_MEMORY);
  uint32_t rc = VM_OK;
  for (const char* name : kMachineFolders) {
    // For the folder "/vm/a" the length is 5: the separator goes to index 5, over the terminator,
    // and the name starts at index 6.
    Strcpy(path, folder);
    path[length] = '/';
    Strcpy(path + length + 1, name);
    // The first failure ends the loop; folders made before it stay on disk. Leaving by break
    // rather than return makes sure the buffer is freed below.
    if ((rc = m_files.MkDir(path))) break;
  }
  m_mem->Free(path);
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

// With a null buffer it only measures. The result, 16 + 1 + 36 + 4 = 57, leaves out the
// terminator, so the buffer needs 58 bytes. The path is relative to the machine folder, which is
// why the folder argument is ignored. Zero means that no format has been set.
uint32_t VmHyperVMachine::BuildConfigPath(const char* /*folder*/, char* buffer) {
  IVmHyperAttributesInt* a = m_NativeHypervVmImpl.m_HypervVmAttributes;
  if (!a) return 0;
  const uint32_t folder = Strlen(kConfigFolder);
  const uint32_t length = folder + 1 + kGuidTextLength + 4;
  if (buffer) {
    Strcpy(buffer, kConfigFolder);
    buffer[folder] = '/';
    PlainGuid(a->GetVmGuid(), buffer + folder + 1);
    Strcpy(buffer + folder + 1 + kGuidTextLength, ".xml");
  }
  return length;
}

uint32_t VmHyperVMachine::AddToXML(VmXMLDoc* doc) {
  const NativeHypervVmImp& imp = m_NativeHypervVmImpl;
  // The serializer needs both other parts, so nothing is written unless the three exist.
  if (!imp.IsInitialized()) return Report(m_log, VM_E_INVALID);
  if (const uint32_t rc = imp.m_HypervVmSerializer->WriteToXml(doc, imp.m_HypervVmAttributes,
                                                               imp.m_HypervRootDevice))
    return Report(m_log, rc);
  return VM_OK;
}

uint32_t CreateHyperV2012Config(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files,
                                VMConfigBase** out) {
  *out = new (mem) VmHyperVMachine(log, mem, files);
  return *out ? VM_OK : Report(log, VM_E_NO_MEMORY);
}

}  // namespace VM
