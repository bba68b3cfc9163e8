// SPDX-License-Identifier: GPL-2.0-or-later
// Action log entries of the virtual-drive actions (connect or create,
// disconnect, connect several, delete, copy, convert, merge, make
// bootable), of the virtual machine configuration, and of the adaptation
// of Windows to new physical (355) or virtual hardware (356). Every field
// is read inside the block: a list or a table that reaches past it stops
// at its end and the entry says the block was cut.
#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/api/actblocks_adjustos.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/base/logfile.h"
#include "engine/p2vdb/p2vtables.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "prim/guid.h"

namespace actlog {

namespace {

// The description of an image: its format, attributes and, for VMDK
// images, the adapter.
namespace vdesc {
constexpr uint32_t kVendor = 0, kAttributes = 4, kGuid = 8, kAdapter = 32, kSubtype = 36;
constexpr uint32_t kPreallocated = 0x1, kSplit = 0x2, kReadOnly = 0x4, kEsx = 0x8,
                   kStreamOptimized = 0x10, kVistaBackup = 0x20, kVirtualPc = 0x40,
                   kVirtualServer = 0x80, kHyperV = 0x100;
}  // namespace vdesc

const char* VendorLine(uint32_t vendor) {
  static const char* const kNames[] = {"- PARTIAL", "- FLAT", "- VMDK", "- VHD",
                                       "- HDD",     "- VDI",  "- QVHD", "- VHDX"};
  return vendor >= 1 && vendor <= 8 ? kNames[vendor - 1] : "- unknown";
}

const char* AdapterLine(uint32_t adapter, uint32_t subtype) {
  switch (adapter) {
    case VDDEV_IDE:
      return subtype == 1   ? "- IDE PIIX3"
             : subtype == 2 ? "- IDE PIIX4"
             : subtype == 4 ? "- IDE IC6"
                            : "- IDE";
    case VDDEV_SCSI:
      return subtype == 1   ? "- SCSI BUSLOGIC"
             : subtype == 2 ? "- SCSI LSILOGIC"
             : subtype == 4 ? "- SCSI LSILOGICSAS"
                            : "- SCSI";
    case VDDEV_SATA:
      return "- SATA";
    default:
      return "- unknown";
  }
}

}  // namespace

bool Entry::DriveLocation(const char* title, uint64_t at) {
  if (!block.Has(at, sizeof(_VIRTUAL_DRIVE_LOCATOR))) {
    block.U8(at + sizeof(_VIRTUAL_DRIVE_LOCATOR));  // marks the block cut
    return false;
  }
  if (title) Title(title);
  _VIRTUAL_DRIVE_LOCATOR locator = block.Get<_VIRTUAL_DRIVE_LOCATOR>(at);
  log->PutVirtualDriveLoc(man, &locator);
  return true;
}

void Entry::DriveDescription(uint64_t at) {
  using namespace vdesc;
  const uint32_t vendor = block.U32(at + kVendor);
  const uint32_t attributes = block.U32(at + kAttributes);
  Num("Vendor", vendor);
  log->PutGuid("Guid", block.Get<_GUID>(at + kGuid));
  Title(VendorLine(vendor));
  Num("Attributes", attributes);
  auto line = [this, attributes](uint32_t bit, const char* text) {
    if (attributes & bit) Title(text);
  };
  if (vendor == VDC_VMDK) {
    line(kEsx, "- ESX server image (preallocated)");
    line(kStreamOptimized, "- stream-optimized VMDK image");
    line(kSplit, "- splitted");
  }
  if (vendor == VDC_VHD || vendor == VDC_VHDX) {
    line(kVirtualPc, "- Microsoft Virtual PC image");
    if (attributes & kVirtualServer)
      Title("- Microsoft Virtual Server image");
    else if (attributes & kVistaBackup)
      Title("- Windows Vista backup image");
    else if (attributes & kHyperV)
      Title("- Microsoft Hyper-V image");
  }
  if (!(vendor == VDC_VMDK && (attributes & kEsx))) line(kPreallocated, "- preallocated");
  line(kReadOnly, "- read only");
  if (vendor != VDC_VMDK) return;
  const uint32_t adapter = block.U32(at + kAdapter), subtype = block.U32(at + kSubtype);
  Num("Adapter", adapter);
  Num("Subtype", subtype);
  if (adapter != 0) Title(AdapterLine(adapter, subtype));
}

namespace {

using R = _ADJUST_OS_INFO;

// "[Target]" and the object's lines; false when there is no object.
bool Target(Entry& e) {
  if (CPartition* part = e.PartPlain(offsetof(R, object), offsetof(R, objectId))) {
    e.Title("[Target]");
    e.PartLines(part);
    return true;
  }
  if (CDisk* disk = e.DiskPlain(offsetof(R, object), offsetof(R, objectId))) {
    e.Title("[Target]");
    e.DiskLines(disk);
    return true;
  }
  return false;
}

JRV_STATUS AdjustToPhysical(Entry& e) {
  if (!Target(e)) return JRV_OK;
  const uint32_t at = offsetof(R, customDrivers);
  if (e.block.U8(offsetof(R, customDriversGiven)) == 0 || e.block.U8(at) == 0) return JRV_OK;
  e.Blank();
  e.Title("[Devices]");
  const std::string list = e.block.Masks(at, e.block.Length() > at ? e.block.Length() - at : 0);
  bool first = true;
  for (size_t p = 0; p < list.size() && list[p] != 0;) {
    const std::string id = list.c_str() + p;
    p += id.size() + 1;
    const std::string path = p < list.size() ? list.c_str() + p : "";
    if (path.empty()) break;
    p += path.size() + 1;
    if (!first) e.Blank();
    first = false;
    e.Text("DevID", id);
    e.Text("Path ", path);
  }
  return JRV_OK;
}

JRV_STATUS AdjustToVirtual(Entry& e) {
  if (!Target(e)) return JRV_OK;
  const uint32_t target = e.block.U32(offsetof(R, target));
  e.Blank();
  e.Title("[Parameters]");
  e.Text("Format", P2V_GetLogTxt(P2vLogTxtKind::target, target, 0));
  e.Num("Code", target);
  return JRV_OK;
}

// 350: what is opened or created, where, and, on the real disks, what the
// image is; a step that creates an image knows its description only when
// it has no parent to take it from.
JRV_STATUS ConnectVirtualDrive(Entry& e) {
  using R = _VIRTUAL_DRIVE_INFO;
  // The disk the connected drive became, behind the file location.
  constexpr uint32_t kDiskAt = offsetof(R, path) + 4 + sizeof(_STUB_FILE_INFO);
  static_assert(kDiskAt + 8 == sizeof(R));
  constexpr uint32_t kTotalSizeAt = offsetof(R, size) + 16, kLimitAt = offsetof(R, size) + 8;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  const uint32_t action = e.block.U32(offsetof(R, operation));
  e.Text("Action type", action == VDOP_CONNECT  ? "Open"
                        : action == VDOP_CREATE ? "Create"
                                                : "unknown");
  e.Blank();
  e.DriveLocation("Drive location:", offsetof(R, path));
  if (e.block.U64(kDiskAt) != 0)
    if (CDisk* disk = e.DiskPlain(kDiskAt, kDiskAt)) e.Num("Disk number", disk->GetDiskNumber());
  const bool hasParent = e.block.U32(offsetof(R, base)) != VDL_NONE;
  if (action == VDOP_CREATE && hasParent) {
    e.Blank();
    e.DriveLocation("Parent drive location:", offsetof(R, base));
  }
  if (!e.isVirtual || (action == VDOP_CREATE && !hasParent)) {
    e.Blank();
    e.Title("Drive info:");
    e.DriveDescription(offsetof(R, containerKind));
    e.Num64("Size", e.block.U64(offsetof(R, size)));
  }
  if (!e.isVirtual && e.block.U32(offsetof(R, path)) == VDL_FILE) {
    e.Blank();
    e.Title("Drive file(s):");
    e.Num64("Total size", e.block.U64(kTotalSizeAt));
    e.Num64("Size limit", e.block.U64(kLimitAt));
  }
  return JRV_OK;
}

// 351: the drive by its location, or the disk it is.
JRV_STATUS DisconnectVirtualDrive(Entry& e) {
  using R = _VIRTUAL_DRIVE_REMOVE_INFO;
  if (e.block.Length() != sizeof(R)) return kShortBlock;
  if (e.block.U32(offsetof(R, locator)) != VDL_NONE) {
    e.DriveLocation("Drive location:", offsetof(R, locator));
  } else if (CDisk* disk = e.DiskPlain(offsetof(R, diskHandle), offsetof(R, diskId))) {
    e.DiskLines(disk);
  }
  return JRV_OK;
}

// 352: every location the count names that the block holds.
JRV_STATUS ConnectVirtualDrives(Entry& e) {
  using R = _VIRTUAL_DRIVES_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  const uint32_t count = e.block.U32(offsetof(R, count));
  e.Num("Flags", e.block.U32(offsetof(R, flags)));
  e.Num("Disks number", count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = kVirtualDrivesHead + i * sizeof(_VIRTUAL_DRIVE_LOCATOR);
    if (!e.block.Has(at, sizeof(_VIRTUAL_DRIVE_LOCATOR))) {
      e.block.U8(at + sizeof(_VIRTUAL_DRIVE_LOCATOR));  // the count outruns the block
      break;
    }
    if (e.block.U32(at) == VDL_NONE) continue;
    e.Blank();
    e.DriveLocation("Drive location:", at);
  }
  return JRV_OK;
}

JRV_STATUS DeleteVirtualDrive(Entry& e) {
  using R = _VIRTUAL_DRIVE_DELETE_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  e.DriveLocation("Drive location:", offsetof(R, locator));
  if (e.block.U8(offsetof(R, flat)) != 0) e.Title("Delete as flat");
  return JRV_OK;
}

JRV_STATUS CopyVirtualDrive(Entry& e) {
  using R = _VIRTUAL_DRIVE_COPY_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  e.DriveLocation("Source drive location:", offsetof(R, source));
  e.Blank();
  e.DriveLocation("Target drive location:", offsetof(R, target));
  e.Num("Flags", e.block.U32(offsetof(R, flags)));
  return JRV_OK;
}

JRV_STATUS MergeVirtualDrive(Entry& e) {
  using R = _VIRTUAL_DRIVE_MERGE_INFO;
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  e.DriveLocation("Drive location:", offsetof(R, locator));
  e.Num("Flags", e.block.U32(offsetof(R, flags)));
  e.Num("Level", e.block.U32(offsetof(R, level)));
  return JRV_OK;
}

JRV_STATUS MakeVirtualDriveBootable(Entry& e) {
  using R = _VIRTUAL_DRIVE_BOOTFIX_INFO;
  constexpr uint32_t kIndexPathAt = offsetof(R, index) + offsetof(_STUB_FILE_INFO, path);
  if (e.block.Length() < sizeof(R)) return kShortBlock;
  e.DriveLocation("Drive location:", offsetof(R, locator));
  if (e.block.U8(kIndexPathAt) == 0) return JRV_OK;
  e.Blank();
  e.Title("[Source index]");
  e.FileLocation(offsetof(R, index));
  return JRV_OK;
}

// 358: the configuration's target and folder, then the machine: its name,
// system, boot mode and devices. The machine description lies where the
// block says; its tables lie where the description says, all inside the
// block or not read.
namespace vmcfg {
using R = _VIRTUAL_MACHINE_CREATE_CONFIG;
using M = _VIRTUAL_MACHINE_DESCRIPTION;
using D = _VIRTUAL_MACHINE_DEVICE;
constexpr uint32_t kMinimum = 186;
constexpr uint32_t kApplicationAt = 4, kVersionAt = 8, kFormatAt = 12;
constexpr uint32_t kFolderAt = offsetof(R, folder);
constexpr uint32_t kFolderPathAt = kFolderAt + offsetof(_STUB_FILE_INFO, path);
static_assert(kFolderPathAt == 185);
constexpr uint32_t kFolderPathSize = sizeof(_STUB_FILE_INFO::path);

const char* DiskVendor(uint32_t kind) {
  switch (kind) {
    case 1:
      return "PARTIAL";
    case VDC_FLAT:
      return "FLAT";
    case VDC_VMDK:
      return "VMDK";
    case VDC_VHD:
      return "VHD";
    case VDC_HDD:
      return "HDD";
    case VDC_VDI:
      return "VDI";
    case VDC_VHDX:
      return "VHDX";
    default:
      return "Invalid";
  }
}

// The string of the table at `table` with the index: entries of a u32
// length and that many bytes. Empty when the table ends first.
std::string TableString(const EntryBlock& b, uint64_t table, uint32_t index) {
  uint64_t at = table;
  // Each entry takes at least its length word: the walk ends at the
  // block's end, whatever the index.
  for (uint32_t i = 0; i < index && b.Has(at, 4); ++i) at += 4 + uint64_t{b.U32(at)};
  const uint32_t size = b.U32(at);  // outside the block: the block is marked cut
  return b.Has(at, 4) ? b.Text(at + 4, size) : std::string();
}

void Device(Entry& e, uint32_t index, uint64_t at, uint64_t strings, bool guids) {
  const uint32_t type = e.block.U32(at + offsetof(D, type));
  const uint32_t subtype = e.block.U32(at + offsetof(D, subtype));
  const uint32_t value = e.block.U32(at + offsetof(D, value));
  char title[32];
  std::snprintf(title, sizeof title, "Device %02u", index);
  e.Blank();
  e.Title(title);
  e.Text("Type", P2V_GetLogTxt(P2vLogTxtKind::deviceType, type, 0));
  e.Text("Subtype", P2V_GetLogTxt(P2vLogTxtKind::deviceSubtype, type, subtype));
  if (type == VDDEV_PROCESSOR) e.Num("Number", value);
  if (type == VDDEV_MEMORY) e.Num("Size", value);
  if (type == VDDEV_HARDDISK) {
    e.Text("Vendor", DiskVendor(value));
    e.Num64("Capacity", e.block.U64(at + offsetof(D, capacity)));
    if (guids) e.log->PutGuid("Guid", e.block.Get<_GUID>(at + offsetof(D, guid)));
    e.Text("File", TableString(e.block, strings, e.block.U32(at + offsetof(D, fileIndex))));
  }
  const uint32_t parent = e.block.U32(at + offsetof(D, parent));
  if (parent != kVdNone32) e.Num("Parent index", parent);
}

JRV_STATUS Write(Entry& e) {
  if (e.block.Length() < kMinimum) return kShortBlock;
  const uint32_t application = e.block.U32(kApplicationAt), version = e.block.U32(kVersionAt);
  e.Text("Target", P2V_GetLogTxt(P2vLogTxtKind::targetVersion, application, version));
  e.Num("Application code", application);
  e.Num("Version code", version);
  e.Text("Format", P2V_GetLogTxt(P2vLogTxtKind::format, e.block.U32(kFormatAt), 0));
  const bool onPartition = e.block.U8(kFolderAt) != 0;
  e.Flag("OMVL partition", onPartition);
  if (onPartition) {
    constexpr uint32_t kPartAt = kFolderAt + offsetof(_STUB_FILE_INFO, partHandle);
    constexpr uint32_t kPartIdAt = kFolderAt + offsetof(_STUB_FILE_INFO, partId);
    if (CPartition* part = e.PartPlain(kPartAt, kPartIdAt))
      e.PartBlock(part, false);
    else
      e.Title("Unable retrieve partition information");
  }
  e.TextAt("File path", kFolderPathAt, kFolderPathSize);

  e.Title("Virtual machine");
  const uint64_t m = e.block.U32(offsetof(R, descriptionOffset));
  const uint64_t base = m + sizeof(M);
  const uint32_t nameAt = e.block.U32(m + offsetof(M, nameOffset));
  e.Text("Name", nameAt == kVdNone32 ? std::string("<none>")
                                     : e.block.Text(base + nameAt, e.block.Length()));
  e.Text("Operating system",
         P2V_GetLogTxt(P2vLogTxtKind::os, e.block.U32(m + offsetof(M, osCode)), 0));
  const uint32_t boot = e.block.U32(m + offsetof(M, bootFlags));
  if (boot & 0x1)
    e.Text("Boot mode", "Efi");
  else if (boot & 0x2)
    e.Text("Boot mode", "Bios");
  const uint32_t count = e.block.U32(m + offsetof(M, deviceCount));
  const uint64_t devices = base + e.block.U32(m + offsetof(M, devicesOffset));
  const uint64_t strings = base + e.block.U32(m + offsetof(M, namesOffset));
  const bool guids = (e.block.U32(offsetof(R, options)) & VMCFG_NAME_GUIDS) != 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = devices + uint64_t{i} * sizeof(D);
    if (!e.block.Has(at, sizeof(D))) {
      e.block.U8(at + sizeof(D));  // the count outruns the block
      break;
    }
    Device(e, i, at, strings, guids);
  }
  return JRV_OK;
}
}  // namespace vmcfg

constexpr CodeRow kP2vRows[] = {
    {ActCode::connectVirtualDrive, ConnectVirtualDrive},
    {ActCode::disconnectVirtualDrive, DisconnectVirtualDrive},
    {ActCode::connectVirtualDrives, ConnectVirtualDrives},
    {ActCode::deleteVirtualDrive, DeleteVirtualDrive},
    {ActCode::adjustOStoPhysicalHardware, AdjustToPhysical},
    {ActCode::adjustOStoVirtualHardware, AdjustToVirtual},
    {ActCode::createVirtualMachineConfig, vmcfg::Write},
    {ActCode::copyVirtualDrive, CopyVirtualDrive},
    {ActCode::convertVirtualDrive, WriteNothing},
    {ActCode::mergeVirtualDrive, MergeVirtualDrive},
    {ActCode::makeVirtualDriveBootable, MakeVirtualDriveBootable},
};

}  // namespace

CodeWriter FindP2vCode(int32_t code) { return FindInRows(kP2vRows, code); }

}  // namespace actlog
