// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/vpc/vmvmc.h"

#include <cstring>

#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

// Builds a Virtual PC configuration in memory and hands it to the XML export. The element tree
// under preferences is the store for the devices, the memory size and the product; beside it the
// machine keeps just its name here. InternalCreate lays down the defaults, the setters and
// CreateDeviceInternal then fill in elements, and AddToXML exports the result. Devices are
// addressed by an identifier made of type and number, which is translated back into a list
// member's id whenever a parent is looked up. The format has to allow SCSI before a configuration
// with SCSI controllers can be exported.
struct VendorRow {
  VMC_Vendor code;
  char name[32];
  char version[32];
  uint8_t scsi;
};
// The last column becomes hasScsiAdapter: of these products just "Virtual Server 2005" gets a SCSI
// adapter element.
const VendorRow a_VMCVendors[3] = {
    {VMC_Vendor::virtualPc2007, "Virtual PC 2007", "0001.0000.0000", 0},
    {VMC_Vendor::virtualPc7, "Virtual PC 7", "0001.0000.0000", 0},
    {VMC_Vendor::virtualServer2005, "Virtual Server 2005", "0001.0000.0000", 1},
};

// Returns null for a code without a row, which SetFormatInfo treats differently from the code for
// no vendor.
const VendorRow* Vendor2Name(uint32_t code) {
  for (const auto& row : a_VMCVendors)
    if (static_cast<uint32_t>(row.code) == code) return &row;
  return nullptr;
}

// The comparison is on the full text, so a name that differs in one character comes back as
// unknown. The three names must stay distinct for a vendor to survive the round trip.
VMC_Vendor Name2Vendor(const char* name) {
  for (const auto& row : a_VMCVendors)
    if (Strcmp(row.name, name) == 0) return row.code;
  return VMC_Vendor::unknown;
}

struct NetworkRow {
  ConnectionType connection;
  const char* id;
  const char* name;
};
// Connections without a row (bridged) leave the virtual network unset.
const char nat_comment[] = "";
// The id and the name are written as a pair for the card's virtual network; the id is the
// hexadecimal text of 16 bytes.
const NetworkRow a_VirtualNetworks[3] = {
    {ConnectionType::notConnected, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "Not connected"},
    {ConnectionType::hostOnly, "00E8330BA08411DB81EFDE6AB66A8FAD", "Local only"},
    {ConnectionType::nat, "01010101010101010101010101010101", nat_comment},
};

// Shared by CreateDrive, which writes the values, and GetDeviceInternal, which reads them back, so
// both must use the same pair.
constexpr uint32_t kDriveDisk = 1, kDriveCdrom = 2;
constexpr uint32_t kScsiAdapterId = 7;
// Room for the longest 32-bit number, 4294967295 with its ten digits, and the closing zero.
constexpr uint32_t kIdText = 16;

// An identifier is (device type, number). A top-level device's own id sits
// in the low half of the number; a drive has its controller's id in the low
// half and its location's id in the high half.
void Device2ID(InternalID* id, DeviceType type, uint32_t number) {
  // Bytes 0 to 3 hold the type and bytes 4 to 7 the number, in the machine's own byte order. The
  // identifier is thus meant for use within a running program, not for storage.
  const auto word = static_cast<uint32_t>(type);
  std::memcpy(id->bytes, &word, 4);
  std::memcpy(id->bytes + 4, &number, 4);
}

void ID2Device(const InternalID* id, DeviceType* type, uint32_t* number) {
  // A null identifier yields type value 0 and number 0, so callers need no check of their own
  // before the call.
  uint32_t word = 0;
  *number = 0;
  if (id) {
    std::memcpy(&word, id->bytes, 4);
    std::memcpy(number, id->bytes + 4, 4);
  }
  *type = static_cast<DeviceType>(word);
}

uint32_t DriveNumber(uint32_t controller, uint32_t location) {
  // Controller 1 and location 2 give 0x00020001. The mask keeps a parent number from spilling into
  // the location's half.
  return (controller & 0xFFFF) | (location << 16);
}

// The decimal text of an id, as list members carry it.
void IdText(uint32_t id, char (&text)[kIdText]) {
  // One byte is held back from Num2Str so that the terminator on the next line fits even after the
  // longest result.
  const uint32_t n = Num2Str(id, text, kIdText - 1, 1, 10, false);
  text[n] = 0;
}

// Adds one to a count element (an unset one counts as 0).
uint32_t Increment(VMC_XML_integer& count) { return count.SetNumber(count.GetNumber() + 1); }

// A machine name becomes the file name beside the configuration folder's
// other files: it must stay one path component.
bool IsFileNameComponent(const char* name) {
  // Rejects the empty name and the two directory names, which contain no separator and would pass
  // the loop below.
  if (!*name || Strcmp(name, ".") == 0 || Strcmp(name, "..") == 0) return false;
  // Both kinds of slash are refused on each platform, so the result doesn't depend on where the
  // configuration is written.
  for (const char* c = name; *c; ++c)
    if (*c == '/' || *c == '\\') return false;
  return true;
}

}  // namespace

VmVMCMachine::~VmVMCMachine() {
  // The name is this object's own copy, made with the same memory manager that frees it here.
  if (m_name) m_mem->Free(m_name);
}

uint32_t VmVMCMachine::SetName(const char* name) {
  if (!IsWritableText(name)) return Report(m_log, VM_E_INVALID);
  // A null name skips this test and the copy below, which clears the stored name; BuildConfigPath
  // then uses the default file name.
  if (name && !IsFileNameComponent(name)) return Report(m_log, VM_E_INVALID);
  // The copy is made before the old name goes, so that a failed copy
  // leaves the machine named as it was.
  char* copy = nullptr;
  if (name) {
    // The length is widened before 1 is added for the terminator, so the sum can't wrap around in
    // 32 bits.
    copy = static_cast<char*>(m_mem->Malloc(uint64_t{Strlen(name)} + 1));
    if (!copy) return Report(m_log, VM_E_NO_MEMORY);
    Strcpy(copy, name);
  }
  if (m_name) m_mem->Free(m_name);
  m_name = copy;
  return VM_OK;
}

uint32_t VmVMCMachine::SetMemorySize(uint32_t megabytes) {
  if (const uint32_t rc = preferences.hardware.memory.ram_size.SetNumber(megabytes))
    return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmVMCMachine::GetMemorySize() {
  return static_cast<uint32_t>(preferences.hardware.memory.ram_size.GetNumber());
}

// Three cases: the code for no vendor clears name and version, a known code fills both from its
// row, and an unlisted code leaves them as they are. A null info changes nothing.
uint32_t VmVMCMachine::SetFormatInfo(const VMFormatInfo* info) {
  if (!info) return VM_OK;
  VMC_standard& standard = preferences.hardware.standard;
  // Stays true for no vendor and for an unlisted one; just a row of the vendor table can turn it
  // off.
  bool scsi = true;
  if (info->word[0] == static_cast<uint32_t>(VMC_Vendor::none)) {
    (void)standard.name.SetText(nullptr);
    (void)standard.version.SetText(nullptr);
  } else if (const VendorRow* row = Vendor2Name(info->word[0])) {
    if (const uint32_t rc = standard.name.SetText(row->name)) return Report(m_log, rc);
    if (const uint32_t rc = standard.version.SetText(row->version)) return Report(m_log, rc);
    scsi = row->scsi != 0;
  }
  // Reached after the texts were stored without error, so a failure above leaves the SCSI setting
  // as it was.
  PciBus().hasScsiAdapter = scsi;
  return VM_OK;
}

void VmVMCMachine::GetFormatInfo(VMFormatInfo* info) {
  if (!info) return;
  const char* name = preferences.hardware.standard.name.GetText();
  // Keeps two cases apart: no name at all gives none, while a name that matches no row gives
  // unknown.
  info->word[0] = static_cast<uint32_t>(name ? Name2Vendor(name) : VMC_Vendor::none);
}

uint32_t VmVMCMachine::InternalCreate() {
  if (const uint32_t rc = preferences.version.SetText("2.0")) return Report(m_log, rc);
  // Set explicitly so that a machine without network cards is written with the count 0 instead of
  // an empty element.
  if (const uint32_t rc = PciBus().ethernet_adapter.controller_count.SetNumber(0))
    return Report(m_log, rc);
  XMLEntry* floppy = nullptr;
  // A new configuration starts with one floppy drive, so GetNumberOfDevicesInternal already counts
  // 1 before any device is created.
  if (const uint32_t rc = SuperIo().floppy.Add(&floppy)) return Report(m_log, rc);
  // Lists find members by id, and the floppy's identifier is read from it, so the new entry must
  // get one at once.
  if (const uint32_t rc = floppy->SetID("0")) return Report(m_log, rc);
  if (const uint32_t rc = preferences.settings.sound.sound_adapter.SetText("false"))
    return Report(m_log, rc);
  // SCSI is off until SetFormatInfo turns it on; that call therefore has to follow this one to
  // have an effect.
  PciBus().hasScsiAdapter = false;
  return VM_OK;
}

// Called with a null buffer it just measures. The result leaves out the terminating zero: the name
// "box" gives 7 for box.vmc, and the buffer needs 8 bytes.
uint32_t VmVMCMachine::BuildConfigPath(const char* folder, char* buffer) {
  // A null folder gives length 0 and leaves the buffer untouched. For a named machine the folder
  // has no other part in the result.
  if (!folder) return 0;
  uint32_t n = 0;
  if (m_name) {
    n = Strlen(m_name);
    if (buffer) m_mem->Memcpy(buffer, m_name, n);
  } else {
    n = BuildDefaultFileName(folder, buffer);
  }
  // Also ends the string, since the copy of the name above brings no terminator.
  if (buffer) Strcpy(buffer + n, ".vmc");
  return n + 4;
}

bool VmVMCMachine::CompareInternalId(const InternalID* a, const InternalID* b) {
  // Compares the type and number bytes that Device2ID writes. A null on either side is unequal,
  // even when both are null.
  return a && b && std::memcmp(a->bytes, b->bytes, 8) == 0;
}

uint32_t VmVMCMachine::AddToXML(VmXMLDoc* doc) {
  // SCSI controllers are written only for a product with SCSI; a file
  // without them would start the machine without its disks while the save
  // says all went well, so such a configuration is refused instead.
  if (!PciBus().hasScsiAdapter && PciBus().scsi_adapter.scsi_controller.GetSize() > 0)
    return Report(m_log, VM_E_DEVICE_REFUSED);
  // Runs after the SCSI check, so a refused configuration adds nothing to the document.
  if (const uint32_t rc = preferences.Export("preferences", 0, doc, nullptr, nullptr))
    return Report(m_log, rc);
  return VM_OK;
}

// ---------------------------------------------------------------------------
// Devices

VMC_member* VmVMCMachine::Controller(const InternalID* parent) {
  DeviceType type{};
  uint32_t number = 0;
  ID2Device(parent, &type, &number);
  char id[kIdText];
  // The mask takes the controller's half of the number, the same half that DriveNumber fills, and
  // the text form is what ByID searches for.
  IdText(number & 0xFFFF, id);
  if (type == DeviceType::ideController) return PciBus().ide_adapter.ide_controller.ByID(id);
  if (type == DeviceType::scsiController) return PciBus().scsi_adapter.scsi_controller.ByID(id);
  // A parent of another type, a drive for instance, has no children and is answered with null.
  return nullptr;
}

uint32_t VmVMCMachine::GetNumberOfDevicesInternal(const InternalID* parent) {
  if (!parent) {
    VMC_super_io& io = SuperIo();
    // The kinds added up here must be the ones that GetDeviceInternal walks through, as callers
    // can use this count as the limit for its index.
    uint32_t count = PciBus().ide_adapter.ide_controller.GetSize() +
                     PciBus().ethernet_adapter.ethernet_controller.GetSize() + io.floppy.GetSize() +
                     io.serial_port.GetSize();
    // The parallel port and the sound card are single elements, not lists, so their values tell
    // whether they exist.
    if (io.parallel_port.port_type.GetNumber() != 0) ++count;
    if (preferences.settings.sound.sound_adapter.Compare("true")) ++count;
    return count;
  }
  DeviceType type{};
  uint32_t number = 0;
  ID2Device(parent, &type, &number);
  if (type != DeviceType::ideController) return 0;
  auto* controller = static_cast<VMC_ide_controller*>(Controller(parent));
  return controller ? controller->location.GetSize() : 0;
}

uint32_t VmVMCMachine::GetDeviceInternal(const InternalID* parent, uint32_t index,
                                         InternalID* out) {
  if (!out) return VM_OK;
  // Set first, so that an index past the end or an unsuitable parent returns VM_OK with a result
  // that says no device.
  Device2ID(out, DeviceType::none, 0);
  if (!parent) {
    VMC_super_io& io = SuperIo();
    struct Kind {
      XMLList* list;
      DeviceType type;
    };
    // The order fixes which index a device gets: the four lists in turn, then the parallel port,
    // then sound.
    const Kind kinds[] = {
        {&PciBus().ide_adapter.ide_controller, DeviceType::ideController},
        {&PciBus().ethernet_adapter.ethernet_controller, DeviceType::networkAdapter},
        {&io.floppy, DeviceType::floppy},
        {&io.serial_port, DeviceType::serialPort},
    };
    for (const Kind& kind : kinds) {
      if (index < kind.list->GetSize()) {
        auto* member = static_cast<VMC_member*>(kind.list->GetByNumber(index));
        // The number comes from the id attribute and not from the index, because the two can
        // differ, for example after a member was removed.
        Device2ID(out, kind.type, static_cast<uint32_t>(member->id.GetNumber()));
        return VM_OK;
      }
      // Makes the index relative to the next list. With two IDE controllers, one card and one
      // floppy, index 3 becomes 1, then 0, and picks the floppy.
      index -= kind.list->GetSize();
    }
    if (io.parallel_port.port_type.GetNumber() != 0) {
      if (index == 0) {
        Device2ID(out, DeviceType::parallelPort, 0);
        return VM_OK;
      }
      // An existing parallel port takes up one index, so that sound follows at 0.
      --index;
    }
    if (index == 0 && preferences.settings.sound.sound_adapter.Compare("true"))
      Device2ID(out, DeviceType::sound, 0);
    return VM_OK;
  }
  DeviceType type{};
  uint32_t number = 0;
  ID2Device(parent, &type, &number);
  if (type != DeviceType::ideController) return VM_OK;
  auto* controller = static_cast<VMC_ide_controller*>(Controller(parent));
  if (!controller) return VM_OK;
  // Null when the index is past the last drive; the result then stays at no device.
  VMC_location* location = controller->location.At(index);
  if (!location) return VM_OK;
  const uint64_t drive = location->drive_type.GetNumber();
  const DeviceType kind = drive == kDriveDisk    ? DeviceType::hardDisk
                          : drive == kDriveCdrom ? DeviceType::cdrom
                                                 : DeviceType::none;
  // The controller's number goes into the low half and the location's id into the high half, as
  // CreateDrive composed them.
  Device2ID(out, kind, DriveNumber(number, static_cast<uint32_t>(location->id.GetNumber())));
  return VM_OK;
}

uint32_t VmVMCMachine::AddMember(XMLList& list, VMC_member** member, uint32_t* id) {
  char text[kIdText];
  // The free id is worked out before the new entry joins the list, so the entry, still without an
  // id, can't affect the search.
  list.CalcNumID(0, text, sizeof(text));
  XMLEntry* entry = nullptr;
  if (const uint32_t rc = list.Add(&entry)) return Report(m_log, rc);
  *member = static_cast<VMC_member*>(entry);
  if (const uint32_t rc = entry->SetID(text)) {
    // An entry without an id could not be found again through ByID, so it is taken out before the
    // error is returned.
    list.RemoveByPtr(entry);
    return Report(m_log, rc);
  }
  *id = static_cast<uint32_t>((*member)->id.GetNumber());
  return VM_OK;
}

uint32_t VmVMCMachine::CreateDeviceInternal(const InternalID* parent, const DeviceInfo* info,
                                            InternalID* out) {
  if (!info || !out) return Report(m_log, VM_E_INVALID);
  // The presence of a parent alone separates a drive from a top-level device; both paths write
  // *out as their last step.
  const uint32_t rc = parent ? CreateDrive(parent, info, out) : CreateTopLevel(info, out);
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

uint32_t VmVMCMachine::CreateTopLevel(const DeviceInfo* info, InternalID* out) {
  VMC_super_io& io = SuperIo();
  // The first switch finishes the devices that are single elements and refuses unsupported types
  // before any list is changed.
  switch (info->type) {
    case DeviceType::parallelPort:
      // The value 1 also marks the port as present. Creating it a second time sets the same value
      // and returns the same identifier.
      if (const uint32_t rc = io.parallel_port.port_type.SetNumber(1)) return Report(m_log, rc);
      Device2ID(out, DeviceType::parallelPort, 0);
      return VM_OK;
    case DeviceType::sound:
      if (const uint32_t rc = preferences.settings.sound.sound_adapter.SetText("true"))
        return Report(m_log, rc);
      Device2ID(out, DeviceType::sound, 0);
      return VM_OK;
    case DeviceType::ideController:
    case DeviceType::scsiController:
    case DeviceType::floppy:
    case DeviceType::networkAdapter:
    case DeviceType::serialPort:
      break;
    default:
      return Report(m_log, VM_E_DEVICE_REFUSED);
  }

  XMLList* list = nullptr;
  switch (info->type) {
    case DeviceType::ideController:
      list = &PciBus().ide_adapter.ide_controller;
      break;
    case DeviceType::scsiController:
      list = &PciBus().scsi_adapter.scsi_controller;
      break;
    case DeviceType::floppy:
      list = &io.floppy;
      break;
    case DeviceType::networkAdapter:
      list = &PciBus().ethernet_adapter.ethernet_controller;
      break;
    // This can only be the serial port: the switch above let five types through and the other four
    // have their own case.
    default:
      list = &io.serial_port;
      break;
  }
  VMC_member* member = nullptr;
  uint32_t id = 0;
  if (const uint32_t rc = AddMember(*list, &member, &id)) return Report(m_log, rc);

  // The member's values, then its count: a failure takes the member out
  // again and leaves no count raised.
  uint32_t rc = VM_OK;
  switch (info->type) {
    case DeviceType::scsiController: {
      auto* scsi = static_cast<VMC_scsi_controller*>(member);
      rc = scsi->adapter_scsi_id.SetNumber(kScsiAdapterId);
      if (!rc) rc = scsi->adapter_shared.SetText("false");
      // The count comes last in each case that has one; since nothing can fail after it, the
      // removal below never has to lower it again.
      if (!rc) rc = Increment(PciBus().scsi_adapter.controller_count);
      break;
    }
    case DeviceType::floppy: {
      auto* floppy = static_cast<VMC_floppy*>(member);
      if (info->imagePath) rc = floppy->pathname.relative.SetText(info->imagePath);
      if (!rc && (info->flags & kAutoDetect)) rc = floppy->auto_detect.SetText("true");
      break;
    }
    case DeviceType::networkAdapter: {
      auto* nic = static_cast<VMC_ethernet_controller*>(member);
      for (const NetworkRow& row : a_VirtualNetworks) {
        // When no row matches, as for a bridged card, the loop ends with the network's id and name
        // unset, and the card is still counted.
        if (row.connection != info->connection) continue;
        rc = nic->virtual_network.id.SetText(row.id);
        if (!rc) rc = nic->virtual_network.name.SetText(row.name);
        break;
      }
      if (!rc) rc = Increment(PciBus().ethernet_adapter.controller_count);
      break;
    }
    case DeviceType::serialPort: {
      auto* port = static_cast<VMC_serial_port*>(member);
      // A file or pipe without an image path matches no branch, and the port is then created with
      // its id alone.
      if (info->portBacking == kPortHost)
        rc = port->port_type.SetNumber(1);
      else if (info->portBacking == kPortFile && info->imagePath)
        rc = port->text_file_path.SetText(info->imagePath);
      else if (info->portBacking == kPortPipe && info->imagePath)
        rc = port->pipe_name.SetText(info->imagePath);
      break;
    }
    default:
      break;
  }
  if (rc) {
    // Takes the half-filled member out of the list; member must not be used after this call.
    list->RemoveByPtr(member);
    return Report(m_log, rc);
  }
  Device2ID(out, info->type, id);
  return VM_OK;
}

uint32_t VmVMCMachine::CreateDrive(const InternalID* parent, const DeviceInfo* info,
                                   InternalID* out) {
  uint32_t driveType = 0;
  // The drive type is settled before any lookup, so a floppy, for example, is refused here even
  // under a valid controller.
  if (info->type == DeviceType::hardDisk)
    driveType = kDriveDisk;
  else if (info->type == DeviceType::cdrom)
    driveType = kDriveCdrom;
  else
    return Report(m_log, VM_E_DEVICE_REFUSED);
  VMC_member* controller = Controller(parent);
  // Null covers both a parent that is not a controller and a controller id that is not in its
  // list.
  if (!controller) return Report(m_log, VM_E_DEVICE_REFUSED);
  DeviceType parentType{};
  uint32_t controllerId = 0;
  ID2Device(parent, &parentType, &controllerId);
  // Controller() returned a member, so the parent is IDE or SCSI, and the cast in the second
  // branch is sure to be SCSI.
  VMC_location_list& locations = parentType == DeviceType::ideController
                                     ? static_cast<VMC_ide_controller*>(controller)->location
                                     : static_cast<VMC_scsi_controller*>(controller)->location;
  VMC_member* member = nullptr;
  uint32_t id = 0;
  if (const uint32_t rc = AddMember(locations, &member, &id)) return Report(m_log, rc);
  auto* location = static_cast<VMC_location*>(member);
  uint32_t rc = location->drive_type.SetNumber(driveType);
  // A drive may be created without an image, such as an empty CD-ROM; its pathname then stays
  // unset.
  if (!rc && info->imagePath) rc = location->pathname.relative.SetText(info->imagePath);
  if (rc) {
    locations.RemoveByPtr(member);
    return Report(m_log, rc);
  }
  // The location's id, not its position, goes into the identifier: id 2 on controller 0 gives
  // 0x00020000, the number GetDeviceInternal reports for it later.
  Device2ID(out, info->type, DriveNumber(controllerId, id));
  return VM_OK;
}

}  // namespace VM
