// SPDX-License-Identifier: GPL-2.0-or-later
// The queries about one version of one hypervisor: what it offers to a
// Windows version, one device type, how a disk template is created, how a
// machine is adjusted, and where a new machine's disk file goes.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/api/p2vvalues.h"
#include "engine/base/handles.h"
#include "engine/base/partbase.h"
#include "engine/p2vdb/p2vdbimpl.h"
#include "engine/p2vdb/p2vtables.h"
#include "engine/p2vdb/virtualdisklocation.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"

namespace {

// Passed to the file object's open as the existence probe always did; the
// host's file object ignores it.
constexpr uint32_t kProbeOpenFlags = 0x10;

// Compares whole values, not bits, so it expects a single device type. A mask that joins two
// controller types is not a controller here.
bool IsDiskController(uint32_t type) {
  return type == VIRTUAL_MACHINE_DEVICE_IDE || type == VIRTUAL_MACHINE_DEVICE_SCSI ||
         type == VIRTUAL_MACHINE_DEVICE_SATA;
}

// The target's record and its position in the file.
const HypervisorInfo_xml_t* FindHypervisor(const P2vParameters_xml_t& p, uint32_t target,
                                           uint32_t* position) {
  // The position counts records in file order, and GetTargetVersionInfo packs it into the id of a
  // version's name. When the target is not listed, *position keeps the value the caller gave it.
  uint32_t at = 0;
  for (auto it = p.Hypervisors.begin(); it.isValid(); it++, ++at) {
    if (it->HypervisorId != target) continue;
    if (position) *position = at;
    return it.get();
  }
  return nullptr;
}

// The OS entry with the greatest OsId, the earliest of equal ones.
const OsDevices_xml_t* GreatestOs(const PtrsList<OsDevices_xml_t>& oses) {
  // The comparison is strict, so a later entry with an equal OsId does not replace an earlier one.
  // An empty list gives null, which the caller must handle.
  const OsDevices_xml_t* best = nullptr;
  for (auto it = oses.begin(); it.isValid(); it++)
    if (!best || it->OsId > best->OsId) best = it.get();
  return best;
}

// A zero-terminated text of the block at `offset`, after the record and
// ended inside the block; null otherwise.
const char* TextInBlock(const void* block, uint32_t length, uint32_t offset, size_t recordSize) {
  // Testing offset against length first keeps the subtraction below from wrapping. With a length
  // of 100 and an offset of 90, only the last 10 bytes are searched for the zero, so a text that
  // runs to the block's end without one is refused.
  if (offset < recordSize || offset >= length) return nullptr;
  const char* text = static_cast<const char*>(block) + offset;
  return std::memchr(text, 0, length - offset) ? text : nullptr;
}

struct ProbeFileDeleter {
  void operator()(CNAFile* file) const { delete file; }
};

}  // namespace

// Looks up target, then version, then OS, and fills the reply from that one OS entry and its
// version. Each check that returns an error comes before the first write, so a failed call leaves
// the block as the caller passed it.
uint32_t TwlP2VImplOverXml::GetTargetVersionInfo(_VIRTUAL_MACHINE_TARGET_VERSION_INFO* r) {
  if (r == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetTargetVersionInfo failed. Code = %x.",
                     JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const uint32_t target = r->target, version = r->version, os = r->os;
  P2vDbTraceLine("TwlP2VImplOverXml::GetTargetVersionInfo. Params: target=%x, version=%x, os=%x",
                 target, version, os);
  // The records stay owned by m_loader and are only borrowed here. The pointers taken from them
  // below hold only while the loader keeps the tree, so none of them may be stored in the object
  // or the reply.
  P2vParameters_xml_t* p = nullptr;
  const uint32_t status = m_loader.GetP2vParameters_xml(&p);
  if (status != JRV_OK) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetTargetVersionInfo failed. Can't extract p2v DB from XML. Code = %x.",
        status);
    return status;
  }
  uint32_t hypervisorAt = 0;
  const HypervisorInfo_xml_t* h = FindHypervisor(*p, target, &hypervisorAt);
  if (h == nullptr) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetTargetVersionInfo failed. Target ID=%x, Version=%x, OS ID=%x. Code = "
        "%x.",
        target, version, os, JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  // The version is a position in the hypervisor's Versions list, counted in file order, not a
  // product version number. Reordering the list in the file changes what a caller's number means.
  const HypervisorVersionInfo_xml_t* v = VersionAt(*h, version);
  if (v == nullptr) {
    P2VDB_QUERY_LINE(
        "Warning in p2v DB. GetTargetVersionInfo, there are not information about hypervisor "
        "versions. Target ID=%x, Version=%x, OS ID=%x.",
        target, version, os);
    // A known hypervisor without this version is an answer, not an error: the name is the empty
    // text, the numbers are zero and the call succeeds. Callers must therefore not read success as
    // proof that the version exists.
    r->versionName = kP2vTextEmpty;
    r->minMemory = r->maxMemory = r->maxProcessors = r->machineFlags = r->configFormats = 0;
    r->recommendedConfigFormat = r->deviceTypes = r->defaultDeviceTypes = 0;
    r->bootDiskController = r->networkTypes = r->recommendedNetworkType = 0;
    r->diskTemplate1 = r->diskTemplate2 = 0;
    return JRV_OK;
  }
  const OsDevices_xml_t* entry = FindIf(v->OSes, SameOsDevicesPred{os});
  if (entry == nullptr) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetTargetVersionInfo failed, Current version of hypervisor does not "
        "support specified OS (hypervisor ID == %x, version ID == %x). Code = %x.",
        target, version, JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  // A missing memory or processor record only writes a warning. The limits taken from it are then
  // reported as 0 and the query goes on.
  const VmDeviceType_xml_t* memory =
      FindIf(entry->Devices, SameDeviceTypePred{VIRTUAL_MACHINE_DEVICE_MEMORY});
  if (memory == nullptr)
    P2VDB_QUERY_LINE(
        "Warning in p2v DB. Os doesn't have compatible RAM device (hypervisor ID == %x, version "
        "ID == %x, OS id ==%x).",
        target, version, os);
  const VmDeviceType_xml_t* processor =
      FindIf(entry->Devices, SameDeviceTypePred{VIRTUAL_MACHINE_DEVICE_PROCESSOR});
  if (processor == nullptr)
    P2VDB_QUERY_LINE(
        "Warning in p2v DB. Os doesn't have compatible processor device (hypervisor ID == %x, "
        "version ID == %x, OS id ==%x).",
        target, version, os);
  // The target must be in the engine's own table as well as in the file. This test stands before
  // the writes below so that a refusal leaves the reply unchanged.
  if (!SearchItem_P2VTargets(target, nullptr)) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetTargetVersionInfo failed. Target ID=%x, Version=%x, OS ID=%x. Code = "
        "%x.",
        target, version, os, JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  // The text id carries the kind, the hypervisor's position from bit 12 up and the version's
  // position in the low 12 bits. Position 2 with version 3 gives 0x2003 below the kind. Versions
  // up to 4095 fit, which matches the limit of 4096 items in a list; raising that limit would make
  // the two parts overlap.
  r->versionName = kP2vTextVersionName | (hypervisorAt << 12) | version;
  r->minMemory = memory ? memory->MimimalQuantity : 0;
  r->maxMemory = memory ? memory->MaximalQuantity : 0;
  r->maxProcessors = processor ? processor->MaximalQuantity : 0;
  r->machineFlags = v->VirtualMachineFlags;
  r->configFormats = v->VmConfigFormats;
  r->recommendedConfigFormat = v->RecomendedVmConfigFormat;
  r->networkTypes = v->NetworkTypes;
  r->recommendedNetworkType = v->RecomendedNetworkType;
  r->diskTemplate1 = v->DiskTemplate1;
  r->diskTemplate2 = v->DiskTemplate2;

  // The boot disk controller: the last default controller, else the last
  // controller, else none.
  uint32_t types = 0, defaults = 0, controller = 0;
  // Once a default controller has been seen, controllers that are not default can no longer
  // replace it, while a later default one still can. For IDE (default), SCSI (not default), SATA
  // (default) the result moves from IDE, stays, then ends as SATA. With no defaults among them,
  // SATA wins as the last one.
  bool defaultControllerSeen = false;
  for (auto it = entry->Devices.begin(); it.isValid(); it++) {
    types |= it->Type;
    if (it->Default) defaults |= it->Type;
    // The type masks above take in every device of the entry; only disk controllers go on to the
    // choice of a boot controller.
    if (!IsDiskController(it->Type)) continue;
    if (it->Default) {
      controller = it->Type;
      defaultControllerSeen = true;
    } else if (!defaultControllerSeen) {
      controller = it->Type;
    }
  }
  r->deviceTypes = types;
  r->defaultDeviceTypes = defaults;
  r->bootDiskController = controller;
  return JRV_OK;
}

// Describes one device type as a version offers it to an OS. An unlisted OS does not end the
// query: the entry with the greatest OsId answers in its place. The configuration format is only
// written to the log and does not change the result.
uint32_t TwlP2VImplOverXml::GetDeviceInfo(_VIRTUAL_MACHINE_DEVICE_INFO* r) {
  if (r == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetDeviceInfo failed. Code = %x.", JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const uint32_t target = r->target, version = r->version, format = r->configFormat,
                 device = r->deviceType, os = r->os;
  P2vDbTraceLine(
      "TwlP2VImplOverXml::GetDeviceInfo. Params: target=%x, version=%x, format=%x, device=%x, "
      "os=%x.",
      target, version, format, device, os);
  // The reply is cleared before anything can fail, so an error or an unlisted device leaves zeros
  // and not the caller's old values.
  r->displayName = kP2vTextEmpty;
  r->subtypes = r->defaultSubtype = r->maximalSlots = r->slots = 0;
  r->minimalQuantity = r->maximalQuantity = 0;
  uint32_t row = 0;
  // The name comes from the engine's table and is set before the file is read, so the caller gets
  // it even when the database cannot be loaded. A device the table does not know keeps the empty
  // text.
  if (SearchItem_P2VDevices(device, &row))
    r->displayName = MessageTextId(g_P2VDevices[row].message);

  P2vParameters_xml_t* p = nullptr;
  const uint32_t status = m_loader.GetP2vParameters_xml(&p);
  if (status != JRV_OK) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetDeviceInfo failed. Can't extract p2v DB from XML. Code = %x.", status);
    return status;
  }
  // An unknown target and an unknown version end in the same error here, while
  // GetTargetVersionInfo accepts an unknown version.
  const HypervisorInfo_xml_t* h = FindHypervisor(*p, target, nullptr);
  const HypervisorVersionInfo_xml_t* v = h ? VersionAt(*h, version) : nullptr;
  if (v == nullptr) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetDeviceInfo failed. Target ID=%x, Version=%x, Format id=%x, Device "
        "id=%x OS ID=%x. Code = %x.",
        target, version, format, device, os, JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const OsDevices_xml_t* entry = FindIf(v->OSes, SameOsDevicesPred{os});
  if (entry == nullptr) {
    P2VDB_QUERY_LINE(
        "Warning in p2v DB. Current version of hypervisor does not supported specified "
        "OS(hypervisor ID == %x, version ID == %x, OS id ==%x).",
        target, version, os);
    // With entries for OsId 1, 4 and 2 and a query for 8, entry 4 is used. Only a version that
    // lists no OS at all fails.
    entry = GreatestOs(v->OSes);
    if (entry == nullptr) {
      P2VDB_QUERY_LINE(
          "Error in p2v DB. GetTargetVersionInfo failed, there are not supported OSes for current "
          "version of hypervisor (hypervisor ID == %x, version ID == %x). Code = %x.",
          target, version, JRV_E_BAD_PARAMETER);
      return JRV_E_BAD_PARAMETER;
    }
  }
  const VmDeviceType_xml_t* d = FindIf(entry->Devices, SameDeviceTypePred{device});
  // A device the OS entry does not list is a success with zero slots, quantities and subtypes, so
  // callers tell it from an offered one by the values, not by the return code.
  if (d == nullptr) return JRV_OK;
  r->slots = d->Slots;
  r->maximalSlots = d->MaximalSlots;
  r->minimalQuantity = d->MimimalQuantity;
  r->maximalQuantity = d->MaximalQuantity;
  uint32_t subtypes = 0, defaultSubtype = 0;
  bool marked = false;
  for (auto it = d->DeviceSubtypes.begin(); it.isValid(); it++) {
    // The mask takes in each listed subtype, whatever its Supported flag says; GetVmAdjustInfo is
    // where that flag counts.
    subtypes |= it->Subtype;
    if (it->Default) {
      defaultSubtype = it->Subtype;
      marked = true;
    }
  }
  // The last subtype marked as default wins, and with none marked the first in the file is taken.
  // For subtypes 1, 2 and 4 with 2 and 4 marked, the mask is 7 and the default 4; with no marks
  // the default is 1. The isEmpty test keeps begin() from being read on an empty list, where the
  // default stays 0.
  if (!marked && !d->DeviceSubtypes.isEmpty()) defaultSubtype = d->DeviceSubtypes.begin()->Subtype;
  r->subtypes = subtypes;
  r->defaultSubtype = defaultSubtype;
  return JRV_OK;
}

// Finds a disk template by its id and copies its creation values to the reply. It needs neither a
// hypervisor nor a version: the id is one that GetTargetVersionInfo reports as diskTemplate1 or
// diskTemplate2.
uint32_t TwlP2VImplOverXml::GetVirtualDriveCreateParams(_VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS* r) {
  if (r == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetVirtualDriveCreateParams failed. Code = %x.",
                     JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const uint32_t code = r->diskTemplate;
  P2vDbTraceLine("TwlP2VImplOverXml::GetVirtualDriveCreateParams. Params: code=%x.", code);
  // Only the options and attributes are cleared ahead of the lookup. After an error the vendor,
  // size and intermediary fields still hold what the caller left in them.
  r->wizardOptions = 0;
  r->attributes = 0;
  P2vParameters_xml_t* p = nullptr;
  const uint32_t status = m_loader.GetP2vParameters_xml(&p);
  if (status != JRV_OK) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetVirtualDriveCreateParams failed. Can't extract p2v DB from XML. Drive "
        "code=%x, Code = %x.",
        code, status);
    return status;
  }
  const VirtualDiskTemplate_xml_t* t = FindIf(p->VirtualDisksTemplates, SameVdTemplatePred{code});
  if (t == nullptr) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetVirtualDriveCreateParams failed. Drive code=%x, Code = %x.", code,
        JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  r->vendor = t->VendorId;
  r->minimalSize = t->MinimalSize;
  r->maximalSize = t->MaximalSize;
  r->wizardOptions = t->WizzardOptions;
  r->attributes = t->Attributes;
  r->intermediaryVendor = t->IntermediaryVendorId;
  r->intermediaryAttributes = t->IntermediaryAttributes;
  return JRV_OK;
}

// Checks each device of the caller's machine description against what the version offers to its
// OS, and collects the device types, a subtype for each slot and whether a disk controller needs a
// driver. The first device that does not pass ends the query with an error.
uint32_t TwlP2VImplOverXml::GetVmAdjustInfo(_VIRTUAL_MACHINE_VM_ADJUST_INFO* r, uint32_t length) {
  if (r == nullptr || length < sizeof(*r)) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetVmAdjustInfo failed. Code = %x.", JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  // The description and every device must lie inside the caller's block:
  // its offsets are the caller's and are not trusted.
  const auto* base = reinterpret_cast<const uint8_t*>(r);
  // The offset is widened to 64 bits so that the sum below cannot wrap: an offset of 0xFFFFFFFF
  // gives a large number that fails the test, where 32-bit arithmetic could give a small one that
  // passes.
  const uint64_t at = r->descriptionOffset;
  if (at + sizeof(_VIRTUAL_MACHINE) > length) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetVmAdjustInfo failed. Code = %x.", JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const auto* vm = reinterpret_cast<const _VIRTUAL_MACHINE*>(base + at);
  const uint32_t count = vm->deviceCount;
  // deviceOffset counts from the end of the _VIRTUAL_MACHINE record, not from the start of the
  // block. The count is multiplied in 64 bits below for the same reason as the offset, and an
  // array that ends exactly at the block's end is accepted.
  const uint64_t first = at + sizeof(_VIRTUAL_MACHINE) + uint64_t{vm->deviceOffset};
  if (first + uint64_t{count} * sizeof(_VIRTUAL_MACHINE_DEVICE) > length) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetVmAdjustInfo failed. Code = %x.", JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const auto* devices = reinterpret_cast<const _VIRTUAL_MACHINE_DEVICE*>(base + first);
  const uint32_t target = r->target, version = r->version, os = vm->os;

  P2vDbTraceLine("TwlP2VImplOverXml::GetVmAdjustInfo. Params: target=%x, version=%x, format=%x.",
                 target, version, uint32_t{r->configFormat});
  P2vDbTraceLine("TwlP2VImplOverXml::GetVmAdjustInfo.     Vm parameters: os=%x. ndevices=%x.", os,
                 count);
  // This loop reads every device, so it must stay after the bounds check of the array.
  for (uint32_t i = 0; i < count; ++i)
    P2vDbTraceLine(
        "TwlP2VImplOverXml::GetVmAdjustInfo.         Device id=%x, type=%x, subtype=%x, "
        "parent=%x.",
        i, uint32_t{devices[i].type}, uint32_t{devices[i].subtype}, uint32_t{devices[i].parent});
  // Cleared here because the loop below adds to these fields. A device refused halfway leaves the
  // values of the devices before it, so the reply has a meaning only when the call returns 0.
  r->deviceTypes = 0;
  for (le::U32& s : r->subtypeBySlot) s = 0;
  r->controllerNeedsDriver = 0;

  P2vParameters_xml_t* p = nullptr;
  const uint32_t status = m_loader.GetP2vParameters_xml(&p);
  if (status != JRV_OK) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetVmAdjustInfo failed. Can't extract p2v DB from XML. Code = %x.",
        status);
    return status;
  }
  const HypervisorInfo_xml_t* h = FindHypervisor(*p, target, nullptr);
  if (h == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetVmAdjustInfo failed. Target id=%x, Code = %x.", target,
                     JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const HypervisorVersionInfo_xml_t* v = VersionAt(*h, version);
  if (v == nullptr) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. Unsupported version of hypervisor (hypervisor ID == %x, version ID == "
        "%x).",
        target, version);
    return JRV_E_BAD_PARAMETER;
  }
  // The OS must be listed exactly; unlike GetDeviceInfo, this query has no fallback to the
  // greatest OsId.
  const OsDevices_xml_t* entry = FindIf(v->OSes, SameOsDevicesPred{os});
  if (entry == nullptr) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. Current version of hypervisor does not supported specified "
        "OS(hypervisor ID == %x, version ID == %x, OS id ==%x).",
        target, version, os);
    return JRV_E_BAD_PARAMETER;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = devices[i].type, subtype = devices[i].subtype;
    uint32_t row = 0;
    // The device table turns a type into the slot that indexes subtypeBySlot, so a type without a
    // row cannot be placed.
    if (!SearchItem_P2VDevices(type, &row)) {
      P2VDB_QUERY_LINE("Error in p2v DB. GetVmAdjustInfo: unknown device ID=%x. Code = %x.", type,
                       JRV_E_BAD_PARAMETER);
      return JRV_E_BAD_PARAMETER;
    }
    const uint32_t slot = g_P2VDevices[row].slot;
    // Guards the writes to subtypeBySlot below, which use the slot as an index.
    if (slot >= kP2vSlotCount) {
      P2VDB_QUERY_LINE(
          "Error in p2v DB. GetVmAdjustInfo: invalid slot ID for device ID=%x. Code = %x.", type,
          JRV_E_BAD_PARAMETER);
      return JRV_E_BAD_PARAMETER;
    }
    const VmDeviceType_xml_t* offered = FindIf(entry->Devices, SameDeviceTypePred{type});
    if (offered == nullptr) {
      P2VDB_QUERY_LINE(
          "Error in p2v DB. Current device is not supported for specified OS(hypervisor ID == %x, "
          "version ID == %x, OS id ==%x, Device id == %x).",
          target, version, os, type);
      return JRV_E_BAD_PARAMETER;
    }
    r->deviceTypes = r->deviceTypes | type;
    // Devices that share a slot overwrite each other, so the last one in the description decides
    // its subtype, while deviceTypes keeps the bits of them all.
    r->subtypeBySlot[slot] = subtype;
    // Two masks are needed to tell a subtype the file does not list from one it lists as
    // unsupported. If subtype 1 is supported and 2 is not, available is 3 and supported is 1. A
    // controller of subtype 2 then needs a driver, while subtype 4 does not raise the flag because
    // it is not in available. The flag is not lowered again, so one such controller is enough.
    uint32_t available = 0, supported = 0;
    for (auto it = offered->DeviceSubtypes.begin(); it.isValid(); it++) {
      available |= it->Subtype;
      if (it->Supported) supported |= it->Subtype;
    }
    if (IsDiskController(type) && os != 0) {
      P2VDB_QUERY_LINE(
          "GetVmAdjustInfo processing hdd controller. type=%x, subtype=%x, sup dev=%x, available "
          "dev=%x.",
          type, subtype, supported, available);
      // A controller the hypervisor offers but the Windows version cannot
      // drive without an added driver.
      if (subtype != 0 && (subtype & supported) == 0 && (subtype & available) == subtype)
        r->controllerNeedsDriver = 1;
    }
    // Must follow the general write to the slot, because it replaces the subtype stored there. A
    // VirtualBox processor device with a value of 2 gets the APICHALMP subtype; with a value of 1
    // it keeps the one described.
    if (type == VIRTUAL_MACHINE_DEVICE_PROCESSOR && target == VIRTUAL_MACHINE_TARGET_VBOX &&
        devices[i].value > 1)
      r->subtypeBySlot[slot] = VIRTUAL_MACHINE_DEVICE_PROCESSOR_APICHALMP;
  }
  return JRV_OK;
}

// Builds the path of a new machine's disk file, probes whether a file is already there, and keeps
// the path in m_locations under an id returned in the reply. The caller gives that id back through
// FreeDriveLocation.
uint32_t TwlP2VImplOverXml::GetDriveLocation(_VIRTUAL_MACHINE_DRIVE_LOCATION* r, uint32_t length) {
  const char* folder = r ? TextInBlock(r, length, r->folder, sizeof(*r)) : nullptr;
  const char* fileName = r ? TextInBlock(r, length, r->fileName, sizeof(*r)) : nullptr;
  if (r == nullptr || length < sizeof(*r) || folder == nullptr || fileName == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetDriveLocation failed. Code = %x.", JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const uint32_t target = r->target, version = r->version, format = r->configFormat;
  P2vDbTraceLine("TwlP2VImplOverXml::GetDriveLocation. Params: target=%x, version=%x, format=%x.",
                 target, version, format);
  P2vParameters_xml_t* p = nullptr;
  const uint32_t status = m_loader.GetP2vParameters_xml(&p);
  if (status != JRV_OK) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetDriveLocation failed. Can't extract p2v DB from XML. Code = %x.",
        status);
    return status;
  }
  const HypervisorInfo_xml_t* h = FindHypervisor(*p, target, nullptr);
  if (h == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetDriveLocation failed. target ID=%x, Code = %x.", target,
                     JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const HypervisorVersionInfo_xml_t* v = VersionAt(*h, version);
  if (v == nullptr) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetDriveLocation failed. target ID=%x, version=%x, Code = %x.", target,
        version, JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  // The extension comes from the version's second disk template. The first one appears only in the
  // log line below.
  const VirtualDiskTemplate_xml_t* t =
      FindIf(p->VirtualDisksTemplates, SameVdTemplatePred{v->DiskTemplate2});
  if (t == nullptr) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetDriveLocation failed. target ID=%x, DiskVendor1=%x, DiskVendor2=%x, "
        "Code = %x.",
        target, v->DiskTemplate1, v->DiskTemplate2, JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const uint32_t kind = P2V_ConvertFormat(format, nullptr);
  // Stays 0 unless the probe finds a file, so a caller sees no existence flag from an earlier use
  // of the block.
  r->flags = 0;

  // The folder part as the configuration writer lays it out, the file
  // name, the template's extension.
  std::string location(VM::GetVirtualDiskLocation(kind, folder, nullptr), '\0');
  // The call with a null buffer gave the length that sized the string, and this one fills it. Both
  // must get the same kind and folder, or the text may not fit the room made for it.
  VM::GetVirtualDiskLocation(kind, folder, location.data());
  location += fileName;
  // No dot is added between name and extension, so the template's text must bring its own.
  location += t->Extention;

  // A partition is named by its handle; one that names no partition is
  // refused rather than guessed at.
  const uint32_t handle = r->partition;
  // Stays null for handle 0, which selects the host's file object below. With a partition, the
  // probe looks for the path inside that partition instead.
  CPartitionBase* partition = nullptr;
  if (handle != 0) {
    // The cast also refuses a valid handle that belongs to some other kind of object.
    partition = dynamic_cast<CPartitionBase*>(ObjectFromHandle(handle));
    if (partition == nullptr) {
      P2VDB_QUERY_LINE("Error in p2v DB. GetDriveLocation failed. Code = %x.", JRV_E_BAD_PARAMETER);
      return JRV_E_BAD_PARAMETER;
    }
  }
  std::unique_ptr<CNAFile, ProbeFileDeleter> file(partition ? CreateJrvOMVLFile(partition, 0)
                                                            : CreateArcFile());
  // A full table is reported as lack of memory, like a file object that could not be made. With
  // 1024 locations held, further queries fail until one is released. Testing this before the probe
  // means no file is opened for a result that cannot be kept.
  if (!file || m_locations.size() >= kMaxLocations) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetDriveLocation failed. Code = %x.", JRV_E_NO_MEMORY);
    return JRV_E_NO_MEMORY;
  }
  const uint32_t opened =
      file->OpenCreateFile(location.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, kProbeOpenFlags);
  // A file that is already open elsewhere cannot be opened here but does exist, so it counts as
  // found. Any other open error only leaves the flag unset; the query still succeeds and returns
  // the location.
  if (opened == 0 || opened == JRV_E_FILE_ALREADY_OPEN) r->flags = kP2vLocationExists;
  // Only an open that succeeded is closed; after an error there is nothing of this call's to
  // close. The file object itself is destroyed when the function returns.
  if (opened == 0) file->CloseFile();

  const uint32_t serial = m_nextLocation;
  // The mask keeps the serial out of the bits that hold the text kind. After the highest serial
  // the sum wraps to 0, which is skipped, so numbering goes on from 1.
  m_nextLocation = (m_nextLocation + 1) & ~kP2vTextKindMask;
  if (m_nextLocation == 0) m_nextLocation = 1;
  // The map takes over the string, so the path outlives this call and the caller's block, which
  // holds only the id.
  m_locations[serial] = std::move(location);
  r->location = kP2vTextLocation | serial;
  return JRV_OK;
}

// Releases by the id found in the block, not by the block's address, so a copy of the block serves
// as well as the original.
void TwlP2VImplOverXml::FreeDriveLocation(_VIRTUAL_MACHINE_DRIVE_LOCATION* r) {
  P2vDbTraceLine("TwlP2VImplOverXml::FreeDriveLocation. Params: ploc:%p", static_cast<void*>(r));
  if (r == nullptr) return;
  const uint32_t id = r->location;
  // Ids of other kinds, such as a version name, share the field's format. Without the kind test,
  // their low bits could match a serial and erase a location that is still in use.
  if (id == kP2vTextNone || (id & kP2vTextKindMask) != kP2vTextLocation) return;
  // Erasing a serial that is not in the map does nothing, so an id already released through
  // another copy of the block does no harm while its serial has not been given out again.
  m_locations.erase(id & ~kP2vTextKindMask);
  // Clearing the id makes a second call with the same block return at the test above.
  r->location = kP2vTextNone;
}
