// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/p2vdb/p2vtables.h"

#include <iterator>

#include "engine/api/p2vvalues.h"
#include "mirel/mirel.h"

// clang-format off
const P2vOsRow g_P2VOSes[23] = {
    {VIRTUAL_MACHINE_OS_NONE, "None", 350},
    {VIRTUAL_MACHINE_OS_WIN2000, "Windows 2000", 2947},
    {VIRTUAL_MACHINE_OS_WIN2000SRV, "Windows 2000 Server", 2948},
    {VIRTUAL_MACHINE_OS_WINXP, "Windows XP", 2949},
    {VIRTUAL_MACHINE_OS_WINXP_64, "Windows XP x64", 2950},
    {VIRTUAL_MACHINE_OS_WIN2003, "Windows 2003 Server", 2951},
    {VIRTUAL_MACHINE_OS_WIN2003_64, "Windows 2003 Server x64", 2952},
    {VIRTUAL_MACHINE_OS_WINVISTA, "Windows Vista", 2953},
    {VIRTUAL_MACHINE_OS_WINVISTA_64, "Windows Vista x64", 2954},
    {VIRTUAL_MACHINE_OS_WIN2008, "Windows Server 2008", 2955},
    {VIRTUAL_MACHINE_OS_WIN2008_64, "Windows Server 2008 x64", 2956},
    {VIRTUAL_MACHINE_OS_WIN7, "Windows 7", 2957},
    {VIRTUAL_MACHINE_OS_WIN7_64, "Windows 7 x64", 2958},
    {VIRTUAL_MACHINE_OS_WIN2008R2_64, "Windows Server 2008 R2 x64", 2960},
    {VIRTUAL_MACHINE_OS_WIN8, "Windows 8", 2961},
    {VIRTUAL_MACHINE_OS_WIN8_64, "Windows 8 x64", 2962},
    {VIRTUAL_MACHINE_OS_WIN8SRV_64, "Windows Server 2012 x64", 2964},
    {VIRTUAL_MACHINE_OS_WIN81, "Windows 8.1", 2965},
    {VIRTUAL_MACHINE_OS_WIN81_64, "Windows 8.1 x64", 2966},
    {VIRTUAL_MACHINE_OS_WIN2012R2_64, "Windows Server 2012 R2 x64", 2968},
    {VIRTUAL_MACHINE_OS_WIN10, "Windows 10", 2969},
    {VIRTUAL_MACHINE_OS_WIN10_64, "Windows 10 x64", 2970},
    {VIRTUAL_MACHINE_OS_WIN2015_64, "Windows Server 2015 x64", 2972},
};

// The search takes the first match on the first field, so row order matters only if two rows share
// a target. The row count is also written into the extern declaration in the header, so adding a
// row means changing the 10 in both places.
const P2vTargetRow g_P2VTargets[10] = {
    {VIRTUAL_MACHINE_TARGET_VMWARE, "VMware Workstation / VMware Fusion", 2921},
    {VIRTUAL_MACHINE_TARGET_ESX, "VMware ESX Server", 2922},
    {VIRTUAL_MACHINE_TARGET_ESX_OVF, "VMware ESX Server (OVF appliance)", 2923},
    {VIRTUAL_MACHINE_TARGET_VPC, "Microsoft Virtual PC", 2924},
    {VIRTUAL_MACHINE_TARGET_VS, "Microsoft Virtual Server", 2925},
    {VIRTUAL_MACHINE_TARGET_HYPERV, "Microsoft Hyper-V 2008", 2926},
    {VIRTUAL_MACHINE_TARGET_PARALLELS, "Parallels Workstation", 2927},
    {VIRTUAL_MACHINE_TARGET_VBOX, "Oracle VirtualBox", 2928},
    {VIRTUAL_MACHINE_TARGET_VBOX_OVF, "Oracle VirtualBox (OVF appliance)", 2929},
    {VIRTUAL_MACHINE_TARGET_HYPERV_2012, "Microsoft Hyper-V 2012", 2930},
};

// The second column is what P2V_ConvertFormat returns, and it is not the format id. Both OVF rows
// share writer kind 4, and only the third column tells them apart: 1 for OVF 0.9, 2 for OVF 1.0.
const P2vFormatRow g_P2VFormats[7] = {
    {VIRTUAL_MACHINE_VMX, 1, 0, "VMX"},
    {VIRTUAL_MACHINE_VMC, 2, 0, "VMC"},
    {VIRTUAL_MACHINE_OVF_09, 4, 1, "OVF 0.9"},
    {VIRTUAL_MACHINE_OVF_10, 4, 2, "OVF 1.0"},
    {VIRTUAL_MACHINE_EXP, 16, 0, "EXP"},
    {VIRTUAL_MACHINE_VBOX, 32, 0, "VBOX"},
    {VIRTUAL_MACHINE_HYPERV, 8, 0, "HYPERV"},
};

namespace {

// These rows have a name for the action log but no message, so P2vMessageText gives the empty text
// for them while P2V_GetLogTxt still gives "pichal" and the like.
const P2vSubtypeRow kProcessorRows[] = {
    {VIRTUAL_MACHINE_DEVICE_PROCESSOR_PICHAL, "pichal", kP2vNoMessage},
    {VIRTUAL_MACHINE_DEVICE_PROCESSOR_APICHALUP, "apichalup", kP2vNoMessage},
    {VIRTUAL_MACHINE_DEVICE_PROCESSOR_APICHALMP, "apichalmp", kP2vNoMessage},
};
// Unlike the processor rows, the disk controller rows carry a message, so they also have a display
// text.
const P2vSubtypeRow kIdeRows[] = {
    {VIRTUAL_MACHINE_DEVICE_IDE_PIIX3, "PIIX3", 2982},
    {VIRTUAL_MACHINE_DEVICE_IDE_PIIX4, "PIIX4", 2983},
    {VIRTUAL_MACHINE_DEVICE_IDE_IC6, "IC6", 2984},
};
const P2vSubtypeRow kScsiRows[] = {
    {VIRTUAL_MACHINE_DEVICE_SCSI_BUSLOGIC, "buslogic", 2985},
    {VIRTUAL_MACHINE_DEVICE_SCSI_LSILOGIC, "lsilogic", 2986},
    {VIRTUAL_MACHINE_DEVICE_SCSI_LSILOGICSAS, "lsilogic SAS", 2987},
    {VIRTUAL_MACHINE_DEVICE_SCSI_PARAVIRTUAL, "paravirtual", 2988},
};
const P2vSubtypeRow kSataRows[] = {
    {VIRTUAL_MACHINE_DEVICE_SATA_AHCI, "ahci", 2989},
};
// A subtype number has meaning only together with its device type. Each device row therefore
// points to a list of its own instead of all subtypes sharing one table.
const P2vSubtypeRow kNetworkRows[] = {
    {VIRTUAL_MACHINE_DEVICE_NETWORK_VLANCE, "vlance", kP2vNoMessage},
    {VIRTUAL_MACHINE_DEVICE_NETWORK_VMXNET, "vmxnet", kP2vNoMessage},
    {VIRTUAL_MACHINE_DEVICE_NETWORK_E1000, "e1000", kP2vNoMessage},
    {VIRTUAL_MACHINE_DEVICE_NETWORK_PCNET32, "PCNet32", kP2vNoMessage},
    {VIRTUAL_MACHINE_DEVICE_NETWORK_E10000, "E10000", kP2vNoMessage},
};
const P2vSubtypeRow kFloppyRows[] = {
    {VIRTUAL_MACHINE_DEVICE_FLOPPY_I82078, "i82078", kP2vNoMessage},
};

// Takes the array by reference so that N is deduced from the rows themselves. A subtype list can
// grow without its count in g_P2VDevices being touched, and passing a plain pointer does not
// compile.
template <size_t N>
constexpr uint32_t Count(const P2vSubtypeRow (&)[N]) {
  return static_cast<uint32_t>(N);
}

}  // namespace

// Slots run from 0 to 8 in row order, one less than the row index, and must stay below
// kP2vSlotCount. Renumbering them moves the fields of a machine adjustment: IDE, for example, is
// read back at index 2. A type without subtypes pairs a null list with count 0, which is what
// keeps FindSubtype from touching the pointer.
const P2vDeviceRow g_P2VDevices[10] = {
    {VIRTUAL_MACHINE_DEVICE_OTHER, nullptr, 0, "Unknown", kP2vNoMessage, kP2vNoSlot},
    {VIRTUAL_MACHINE_DEVICE_PROCESSOR, kProcessorRows, Count(kProcessorRows), "Processor", 2973, 0},
    {VIRTUAL_MACHINE_DEVICE_MEMORY, nullptr, 0, "Memory", 2974, 1},
    {VIRTUAL_MACHINE_DEVICE_IDE, kIdeRows, Count(kIdeRows), "IDE", 2975, 2},
    {VIRTUAL_MACHINE_DEVICE_SCSI, kScsiRows, Count(kScsiRows), "SCSI", 2976, 3},
    {VIRTUAL_MACHINE_DEVICE_SATA, kSataRows, Count(kSataRows), "SATA", 2977, 4},
    {VIRTUAL_MACHINE_DEVICE_NETWORK, kNetworkRows, Count(kNetworkRows), "Network", 2978, 5},
    {VIRTUAL_MACHINE_DEVICE_FLOPPY, kFloppyRows, Count(kFloppyRows), "Floppy", 2979, 6},
    {VIRTUAL_MACHINE_DEVICE_HARDDISK, nullptr, 0, "Hard disk", 2980, 7},
    {VIRTUAL_MACHINE_DEVICE_CDROM, nullptr, 0, "CD-ROM", 2981, 8},
};
// clang-format on

namespace {

// Linear search shared by the four SearchItem functions. The row types have no common base, so the
// caller passes a small function that picks the id field; N comes from the array, so the bound
// follows the table.
template <class Row, size_t N, class Key>
bool SearchFirstField(const Row (&rows)[N], uint32_t value, Key key, uint32_t* position) {
  for (size_t i = 0; i < N; ++i) {
    if (key(rows[i]) == value) {
      if (position) *position = static_cast<uint32_t>(i);
      return true;
    }
  }
  // Index 0 is also a real row, so a caller must test the result and not the position to tell a
  // miss from a match on the first row.
  if (position) *position = 0;
  return false;
}

// Returns a pointer into the static subtype list, or null when the type has no such subtype or no
// list at all.
const P2vSubtypeRow* FindSubtype(const P2vDeviceRow& device, uint32_t subtype) {
  for (uint32_t i = 0; i < device.subtypeCount; ++i)
    if (device.subtypes[i].subtype == subtype) return &device.subtypes[i];
  return nullptr;
}

}  // namespace

bool SearchItem_P2VOSes(uint32_t value, uint32_t* position) {
  return SearchFirstField(
      g_P2VOSes, value, [](const P2vOsRow& r) { return r.os; }, position);
}

bool SearchItem_P2VTargets(uint32_t value, uint32_t* position) {
  return SearchFirstField(
      g_P2VTargets, value, [](const P2vTargetRow& r) { return r.target; }, position);
}

bool SearchItem_P2VFormats(uint32_t value, uint32_t* position) {
  return SearchFirstField(
      g_P2VFormats, value, [](const P2vFormatRow& r) { return r.format; }, position);
}

bool SearchItem_P2VDevices(uint32_t value, uint32_t* position) {
  return SearchFirstField(
      g_P2VDevices, value, [](const P2vDeviceRow& r) { return r.type; }, position);
}

// The texts returned are literals in the tables, so the caller may keep them and must not free
// them.
const char* P2V_GetLogTxt(uint32_t kind, uint32_t id, uint32_t subtype) {
  uint32_t at = 0;
  // The enum has a fixed underlying type, so the cast is defined for any number. A kind without a
  // case leaves the switch and reaches the empty text at the end.
  switch (static_cast<P2vLogTxtKind>(kind)) {
    case P2vLogTxtKind::target:
      return SearchItem_P2VTargets(id, &at) ? g_P2VTargets[at].name : "";
    case P2vLogTxtKind::format:
      return SearchItem_P2VFormats(id, &at) ? g_P2VFormats[at].name : "";
    case P2vLogTxtKind::os:
      return SearchItem_P2VOSes(id, &at) ? g_P2VOSes[at].name : "";
    case P2vLogTxtKind::deviceType:
      return SearchItem_P2VDevices(id, &at) ? g_P2VDevices[at].name : "";
    case P2vLogTxtKind::deviceSubtype: {
      // The type must be found first: on a miss the position is 0, and the subtype would be looked
      // up in the "Unknown" row.
      if (!SearchItem_P2VDevices(id, &at)) return "";
      const P2vSubtypeRow* row = FindSubtype(g_P2VDevices[at], subtype);
      return row ? row->name : "";
    }
    // Named although it only leaves the switch, so that every enumerator has a case.
    case P2vLogTxtKind::targetVersion:
      break;
  }
  return "";
}

// Example: VIRTUAL_MACHINE_OVF_10 returns 4 and sets the version to 2, while VIRTUAL_MACHINE_VMX
// returns 1 and sets it to 0.
uint32_t P2V_ConvertFormat(uint32_t format, uint32_t* ovfVersion) {
  uint32_t scratch = 0;
  // Binding to a local when the caller passes null lets the rest write the version without testing
  // the pointer again.
  uint32_t& ovf = ovfVersion ? *ovfVersion : scratch;
  // Cleared before the search so that an unknown format does not leave the caller's old value in
  // place.
  ovf = 0;
  uint32_t at = 0;
  if (!SearchItem_P2VFormats(format, &at)) return 0;
  ovf = g_P2VFormats[at].ovfVersion;
  return g_P2VFormats[at].writerKind;
}

const char* P2vMessageText(P2vMessageId message) {
  // Number 0 means "no message" in the tables and is not passed on to the message library.
  if (message == kP2vNoMessage) return "";
  const char* text = getMessage(message);
  // A null from the library becomes the empty text, so callers can use the result as a string
  // directly.
  return text ? text : "";
}
