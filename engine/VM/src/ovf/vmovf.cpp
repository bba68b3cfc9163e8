// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/ovf/vmovf.h"

#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

// Turns machine settings and device requests into entries of the envelope and reads them back from
// those same entries, so the envelope is the one store of this state. Constant tables pair each
// enum value with its schema text or number. A new device starts in SetItem, which adds a numbered
// item, and is then linked to its parent, network, subtype or disk image. The instance number
// taken there is also the handle given to callers, which ID2Item resolves later. InternalCreate
// fills in the defaults, and AddToXML writes the whole tree.
struct HardwareRow {
  OVF_HardwareFamily family;
  char name[16];
};
// The sizes of these tables are written out: an extra row does not compile, but a missing one
// leaves a zeroed row that lookups would still compare, so change the number together with the
// rows.
const HardwareRow a_OVFHardware[3] = {
    {OVF_HardwareFamily::virtualBox22, "virtualbox-2.2"},
    {OVF_HardwareFamily::vmx07, "vmx-07"},
    {OVF_HardwareFamily::vmx08, "vmx-08"},
};

// The texts are stored in fixed arrays, so a literal that does not fit with its terminator fails
// to compile. An id has room for three digits, as in "105".
struct OsRow {
  VMOS os;
  char description[32];
  char id[4];
  char vmwType[32];
};
// clang-format off
const OsRow a_Oses[23] = {
    {VMOS::other, "Other", "0", "otherGuest"},
    {VMOS::win2000, "Windows2000", "58", "win2000AdvServGuest"},
    {VMOS::win2000Server, "Windows2000", "58", "win2000AdvServGuest"},
    {VMOS::winXP, "WindowsXP", "67", "winXPProGuest"},
    {VMOS::winXP64, "WindowsXP_64", "71", "winXPPro64Guest"},
    {VMOS::winServer2003, "Windows2003", "69", "winNetEnterpriseGuest"},
    {VMOS::winServer2003x64, "Windows2003_64", "70", "winNetEnterprise64Guest"},
    {VMOS::winVista, "WindowsVista", "73", "winVistaGuest"},
    {VMOS::winVista64, "WindowsVista_64", "74", "winVista64Guest"},
    {VMOS::winServer2008, "Windows2008", "76", "winLonghornGuest"},
    {VMOS::winServer2008x64, "Windows2008_64", "77", "winLonghorn64Guest"},
    {VMOS::win7, "Windows7", "105", "windows7Guest"},
    {VMOS::win7x64, "Windows7", "105", "windows7_64Guest"},
    {VMOS::winServer2008R2x64, "Windows7", "105", "windows7Server64Guest"},
    {VMOS::win8, "Other", "73", "windows8Guest"},
    {VMOS::win8x64, "Other", "74", "windows8_64Guest"},
    {VMOS::winServer2012x64, "Other", "74", "windows8Server64Guest"},
    {VMOS::win81, "Other", "73", "windows8Guest"},
    {VMOS::win81x64, "Other", "74", "windows8_64Guest"},
    {VMOS::winServer2012R2x64, "Other", "74", "windows8Server64Guest"},
    {VMOS::win10, "Other", "73", "windows8Guest"},
    {VMOS::win10x64, "Other", "74", "windows8_64Guest"},
    {VMOS::winServer2015x64, "Other", "74", "windows8Server64Guest"},
};

// The description is a pointer so that it can be null, which leaves the element unset. The prefix
// starts the device's visible name.
struct DeviceRow {
  DeviceType type;
  int32_t resourceType;
  const char* description;
  char prefix[16];
};
const DeviceRow a_OVFDevices[11] = {
    {DeviceType::ideController, 5, "IDE Controller", "ideController"},
    {DeviceType::scsiController, 6, "SCSI Controller", "scsiController"},
    {DeviceType::sataController, 20, "SATA Controller", "sataController"},
    {DeviceType::hardDisk, 17, "Disk Image", "disk"},
    {DeviceType::cdrom, 15, "CD-ROM Drive", "cdrom"},
    {DeviceType::floppy, 14, "Floppy Drive", "floppy"},
    {DeviceType::networkAdapter, 10, nullptr, "ethernet"},
    {DeviceType::serialPort, 21, nullptr, "serial"},
    {DeviceType::parallelPort, 22, nullptr, "parallel"},
    {DeviceType::usbController, 23, nullptr, "usb"},
    {DeviceType::sound, 35, nullptr, "sound"},
};

// Names the adapter or controller model. A subtype without a row is no error: the item is then
// written without resourceSubType.
struct SubtypeRow {
  DeviceSubType subType;
  char name[16];
};
const SubtypeRow a_OVFSubtypes[11] = {
    {DeviceSubType::piix3, "PIIX3"},
    {DeviceSubType::piix4, "PIIX4"},
    {DeviceSubType::ich6, "IC6"},
    {DeviceSubType::busLogic, "buslogic"},
    {DeviceSubType::lsiLogic, "lsilogic"},
    {DeviceSubType::lsiLogicSas, "lsilogicsas"},
    {DeviceSubType::paravirtualScsi, "VirtualSCSI"},
    {DeviceSubType::ahci, "AHCI"},
    {DeviceSubType::pcnet32, "PCNet32"},
    // The name OVF 1.0 gives the Intel gigabit adapter's resource subtype.
    {DeviceSubType::e1000, "E1000"},
    {DeviceSubType::e10000, "E10000"},
};
// clang-format on

struct NetworkRow {
  // Keyed by the plain number of the ConnectionType, so renumbering that enum would silently pick
  // other networks.
  uint32_t connection;
  char name[16];
};
const NetworkRow a_OVFNetworks[5] = {
    {0, "Null"}, {1, "Bridged"}, {2, "Internal"}, {3, "NAT"}, {4, "VMNetwork"},
};

struct DiskTypeRow {
  DiskType type;
  char uri[128];
};
const DiskTypeRow a_OVFDiskTypes[2] = {
    {DiskType::vmdk, "http://www.vmware.com/specifications/vmdk.html#sparse"},
    {DiskType::vmdkStreamOptimized,
     "http://www.vmware.com/interfaces/specifications/vmdk.html#streamOptimized"},
};

// Prefix that turns a disk's diskId into the text of an item's hostResource.
const char ovf_disk_ref[] = "/disk/";

// Linear search that returns the first row whose key matches, or null. Where keys repeat, the
// order of rows decides. The array reference lets N follow the table, so no length has to be
// passed.
template <class Row, size_t N, class Key, class Get>
const Row* Lookup(const Row (&table)[N], Key key, Get get) {
  for (const Row& row : table)
    if (get(row) == key) return &row;
  return nullptr;
}

const DeviceRow* DeviceType2OVF(DeviceType type) {
  return Lookup(a_OVFDevices, type, [](const DeviceRow& r) { return r.type; });
}
const SubtypeRow* DeviceSubType2OVF(DeviceSubType type) {
  return Lookup(a_OVFSubtypes, type, [](const SubtypeRow& r) { return r.subType; });
}
// A connection number above 4 has no row and gives null, which SetVirtualNetworkConnection reports
// as invalid.
const NetworkRow* Connection2OVF(ConnectionType type) {
  return Lookup(a_OVFNetworks, static_cast<uint32_t>(type),
                [](const NetworkRow& r) { return r.connection; });
}
const DiskTypeRow* DiskType2OVF(DiskType type) {
  return Lookup(a_OVFDiskTypes, type, [](const DiskTypeRow& r) { return r.type; });
}

constexpr uint32_t kIdDigits = 3;
// Size of the local text buffers, terminator included, so they hold at most 63 characters.
constexpr uint32_t kText = 64;

// A prefix and a number of at most three digits. A larger number would lose
// its digits and give every later identifier the same text, so it is
// refused instead.
uint32_t CreateInstanceID(OMVL::CLog* log, const char* prefix, uint32_t n, char (&out)[kText]) {
  char digits[kText] = {};
  // The result of Num2Str is taken as the digit count: 999 has three digits and passes, while 1000
  // has four and ends in VM_E_DEVICE_LIMIT.
  if (Num2Str(n, digits, kText - 1, 1, 10, false) > kIdDigits)
    return Report(log, VM_E_DEVICE_LIMIT);
  // Without a prefix the append below still needs a terminated, empty string to measure. With
  // prefix "file" and n = 2 the result is "file2"; with no prefix it is "2".
  out[0] = 0;
  if (prefix) Strcpy(out, prefix);
  Strcpy(out + Strlen(out), digits);
  return VM_OK;
}

// Builds "/disk/" followed by the disk's identifier, for example "/disk/vmdisk1".
void CreateHostResource(const char* id, char (&out)[kText * 2]) {
  Strcpy(out, ovf_disk_ref);
  Strncpy(out + Strlen(out), id, kText - 1);
  // Strncpy may stop without a terminator when the identifier fills its limit. The last position
  // it can leave open is 6 + 63 = 69, well inside the 128 bytes.
  out[Strlen(ovf_disk_ref) + kText - 1] = 0;
}

// A label: the number, then its unit.
void Label(uint32_t value, const char* unit, char (&out)[kText]) {
  // The digit count is also the offset at which the unit goes: 1024 with "MB" gives "1024MB". A
  // 32-bit value needs at most ten digits, so the rest of the buffer is left for the unit.
  const uint32_t n = Num2Str(value, out, kText - 1, 1, 10, false);
  Strcpy(out + n, unit);
}

// The text an identifier holds; null for an empty one.
const char* IdText(const InternalID* id, char (&text)[kText]) {
  // A null pointer and an identifier starting with a zero byte both mean "no device", so callers
  // have a single null to test.
  if (!id || id->bytes[0] == 0) return nullptr;
  uint32_t i = 0;
  // Stops at the first zero byte or after 63 characters, which keeps room for the terminator. The
  // result points into the caller's buffer and lives no longer than that.
  for (; i + 1 < kText && id->bytes[i]; ++i) text[i] = static_cast<char>(id->bytes[i]);
  text[i] = 0;
  return text;
}

// The first entry of `list` that `match` accepts, or null.
template <class T, class Match>
T* FindIn(const XMLListOf<T>& list, Match match) {
  // An empty list gives a null cursor, so the loop is skipped and the result is null.
  void* cursor = list.GetEnumerator();
  while (cursor) {
    auto* entry = static_cast<T*>(list.GetNextItem(cursor));
    if (match(*entry)) return entry;
  }
  return nullptr;
}

bool HasResourceType(const OVF_item& item, int32_t resourceType) {
  // The text is tested first so that an item without a resource type cannot match through whatever
  // number an unset element yields.
  return item.resourceType.GetText() &&
         item.resourceType.GetNumber() == static_cast<uint64_t>(resourceType);
}

}  // namespace

// ---------------------------------------------------------------------------
// Machine-wide values

uint32_t VmOVFMachine::InternalCreate() {
  // The firmware setting is the one vmwConfig entry of the hardware section. EnableEFI later
  // replaces its value and relies on the key set here.
  OVF_vmwConfig& firmware = m_envelope.virtualSystem.hardware.vmwConfig;
  const struct {
    XMLBaseEntry* leaf;
    const char* text;
  } defaults[] = {
      {&m_envelope.diskSection.info, "List of the virtual disks used in the package"},
      {&m_envelope.networkSection.info, "Logical networks used in the package"},
      {&m_envelope.virtualSystem.info, "A virtual machine"},
      {&Os().info, "The kind of installed guest operating system"},
      {&m_envelope.virtualSystem.hardware.info,
       "Virtual hardware requirements for a virtual machine"},
      {&Os().id, "0"},
      {&firmware.required, "false"},
      {&firmware.key, "firmware"},
      {&firmware.value, "bios"},
      {&System().instanceId, "0"},
  };
  for (const auto& d : defaults)
    if (const uint32_t rc = d.leaf->SetText(d.text)) return Report(m_log, rc);
  // The order fixes the instance numbers: on an empty list processors become item 1 and memory
  // item 2, so the first device gets 3. The number 0 is already used by the System element.
  if (const uint32_t rc = SetProcessorsNumber(1)) return Report(m_log, rc);
  if (const uint32_t rc = SetMemorySize(32)) return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmOVFMachine::SetName(const char* name) {
  // The name is checked before anything is stored, so a refused name leaves all three places as
  // they were.
  if (!IsWritableText(name)) return Report(m_log, VM_E_INVALID);
  if (const uint32_t rc = m_envelope.virtualSystem.id.SetText(name)) return Report(m_log, rc);
  // The machine's own name: without it readers name it after its folder.
  if (const uint32_t rc = m_envelope.virtualSystem.name.SetText(name)) return Report(m_log, rc);
  // GetName reads this element. Because it is written last, a failure in one of the two steps
  // above leaves GetName with the old name.
  if (const uint32_t rc = System().virtualSystemIdentifier.SetText(name)) return Report(m_log, rc);
  return VM_OK;
}

const char* VmOVFMachine::GetName() { return System().virtualSystemIdentifier.GetText(); }

// Looks at items without a parent only, which is where SetQuantityItem puts processors and memory.
// The first match wins.
OVF_item* VmOVFMachine::FindRootItem(int32_t resourceType) {
  void* cursor = GetItemEnum();
  while (OVF_item* item = GetNextItem(nullptr, cursor))
    if (HasResourceType(*item, resourceType)) return item;
  return nullptr;
}

// Creates or updates the item for processors (resource type 3) or memory (type 4). A second call
// finds the existing item and changes just its quantity and labels, so neither item is duplicated.
uint32_t VmOVFMachine::SetQuantityItem(int32_t resourceType, uint32_t value) {
  const bool cpu = resourceType == 3;
  OVF_item* item = FindRootItem(resourceType);
  OVF_item* made = nullptr;
  uint32_t rc = VM_OK;
  if (!item) {
    XMLEntry* entry = nullptr;
    if ((rc = Items().Add(&entry))) return Report(m_log, rc);
    item = made = static_cast<OVF_item*>(entry);
    char id[kText] = {};
    // The new item is already in the list, so the size counts it and numbering starts at 1.
    rc = CreateInstanceID(m_log, nullptr, Items().GetSize(), id);
    if (!rc) rc = item->instanceId.SetText(id);
    if (!rc) rc = item->resourceType.SetNumber(static_cast<uint64_t>(resourceType));
    if (!rc) rc = item->description.SetText(cpu ? "Number of virtual CPUs" : "Memory Size");
    if (!rc && !cpu) rc = item->allocationUnits.SetText("MegaBytes");
  }
  // The label carries the whole number: a label without it ("MB" for
  // 16 GB) would tell a reader nothing.
  char label[kText] = {};
  Label(value, cpu ? " virtual CPU(s)" : "MB", label);
  if (!rc) rc = item->virtualQuantity.SetNumber(value);
  if (!rc) rc = item->elementName.SetText(label);
  if (!rc) rc = item->caption.SetText(label);
  // An item made by this call is taken out again on failure, so no half-filled entry remains. An
  // item that existed before stays in the list.
  if (rc && made) Items().RemoveByPtr(made);
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmOVFMachine::SetProcessorsNumber(uint32_t count) { return SetQuantityItem(3, count); }
uint32_t VmOVFMachine::SetMemorySize(uint32_t megabytes) { return SetQuantityItem(4, megabytes); }

uint32_t VmOVFMachine::GetProcessorsNumber() {
  OVF_item* item = FindRootItem(3);
  // Gives 0 when there is no processor item. The stored number is wider and is cut to 32 bits.
  return item ? static_cast<uint32_t>(item->virtualQuantity.GetNumber()) : 0;
}

uint32_t VmOVFMachine::GetMemorySize() {
  OVF_item* item = FindRootItem(4);
  return item ? static_cast<uint32_t>(item->virtualQuantity.GetNumber()) : 0;
}

uint32_t VmOVFMachine::SetOS(VMOS os) {
  const OsRow* row = Lookup(a_Oses, os, [](const OsRow& r) { return r.os; });
  OVF_operatingSystemSection& section = Os();
  // A system without a row clears all three texts and still succeeds. GetOS then falls through to
  // VMOS::other.
  if (!row) {
    (void)section.description.SetText(nullptr);
    (void)section.id.SetText(nullptr);
    (void)section.osType.SetText(nullptr);
    return VM_OK;
  }
  if (const uint32_t rc = section.description.SetText(row->description)) return Report(m_log, rc);
  if (const uint32_t rc = section.id.SetText(row->id)) return Report(m_log, rc);
  if (const uint32_t rc = section.osType.SetText(row->vmwType)) return Report(m_log, rc);
  return VM_OK;
}

// All three stored texts must match a row: rows share descriptions and
// ids, and only together with the VMware type do they name one system (up
// to the rows that share all three).
VMOS VmOVFMachine::GetOS() {
  OVF_operatingSystemSection& section = Os();
  // Rows that share all three texts resolve to the first of them: win81 and win10 are stored
  // exactly like win8 and read back as win8. Reordering the rows would change what such documents
  // report.
  for (const OsRow& row : a_Oses)
    if (section.description.Compare(row.description) && section.id.Compare(row.id) &&
        section.osType.Compare(row.vmwType))
      return row.os;
  return VMOS::other;
}

// Replaces the value alone; the key "firmware" comes from InternalCreate.
uint32_t VmOVFMachine::EnableEFI(bool enable) {
  const uint32_t rc =
      m_envelope.virtualSystem.hardware.vmwConfig.value.SetText(enable ? "efi" : "bios");
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

// The words are, in order, the document version, the namespace flags and the hardware family. Null
// means keep the current format.
uint32_t VmOVFMachine::SetFormatInfo(const VMFormatInfo* info) {
  if (!info) return VM_OK;
  m_envelope.SetVersion(info->word[0]);
  m_envelope.SetNamespace(info->word[1]);
  const HardwareRow* row = Lookup(a_OVFHardware, static_cast<OVF_HardwareFamily>(info->word[2]),
                                  [](const HardwareRow& r) { return r.family; });
  // A family without a row is accepted and leaves virtualSystemType as it was, while the version
  // and namespace above have already taken effect.
  if (!row) return VM_OK;
  if (const uint32_t rc = System().virtualSystemType.SetText(row->name)) return Report(m_log, rc);
  return VM_OK;
}

void VmOVFMachine::GetFormatInfo(VMFormatInfo* info) {
  if (!info) return;
  info->word[0] = m_envelope.GetVersion();
  // Stays the answer when virtualSystemType matches none of the known families.
  info->word[2] = static_cast<uint32_t>(OVF_HardwareFamily::none);
  for (const HardwareRow& row : a_OVFHardware)
    if (System().virtualSystemType.Compare(row.name)) {
      info->word[2] = static_cast<uint32_t>(row.family);
      break;
    }
}

uint32_t VmOVFMachine::BuildConfigPath(const char* folder, char* buffer) {
  const uint32_t n = BuildDefaultFileName(folder, buffer);
  // BuildDefaultFileName's result is the offset where the extension goes. With a null buffer
  // nothing is written here and just the length is returned, four characters more for ".ovf".
  if (buffer) Strcpy(buffer + n, ".ovf");
  return n + 4;
}

uint32_t VmOVFMachine::AddToXML(VmXMLDoc* doc) {
  // The root element carries the "ovf:" prefix in version 0.9 and none otherwise, so the version
  // must be set before the export.
  const char* root = m_envelope.GetVersion() == kOvfVersion09 ? "ovf:Envelope" : "Envelope";
  if (const uint32_t rc = m_envelope.Export(root, 0, doc, nullptr, nullptr))
    return Report(m_log, rc);
  return VM_OK;
}

// ---------------------------------------------------------------------------
// Devices

OVF_item* VmOVFMachine::GetNextItem(OVF_item* parent, void*& cursor) const {
  // Advances the cursor to the next child of `parent`, or to the next root item when `parent` is
  // null, skipping the rest. The cursor moves past the returned item, so calling again continues
  // the walk.
  while (cursor) {
    auto* item = static_cast<OVF_item*>(Items().GetNextItem(cursor));
    if (item->parent.GetText()) {
      // Identifiers are compared as numbers, so "3" and "03" would name the same parent. An item
      // with a parent is passed over in a walk over root items.
      if (parent && item->parent.GetNumber() == parent->instanceId.GetNumber()) return item;
    } else if (!parent) {
      return item;
    }
  }
  return nullptr;
}

// Counts across the whole list, whatever the parent, unlike GetNumberOfDevicesInternal, which
// counts the children of one item.
uint32_t VmOVFMachine::GetNumberOfItems(int32_t resourceType) const {
  uint32_t count = 0;
  void* cursor = GetItemEnum();
  while (cursor) {
    auto* item = static_cast<OVF_item*>(Items().GetNextItem(cursor));
    if (HasResourceType(*item, resourceType)) ++count;
  }
  return count;
}

OVF_item* VmOVFMachine::ID2Item(const InternalID* id) {
  char text[kText];
  const char* wanted = IdText(id, text);
  return wanted ? Items().ByID(wanted) : nullptr;
}

// Adds an item with what all device types share: number, resource type, description and a name. On
// failure the item is removed and *out stays null, so the caller has nothing to undo.
uint32_t VmOVFMachine::SetItem(DeviceType type, OVF_item** out) {
  *out = nullptr;
  const DeviceRow* row = DeviceType2OVF(type);
  if (!row) return Report(m_log, VM_E_INVALID);
  XMLEntry* entry = nullptr;
  if (const uint32_t rc = Items().Add(&entry)) return Report(m_log, rc);
  auto* item = static_cast<OVF_item*>(entry);
  char id[kText] = {};
  uint32_t rc = CreateInstanceID(m_log, nullptr, Items().GetSize(), id);
  if (!rc) rc = item->instanceId.SetText(id);
  if (!rc) rc = item->resourceType.SetNumber(static_cast<uint64_t>(row->resourceType));
  if (!rc && row->description) rc = item->description.SetText(row->description);
  // Disks and CD-ROM drives count from 1, everything else from 0.
  uint32_t number = GetNumberOfItems(row->resourceType);
  if (type != DeviceType::hardDisk && type != DeviceType::cdrom) --number;
  char name[kText] = {};
  Strcpy(name, row->prefix);
  // Only four digits fit the name; Num2Str writes none when more are due.
  (void)Num2Str(number, name + Strlen(name), kIdDigits + 1, 1, 10, false);
  if (!rc) rc = item->elementName.SetText(name);
  if (!rc) rc = item->caption.SetText(name);
  if (rc) {
    Items().RemoveByPtr(item);
    return Report(m_log, rc);
  }
  *out = item;
  return VM_OK;
}

// Finds or creates the file entry for `path`, then the disk entry that refers to it, and points
// `item` at that disk. Passing a null item just registers the image.
uint32_t VmOVFMachine::SetVirtualDisk(DiskType type, const char* path, uint64_t capacity,
                                      OVF_item* item) {
  const DiskTypeRow* row = DiskType2OVF(type);
  if (!row || !path) return Report(m_log, VM_E_INVALID);
  OVF_file_list& files = m_envelope.references.files;
  OVF_disk_list& disks = m_envelope.diskSection.disks;
  // Images are recognised by comparing the path text. A second device on the same path shares the
  // file and disk entries, and the capacity and type passed for it are then not stored.
  OVF_file* file = FindIn(files, [path](const OVF_file& f) { return f.href.Compare(path); });
  OVF_disk* disk = nullptr;
  if (file)
    disk =
        FindIn(disks, [file](const OVF_disk& d) { return d.fileRef.Compare(file->id.GetText()); });
  // These two mark what this call created, so that the cleanup at the end leaves shared entries
  // alone.
  OVF_file* newFile = nullptr;
  OVF_disk* newDisk = nullptr;
  uint32_t rc = VM_OK;
  char id[kText] = {};
  if (!file) {
    XMLEntry* entry = nullptr;
    rc = files.Add(&entry);
    file = newFile = static_cast<OVF_file*>(entry);
    // Numbered by the list size with the new entry included, so the first file is "file1" and,
    // below, the first disk "vmdisk1".
    if (!rc) rc = CreateInstanceID(m_log, "file", files.GetSize(), id);
    if (!rc) rc = file->id.SetText(id);
    if (!rc) rc = file->href.SetText(path);
  }
  if (!rc && !disk) {
    XMLEntry* entry = nullptr;
    rc = disks.Add(&entry);
    disk = newDisk = static_cast<OVF_disk*>(entry);
    if (!rc) rc = CreateInstanceID(m_log, "vmdisk", disks.GetSize(), id);
    if (!rc) rc = disk->diskId.SetText(id);
    // The file must have its id by now, since this text is the sole link from disk to file.
    if (!rc) rc = disk->fileRef.SetText(file->id.GetText());
    if (!rc) rc = disk->format.SetText(row->uri);
    if (!rc) rc = disk->capacity.SetNumber(capacity);
  }
  if (!rc && item) {
    char resource[kText * 2] = {};
    CreateHostResource(disk->diskId.GetText(), resource);
    rc = item->hostResource.SetText(resource);
  }
  if (!rc) return VM_OK;
  // The disk goes before the file it refers to, so no disk is left pointing at a missing file even
  // for a moment.
  if (newDisk) disks.RemoveByPtr(newDisk);
  if (newFile) files.RemoveByPtr(newFile);
  return Report(m_log, rc);
}

uint32_t VmOVFMachine::SetVirtualNetworkConnection(ConnectionType type, OVF_item* item) {
  const NetworkRow* row = Connection2OVF(type);
  if (!row) return Report(m_log, VM_E_INVALID);
  OVF_network_list& networks = m_envelope.networkSection.networks;
  // Each network is listed once: adapters on the same connection type share the entry with that
  // name.
  OVF_network* network =
      FindIn(networks, [row](const OVF_network& n) { return n.name.Compare(row->name); });
  OVF_network* made = nullptr;
  uint32_t rc = VM_OK;
  if (!network) {
    XMLEntry* entry = nullptr;
    rc = networks.Add(&entry);
    network = made = static_cast<OVF_network*>(entry);
    if (!rc) rc = network->name.SetText(row->name);
    if (!rc) rc = network->description.SetText("Logical network used by this appliance.");
  }
  if (!rc && item) {
    // The longest network name that fits its table is 15 characters, so the caption needs at most
    // 21 + 15 + 1 = 37 and stays within the buffer.
    char caption[kText] = {};
    Strcpy(caption, "Ethernet adapter on '");
    Strcpy(caption + Strlen(caption), row->name);
    Strcpy(caption + Strlen(caption), "'");
    // This must be the exact text of the network's name. The caption below, such as "Ethernet
    // adapter on 'NAT'", replaces the "ethernet0" style name from SetItem.
    rc = item->connection.SetText(row->name);
    if (!rc) rc = item->elementName.SetText(caption);
    if (!rc) rc = item->caption.SetText(caption);
    if (!rc) rc = item->automaticAllocation.SetText("true");
  }
  if (!rc) return VM_OK;
  if (made) networks.RemoveByPtr(made);
  return Report(m_log, rc);
}

uint32_t VmOVFMachine::CreateDeviceInternal(const InternalID* parentId, const DeviceInfo* info,
                                            InternalID* out) {
  // The handle is cleared before the arguments are checked, so a caller that ignores the error
  // holds an empty identifier and not a stale one.
  if (out) m_mem->Memset(out->bytes, 0, sizeof(out->bytes));
  if (!out || !info) return Report(m_log, VM_E_INVALID);
  OVF_item* parent = nullptr;
  uint32_t index = 0;
  if (parentId) {
    parent = ID2Item(parentId);
    if (!parent) return Report(m_log, VM_E_INVALID);
    // The parent's child count before the new item is linked becomes the item's address on that
    // parent: 0 for the first child, 2 for the third.
    index = GetNumberOfDevicesInternal(parentId);
  }
  OVF_item* item = nullptr;
  if (const uint32_t rc = SetItem(info->type, &item)) return Report(m_log, rc);
  const DeviceType type = info->type;
  const bool controller = type == DeviceType::ideController || type == DeviceType::scsiController ||
                          type == DeviceType::sataController;
  uint32_t rc = VM_OK;
  if (parent) {
    // From here on GetNextItem reports the item as a child of this parent and no longer as a root
    // item.
    rc = item->parent.SetText(parent->instanceId.GetText());
    if (!rc) rc = item->addressOnParent.SetNumber(index);
  } else if (controller) {
    rc = item->address.SetNumber(index);
  }
  // An adapter needs a known connection type: without a table row this step fails and the whole
  // device is dropped.
  if (!rc && type == DeviceType::networkAdapter)
    rc = SetVirtualNetworkConnection(info->connection, item);
  if (!rc && (controller || type == DeviceType::networkAdapter))
    if (const SubtypeRow* sub = DeviceSubType2OVF(info->subType))
      rc = item->resourceSubType.SetText(sub->name);
  // The disk image comes last. If it fails, SetVirtualDisk has already removed the file and disk
  // entries it made, and just the item remains to be removed below.
  if (!rc && type == DeviceType::hardDisk)
    rc = SetVirtualDisk(info->diskType, info->imagePath, info->capacity, item);
  if (rc) {
    Items().RemoveByPtr(item);
    return Report(m_log, rc);
  }
  // The handle is the text of instanceId, for example "3", which ID2Item looks up again.
  Strncpy(reinterpret_cast<char*>(out->bytes), item->instanceId.GetText(), kText - 1);
  return VM_OK;
}

// With a null parentId this counts root items, and the processor and memory items are among them.
// An identifier that resolves to no item gives 0.
uint32_t VmOVFMachine::GetNumberOfDevicesInternal(const InternalID* parentId) {
  OVF_item* parent = nullptr;
  if (parentId) {
    parent = ID2Item(parentId);
    if (!parent) return 0;
  }
  uint32_t count = 0;
  void* cursor = GetItemEnum();
  while (GetNextItem(parent, cursor)) ++count;
  return count;
}

uint32_t VmOVFMachine::GetDeviceInternal(const InternalID* parentId, uint32_t index,
                                         InternalID* out) {
  if (!out) return VM_OK;
  // An empty identifier is the answer for an unknown parent and for an index past the end. Both
  // return VM_OK, so callers detect the end by the empty result.
  m_mem->Memset(out->bytes, 0, sizeof(out->bytes));
  OVF_item* parent = nullptr;
  if (parentId) {
    parent = ID2Item(parentId);
    if (!parent) return VM_OK;
  }
  void* cursor = GetItemEnum();
  // Uses the same walk as GetNumberOfDevicesInternal, so indexes from 0 up to that count minus one
  // reach each child in list order.
  for (uint32_t i = 0; OVF_item* item = GetNextItem(parent, cursor); ++i)
    if (i == index) {
      Strncpy(reinterpret_cast<char*>(out->bytes), item->instanceId.GetText(), kText - 1);
      break;
    }
  return VM_OK;
}

bool VmOVFMachine::CompareInternalId(const InternalID* a, const InternalID* b) {
  char ta[kText], tb[kText];
  const char* x = IdText(a, ta);
  const char* y = IdText(b, tb);
  // Empty or null identifiers equal nothing, not even each other, so two "no device" results are
  // not taken for the same device.
  return x && y && Strcmp(x, y) == 0;
}

}  // namespace VM
