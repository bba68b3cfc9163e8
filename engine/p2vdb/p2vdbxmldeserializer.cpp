// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/p2vdb/p2vdbxmldeserializer.h"

#include <libxml/parser.h>
#include <strings.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/api/p2vvalues.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"

// ---- enumerations ------------------------------------------------------

bool EnumExtractorFromStr::operator()(const char* text, uint32_t& value) const {
  // strcasecmp needs two real strings, so a null text is turned away first. As on the other
  // failure path, value keeps what it held before the call.
  if (text == nullptr) {
    P2VDB_READ_FAILED();
    return false;
  }
  // The names are compared whole, so the order of a table does not matter:
  // "virtual_machine_os_win7" passes over VIRTUAL_MACHINE_OS_WIN7_64 wherever that entry stands
  // and matches only VIRTUAL_MACHINE_OS_WIN7.
  for (size_t i = 0; i < m_count; ++i) {
    if (strcasecmp(text, m_names[i].name) == 0) {
      value = m_names[i].value;
      return true;
    }
  }
  // A text that is not in the table is an error, never a default value. A number written in place
  // of a name ends here too.
  P2VDB_READ_FAILED();
  return false;
}

namespace {

// The stringized argument is the text expected in the XML, and the second use is its value.
// Renaming one of these constants therefore changes which database files can be read, even if its
// value stays the same.
#define NAME(n) \
  { #n, n }
// clang-format off
const P2vEnumName kOsIds[] = {
    NAME(VIRTUAL_MACHINE_OS_NONE), NAME(VIRTUAL_MACHINE_OS_WIN2000),
    NAME(VIRTUAL_MACHINE_OS_WIN2000SRV), NAME(VIRTUAL_MACHINE_OS_WINXP),
    NAME(VIRTUAL_MACHINE_OS_WINXP_64), NAME(VIRTUAL_MACHINE_OS_WIN2003),
    NAME(VIRTUAL_MACHINE_OS_WIN2003_64), NAME(VIRTUAL_MACHINE_OS_WINVISTA),
    NAME(VIRTUAL_MACHINE_OS_WINVISTA_64), NAME(VIRTUAL_MACHINE_OS_WIN2008),
    NAME(VIRTUAL_MACHINE_OS_WIN2008_64), NAME(VIRTUAL_MACHINE_OS_WIN7),
    NAME(VIRTUAL_MACHINE_OS_WIN7_64), NAME(VIRTUAL_MACHINE_OS_WIN2008R2_64),
    NAME(VIRTUAL_MACHINE_OS_WIN8), NAME(VIRTUAL_MACHINE_OS_WIN8_64),
    NAME(VIRTUAL_MACHINE_OS_WIN8SRV_64), NAME(VIRTUAL_MACHINE_OS_WIN81),
    NAME(VIRTUAL_MACHINE_OS_WIN81_64), NAME(VIRTUAL_MACHINE_OS_WIN2012R2_64),
    NAME(VIRTUAL_MACHINE_OS_WIN10), NAME(VIRTUAL_MACHINE_OS_WIN10_64),
    NAME(VIRTUAL_MACHINE_OS_WIN2015_64),
};
const P2vEnumName kHypervisorIds[] = {
    NAME(VIRTUAL_MACHINE_TARGET_VMWARE), NAME(VIRTUAL_MACHINE_TARGET_ESX),
    NAME(VIRTUAL_MACHINE_TARGET_ESX_OVF), NAME(VIRTUAL_MACHINE_TARGET_VPC),
    NAME(VIRTUAL_MACHINE_TARGET_VS), NAME(VIRTUAL_MACHINE_TARGET_HYPERV),
    NAME(VIRTUAL_MACHINE_TARGET_PARALLELS), NAME(VIRTUAL_MACHINE_TARGET_VBOX),
    NAME(VIRTUAL_MACHINE_TARGET_VBOX_OVF), NAME(VIRTUAL_MACHINE_TARGET_HYPERV_2012),
};
const P2vEnumName kDiskTemplateIds[] = {
    NAME(VIRTUAL_MACHINE_TARGET_VENDOR_FLAT), NAME(VIRTUAL_MACHINE_TARGET_VENDOR_VMWARE_VMDK),
    NAME(VIRTUAL_MACHINE_TARGET_VENDOR_ESX_VMFS), NAME(VIRTUAL_MACHINE_TARGET_VENDOR_ESX_OVF),
    NAME(VIRTUAL_MACHINE_TARGET_VENDOR_VPC_VHD), NAME(VIRTUAL_MACHINE_TARGET_VENDOR_VS_VHD),
    NAME(VIRTUAL_MACHINE_TARGET_VENDOR_HYPERV_VHD), NAME(VIRTUAL_MACHINE_TARGET_VENDOR_PARALLEL_HDD),
    NAME(VIRTUAL_MACHINE_TARGET_VENDOR_VBOX_VDI), NAME(VIRTUAL_MACHINE_TARGET_VENDOR_VBOX_OVF),
    NAME(VIRTUAL_MACHINE_TARGET_VENDOR_HYPERV_VHDX),
};
// Serves both VendorId and IntermediaryVendorId of a disk template.
const P2vEnumName kDiskVendorIds[] = {
    NAME(VIRTUAL_DRIVE_VENDOR_INVALID), NAME(VIRTUAL_DRIVE_VENDOR_PARTIAL),
    NAME(VIRTUAL_DRIVE_VENDOR_FLAT), NAME(VIRTUAL_DRIVE_VENDOR_VMDK),
    NAME(VIRTUAL_DRIVE_VENDOR_VHD), NAME(VIRTUAL_DRIVE_VENDOR_HDD),
    NAME(VIRTUAL_DRIVE_VENDOR_VDI), NAME(VIRTUAL_DRIVE_VENDOR_QVHD),
    NAME(VIRTUAL_DRIVE_VENDOR_VHDX), NAME(VIRTUAL_DRIVE_VENDOR_QBF),
    NAME(VIRTUAL_DRIVE_VENDOR_ESX), NAME(VIRTUAL_DRIVE_VENDOR_QRM),
};
// Read through Mask, which ORs the values of the names found into one word.
const P2vEnumName kDiskAttributes[] = {
    NAME(VIRTUAL_DRIVE_ATTRIB_FLAT), NAME(VIRTUAL_DRIVE_ATTRIB_SPLIT),
    NAME(VIRTUAL_DRIVE_ATTRIB_READONLY), NAME(VIRTUAL_DRIVE_ATTRIB_ESX),
    NAME(VIRTUAL_DRIVE_ATTRIB_OVF), NAME(VIRTUAL_DRIVE_ATTRIB_MSVISTA),
    NAME(VIRTUAL_DRIVE_ATTRIB_MSVPC), NAME(VIRTUAL_DRIVE_ATTRIB_MSVS),
    NAME(VIRTUAL_DRIVE_ATTRIB_MSHYPERV), NAME(VIRTUAL_DRIVE_ATTRIB_NON_DESTRUCTIVE),
};
// These values also steer DefaultsOf and ReadSubtypesOf. A type added here without a case in those
// two gets the defaults {0, 0, 1, 1} and is accepted only when its element has no content.
const P2vEnumName kDeviceTypes[] = {
    NAME(VIRTUAL_MACHINE_DEVICE_OTHER), NAME(VIRTUAL_MACHINE_DEVICE_PROCESSOR),
    NAME(VIRTUAL_MACHINE_DEVICE_MEMORY), NAME(VIRTUAL_MACHINE_DEVICE_IDE),
    NAME(VIRTUAL_MACHINE_DEVICE_SCSI), NAME(VIRTUAL_MACHINE_DEVICE_SATA),
    NAME(VIRTUAL_MACHINE_DEVICE_NETWORK), NAME(VIRTUAL_MACHINE_DEVICE_FLOPPY),
    NAME(VIRTUAL_MACHINE_DEVICE_HARDDISK), NAME(VIRTUAL_MACHINE_DEVICE_CDROM),
};
const P2vEnumName kWizardTargets[] = {
    NAME(VIRTUAL_MACHINE_TARGETS_CREATEVD), NAME(VIRTUAL_MACHINE_TARGETS_P2VCOPY),
    NAME(VIRTUAL_MACHINE_TARGETS_P2VRESTORE), NAME(VIRTUAL_MACHINE_TARGETS_P2VADJUST),
};
const P2vEnumName kDiskOptions[] = {
    NAME(P2V_FLAG_FLAT), NAME(P2V_FLAG_SPLIT), NAME(P2V_FLAG_ADAPTER), NAME(P2V_FLAG_NEED_DRIVER),
};
// Used in two ways: as flags ORed together for VmConfigFormats, and as a single value for
// RecomendedVmConfigFormat.
const P2vEnumName kConfigFormats[] = {
    NAME(VIRTUAL_MACHINE_VMX), NAME(VIRTUAL_MACHINE_VMC), NAME(VIRTUAL_MACHINE_OVF_09),
    NAME(VIRTUAL_MACHINE_OVF_10), NAME(VIRTUAL_MACHINE_EXP), NAME(VIRTUAL_MACHINE_VBOX),
    NAME(VIRTUAL_MACHINE_HYPERV),
};
const P2vEnumName kVmFlags[] = {NAME(VIRTUAL_MACHINE_FLAG_EFI), NAME(VIRTUAL_MACHINE_FLAG_BIOS)};
// Like the configuration formats, these names fill both a mask (NetworkTypes) and a single field
// (RecomendedNetworkType).
const P2vEnumName kNetworkTypes[] = {
    NAME(VIRTUAL_MACHINE_NETWORK_NONE), NAME(VIRTUAL_MACHINE_NETWORK_BRIDGED),
    NAME(VIRTUAL_MACHINE_NETWORK_HOSTONLY), NAME(VIRTUAL_MACHINE_NETWORK_NAT),
};
// The subtypes have one table per device type, so a subtype is accepted only under its own kind of
// device: VIRTUAL_MACHINE_DEVICE_IDE_PIIX4 inside a SCSI device is a read failure.
const P2vEnumName kProcessorSubtypes[] = {
    NAME(VIRTUAL_MACHINE_DEVICE_PROCESSOR_PICHAL), NAME(VIRTUAL_MACHINE_DEVICE_PROCESSOR_APICHALUP),
    NAME(VIRTUAL_MACHINE_DEVICE_PROCESSOR_APICHALMP),
};
const P2vEnumName kIdeSubtypes[] = {
    NAME(VIRTUAL_MACHINE_DEVICE_IDE_PIIX3), NAME(VIRTUAL_MACHINE_DEVICE_IDE_PIIX4),
    NAME(VIRTUAL_MACHINE_DEVICE_IDE_IC6),
};
const P2vEnumName kScsiSubtypes[] = {
    NAME(VIRTUAL_MACHINE_DEVICE_SCSI_BUSLOGIC), NAME(VIRTUAL_MACHINE_DEVICE_SCSI_LSILOGIC),
    NAME(VIRTUAL_MACHINE_DEVICE_SCSI_LSILOGICSAS), NAME(VIRTUAL_MACHINE_DEVICE_SCSI_PARAVIRTUAL),
};
const P2vEnumName kSataSubtypes[] = {NAME(VIRTUAL_MACHINE_DEVICE_SATA_AHCI)};
const P2vEnumName kNetworkSubtypes[] = {
    NAME(VIRTUAL_MACHINE_DEVICE_NETWORK_VLANCE), NAME(VIRTUAL_MACHINE_DEVICE_NETWORK_VMXNET),
    NAME(VIRTUAL_MACHINE_DEVICE_NETWORK_E1000), NAME(VIRTUAL_MACHINE_DEVICE_NETWORK_PCNET32),
    NAME(VIRTUAL_MACHINE_DEVICE_NETWORK_E10000),
};
const P2vEnumName kFloppySubtypes[] = {NAME(VIRTUAL_MACHINE_DEVICE_FLOPPY_I82078)};
// clang-format on
#undef NAME

}  // namespace

// std::size takes the length from the array itself, so a name can be added to a table without
// touching a count. The base class keeps only a pointer, which is enough because the tables live
// as long as the program. That also makes the extractors cheap to build, as the readers create a
// temporary E() for each value.
#define P2VDB_ENUM_TABLE(Name, table) \
  Name::Name() : EnumExtractorFromStr(table, std::size(table)) {}
P2VDB_ENUM_TABLE(OsIdExtractorFromStr, kOsIds)
P2VDB_ENUM_TABLE(VmHypervisorIdExtractorFromStr, kHypervisorIds)
P2VDB_ENUM_TABLE(VirtualDiskTemplateIdExtractorFromStr, kDiskTemplateIds)
P2VDB_ENUM_TABLE(VirtualDiskVendorIdExtractorFromStr, kDiskVendorIds)
P2VDB_ENUM_TABLE(VirtualDiskAttributeExtractorFromStr, kDiskAttributes)
P2VDB_ENUM_TABLE(VmDeviceTypeExtractorFromStr, kDeviceTypes)
P2VDB_ENUM_TABLE(WizzardTargetExtractorFromStr, kWizardTargets)
P2VDB_ENUM_TABLE(WizzardDiskOptionExtractorFromStr, kDiskOptions)
P2VDB_ENUM_TABLE(VmConfigFormatIdExtractorFromStr, kConfigFormats)
P2VDB_ENUM_TABLE(VmFlagExtractorFromStr, kVmFlags)
P2VDB_ENUM_TABLE(VmNetworkTypeExtractorFromStr, kNetworkTypes)
P2VDB_ENUM_TABLE(VmProcessorDeviceSubtypeExtractorFromStr, kProcessorSubtypes)
P2VDB_ENUM_TABLE(VmIdeDeviceSubtypeExtractorFromStr, kIdeSubtypes)
P2VDB_ENUM_TABLE(VmScsiDeviceSubtypeExtractorFromStr, kScsiSubtypes)
P2VDB_ENUM_TABLE(VmSataDeviceSubtypeExtractorFromStr, kSataSubtypes)
P2VDB_ENUM_TABLE(VmNetworkDeviceSubtypeExtractorFromStr, kNetworkSubtypes)
P2VDB_ENUM_TABLE(VmFloppyDeviceSubtypeExtractorFromStr, kFloppySubtypes)
#undef P2VDB_ENUM_TABLE

// ---- field readers -----------------------------------------------------

namespace {

// Lets a record reader add its own line to the log and return false in one statement.
bool Failed() {
  P2VDB_READ_FAILED();
  return false;
}

// The required form. Callers name only E, while T follows from the field. The deserializer is
// built without a default, so a null lookup result or an attribute with no child fails.
template <class E, class T>
bool Attribute(const xmlNode* e, const char* name, T& field) {
  return SimpleTypeDeserializer<T, xmlAttr, E>()(LookupXmlPropertyByName(e, name), field);
}
// The optional form, chosen by the extra argument. The default stands in only for a missing or
// childless attribute; a value that is present but unreadable still fails. T is deduced from both
// field and def, so their types must agree: a uint32_t field needs 0u, as a plain 0 would not
// compile.
template <class E, class T>
bool Attribute(const xmlNode* e, const char* name, T& field, T def) {
  return SimpleTypeDeserializer<T, xmlAttr, E>(def)(LookupXmlPropertyByName(e, name), field);
}
// As with Attribute, but the value is the text of a child element found by name.
template <class E, class T>
bool Element(const xmlNode* e, const char* name, T& field) {
  return SimpleTypeDeserializer<T, xmlNode, E>()(LookupXmlNodeByName(e, name, 0), field);
}
// The optional counterpart. An element holding only blanks does have a text child, so it goes to E
// and does not receive the default.
template <class E, class T>
bool Element(const xmlNode* e, const char* name, T& field, T def) {
  return SimpleTypeDeserializer<T, xmlNode, E>(def)(LookupXmlNodeByName(e, name, 0), field);
}
// The container itself is required, but it may be without items, which gives 0. With the two items
// VIRTUAL_MACHINE_VMX and VIRTUAL_MACHINE_OVF_10, the field becomes the OR of both values; naming
// a flag twice changes nothing.
template <class E>
bool Mask(const xmlNode* e, const char* container, const char* item, uint32_t& field) {
  return FlagsMaskDeserializer<E>(item)(LookupXmlNodeByName(e, container, 0), field);
}
// The record type T is deduced from the field and selects the matching ComplexTypeDeserializer. A
// container without matching items is a success with an empty list; a missing container is a
// failure.
template <class T>
bool List(const xmlNode* e, const char* container, const char* item, PtrsList<T>& field) {
  return ListDeserializer<T, ComplexTypeDeserializer<T>>(item)(LookupXmlNodeByName(e, container, 0),
                                                               field);
}

// A text field filled from its element's first child: required, cut to
// the field with its terminator, the rest of the field zero.
template <size_t N>
bool TextField(const xmlNode* e, const char* name, char (&field)[N]) {
  // Content is null when the first child is an element and not text. This reader writes no log
  // line of its own; the record reader that called it does.
  const xmlNode* node = LookupXmlNodeByName(e, name, 0);
  if (node == nullptr || node->children == nullptr || node->children->content == nullptr)
    return false;
  // The copy stops at N - 1 bytes, so the last byte stays the zero set by memset. With N = 4, the
  // text "vmdk" is stored as "vmd" and its terminator.
  std::memset(field, 0, N);
  std::strncpy(field, reinterpret_cast<const char*>(node->children->content), N - 1);
  return true;
}

// The defaults of a device's numeric attributes and the reader of its
// subtypes follow from its type.
struct DeviceDefaults {
  // The brace lists in DefaultsOf fill these by position, so the order here and there must stay
  // the same.
  uint32_t slots, maximalSlots, minimalQuantity, maximalQuantity;
};

DeviceDefaults DefaultsOf(uint32_t type) {
  // Device type values are combined here as bits of one word. In the file, the Slots attribute is
  // read through FromStrExtractor, not through the table of type names.
  constexpr uint32_t kDiskSlots = VIRTUAL_MACHINE_DEVICE_HARDDISK | VIRTUAL_MACHINE_DEVICE_CDROM;
  switch (type) {
    case VIRTUAL_MACHINE_DEVICE_MEMORY:
      return {0, 0, 256, 1024};
    case VIRTUAL_MACHINE_DEVICE_IDE:
      // An IDE device whose element carries none of the four attributes gets both kinds of disk as
      // Slots, MaximalSlots 2 and a quantity from 1 to 2. Writing one attribute replaces that
      // value alone.
      return {kDiskSlots, 2, 1, 2};
    case VIRTUAL_MACHINE_DEVICE_SCSI:
      return {kDiskSlots, 16, 1, 1};
    case VIRTUAL_MACHINE_DEVICE_SATA:
      return {kDiskSlots, 30, 1, 1};
    case VIRTUAL_MACHINE_DEVICE_NETWORK:
      return {0, 0, 1, 3};
    case VIRTUAL_MACHINE_DEVICE_HARDDISK:
    case VIRTUAL_MACHINE_DEVICE_CDROM:
      return {0, 0, 1, 128};
    default:
      // Reached by the processor, floppy and "other" types: no slots, and a quantity of exactly
      // one.
      return {0, 0, 1, 1};
  }
}

template <class E>
bool Subtypes(const xmlNode* device, PtrsList<VmDeviceSubtype_xml_t>& list) {
  // The device element is its own container, so there is no lookup before the list is read. Child
  // elements with another name are skipped without an error, and a device with no DeviceSubtype at
  // all gets an empty list.
  return ListDeserializer<VmDeviceSubtype_xml_t, DeviceSubtypeDeserializator<E>>("DeviceSubtype")(
      device, list);
}

// The subtypes of a device; a type without a subtype enumeration must have
// no content at all.
bool ReadSubtypesOf(const xmlNode* device, VmDeviceType_xml_t& record) {
  // Depends on record.Type, so the caller must have read the Type attribute first.
  switch (record.Type) {
    case VIRTUAL_MACHINE_DEVICE_PROCESSOR:
      return Subtypes<VmProcessorDeviceSubtypeExtractorFromStr>(device, record.DeviceSubtypes);
    case VIRTUAL_MACHINE_DEVICE_IDE:
      return Subtypes<VmIdeDeviceSubtypeExtractorFromStr>(device, record.DeviceSubtypes);
    case VIRTUAL_MACHINE_DEVICE_SCSI:
      return Subtypes<VmScsiDeviceSubtypeExtractorFromStr>(device, record.DeviceSubtypes);
    case VIRTUAL_MACHINE_DEVICE_SATA:
      return Subtypes<VmSataDeviceSubtypeExtractorFromStr>(device, record.DeviceSubtypes);
    case VIRTUAL_MACHINE_DEVICE_NETWORK:
      return Subtypes<VmNetworkDeviceSubtypeExtractorFromStr>(device, record.DeviceSubtypes);
    case VIRTUAL_MACHINE_DEVICE_FLOPPY:
      return Subtypes<VmFloppyDeviceSubtypeExtractorFromStr>(device, record.DeviceSubtypes);
    default:
      // Memory, hard disk, CD-ROM and "other" devices come here. An element closed at once passes,
      // but a single blank or line break between its tags is a text child and makes it fail. The
      // log line comes from the caller.
      return device->children == nullptr;
  }
}

}  // namespace

// ---- records -----------------------------------------------------------

template <class E>
bool DeviceSubtypeDeserializator<E>::operator()(const xmlNode* e,
                                                VmDeviceSubtype_xml_t& record) const {
  // The body of this template is in this source file, so it is instantiated just for the
  // extractors that Subtypes is used with above. A use from another source file would find no
  // definition.
  if (e == nullptr) return Failed();
  // The subtype's name is the text of the element itself, and the two flags are attributes of it.
  // With neither attribute given, the subtype counts as supported and not as the default one.
  if (!SimpleTypeDeserializer<uint32_t, xmlNode, E>()(e, record.Subtype) ||
      !Attribute<FromStrExtractor>(e, "Supported", record.Supported, true) ||
      !Attribute<FromStrExtractor>(e, "Default", record.Default, false))
    return Failed();
  return true;
}

// The header declares this specialization and its siblings, so that the list readers, which name
// them earlier, bind to these bodies and not to the undefined primary template.
template <>
bool ComplexTypeDeserializer<P2vOs_xml_t>::operator()(const xmlNode* e, P2vOs_xml_t& r) const {
  if (e == nullptr) return Failed();
  // The chain of || stops at the first failure: if recMemory cannot be read, Id and minMemory are
  // already set and maxMemory is untouched.
  if (!Attribute<OsIdExtractorFromStr>(e, "Id", r.Id) ||
      !Element<FromStrExtractor>(e, "minMemory", r.minMemory) ||
      !Element<FromStrExtractor>(e, "recMemory", r.recMemory) ||
      !Element<FromStrExtractor>(e, "maxMemory", r.maxMemory))
    return Failed();
  return true;
}

template <>
bool ComplexTypeDeserializer<VirtualDiskTemplate_xml_t>::operator()(
    const xmlNode* e, VirtualDiskTemplate_xml_t& r) const {
  if (e == nullptr) return Failed();
  // IntermediaryVendorId is the one optional field and becomes 0 when absent. The
  // IntermediaryAttributes container must still be there, even for a template with no intermediary
  // vendor; left empty, it gives a mask of 0.
  if (!Attribute<VirtualDiskTemplateIdExtractorFromStr>(e, "Id", r.Id) ||
      !Element<VirtualDiskVendorIdExtractorFromStr>(e, "VendorId", r.VendorId) ||
      !Element<FromStrExtractor>(e, "MinimalSize", r.MinimalSize) ||
      !Element<FromStrExtractor>(e, "MaximalSize", r.MaximalSize) ||
      !Mask<WizzardDiskOptionExtractorFromStr>(e, "WizzardOptions", "Option", r.WizzardOptions) ||
      !Mask<VirtualDiskAttributeExtractorFromStr>(e, "Attributes", "Attribute", r.Attributes) ||
      !TextField(e, "Extention", r.Extention) ||
      !Element<VirtualDiskVendorIdExtractorFromStr>(e, "IntermediaryVendorId",
                                                    r.IntermediaryVendorId, 0u) ||
      !Mask<VirtualDiskAttributeExtractorFromStr>(e, "IntermediaryAttributes", "Attribute",
                                                  r.IntermediaryAttributes))
    return Failed();
  return true;
}

template <>
bool ComplexTypeDeserializer<VmDeviceType_xml_t>::operator()(const xmlNode* e,
                                                             VmDeviceType_xml_t& r) const {
  if (e == nullptr) return Failed();
  // Read before everything else, because both the defaults and the choice of subtype reader depend
  // on it.
  if (!Attribute<VmDeviceTypeExtractorFromStr>(e, "Type", r.Type)) return Failed();
  const DeviceDefaults d = DefaultsOf(r.Type);
  // The quoted names are looked up in the XML as they stand, "MimimalQuantity" included, so
  // correcting a spelling here would change which attribute is read. The subtypes come last, once
  // the attributes are in place.
  if (!Attribute<FromStrExtractor>(e, "Slots", r.Slots, d.slots) ||
      !Attribute<FromStrExtractor>(e, "MaximalSlots", r.MaximalSlots, d.maximalSlots) ||
      !Attribute<FromStrExtractor>(e, "MimimalQuantity", r.MimimalQuantity, d.minimalQuantity) ||
      !Attribute<FromStrExtractor>(e, "MaximalQuantity", r.MaximalQuantity, d.maximalQuantity) ||
      !Attribute<FromStrExtractor>(e, "Default", r.Default, false) || !ReadSubtypesOf(e, r))
    return Failed();
  return true;
}

template <>
bool ComplexTypeDeserializer<OsDevices_xml_t>::operator()(const xmlNode* e,
                                                          OsDevices_xml_t& r) const {
  // There is no wrapping element as with List: the entry is passed as the container, and its
  // children named Device become the records.
  if (e == nullptr) return Failed();
  // The devices are the entry's own children.
  if (!Attribute<OsIdExtractorFromStr>(e, "OsId", r.OsId) ||
      !ListDeserializer<VmDeviceType_xml_t, ComplexTypeDeserializer<VmDeviceType_xml_t>>("Device")(
          e, r.Devices))
    return Failed();
  return true;
}

template <>
bool ComplexTypeDeserializer<HypervisorVersionInfo_xml_t>::operator()(
    const xmlNode* e, HypervisorVersionInfo_xml_t& r) const {
  if (e == nullptr) return Failed();
  // Of these fields only RecomendedNetworkType may be missing, which gives 0. The containers for
  // formats, systems, flags and network types are required even when they hold no items. The OSes
  // list leads down through OsDevices and Device to DeviceSubtype, so a single bad subtype fails
  // the whole version.
  if (!TextField(e, "LogName", r.LogName) ||
      !Mask<VmConfigFormatIdExtractorFromStr>(e, "VmConfigFormats", "Format", r.VmConfigFormats) ||
      !Element<VmConfigFormatIdExtractorFromStr>(e, "RecomendedVmConfigFormat",
                                                 r.RecomendedVmConfigFormat) ||
      !List(e, "OSes", "OsDevices", r.OSes) ||
      !Mask<VmFlagExtractorFromStr>(e, "VirtualMachineFlags", "Flag", r.VirtualMachineFlags) ||
      !Mask<VmNetworkTypeExtractorFromStr>(e, "NetworkTypes", "NetworkType", r.NetworkTypes) ||
      !Element<VmNetworkTypeExtractorFromStr>(e, "RecomendedNetworkType", r.RecomendedNetworkType,
                                              0u) ||
      !Element<VirtualDiskTemplateIdExtractorFromStr>(e, "DiskTemplate1", r.DiskTemplate1) ||
      !Element<VirtualDiskTemplateIdExtractorFromStr>(e, "DiskTemplate2", r.DiskTemplate2))
    return Failed();
  return true;
}

template <>
bool ComplexTypeDeserializer<HypervisorInfo_xml_t>::operator()(const xmlNode* e,
                                                               HypervisorInfo_xml_t& r) const {
  if (e == nullptr) return Failed();
  // RecomendedVersion is read as a plain value, not as a name from a table, and is 0 when the
  // element is absent.
  if (!Attribute<VmHypervisorIdExtractorFromStr>(e, "HypervisorId", r.HypervisorId) ||
      !Mask<WizzardTargetExtractorFromStr>(e, "WizzardTargets", "WizzardTarget",
                                           r.WizzardTargets) ||
      !List(e, "Versions", "Version", r.Versions) ||
      !Element<FromStrExtractor>(e, "RecomendedVersion", r.RecomendedVersion, 0u))
    return Failed();
  return true;
}

template <>
bool ComplexTypeDeserializer<P2vParameters_xml_t>::operator()(const xmlNode* e,
                                                              P2vParameters_xml_t& r) const {
  if (e == nullptr) return Failed();
  // The top of the recursion. An unknown Id in one P2vOs leaves five lines in the log: from the
  // enumeration, the single value, the P2vOs record, the list and this record. ReadDocument then
  // adds its own.
  if (!List(e, "P2vOses", "P2vOs", r.P2vOses) ||
      !List(e, "VirtualDisksTemplates", "VirtualDisksTemplate", r.VirtualDisksTemplates) ||
      !List(e, "Hypervisors", "Hypervisor", r.Hypervisors))
    return Failed();
  return true;
}

// ---- the file ----------------------------------------------------------

namespace {

// A macro and not a function, so that __LINE__ is the place where the error was reported.
#define P2VDB_FILE_ERROR(...) P2vDbPlacedLine(kP2vDbReaderUnit, __LINE__, __VA_ARGS__)

// Never the network; no external subset or entity is loaded or
// substituted (neither DTDLOAD nor NOENT); the parser's complaints stay
// off the engine's standard error. Blank text between elements stays in
// the tree: a device without subtypes must be empty.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Meant only for a file that was opened: it closes the file before deleting the object.
struct FileCloser {
  void operator()(CNAFile* file) const {
    file->CloseFile();
    delete file;
  }
};

// The file's bytes, refused past the bound.
bool ReadBytes(const char* path, std::vector<char>* bytes) {
  // Held by a plain unique_ptr until the open succeeds, so a failed open deletes the object
  // without calling CloseFile on it.
  std::unique_ptr<CNAFile> file(CreateArcFile());
  if (!file) return false;
  if (file->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return false;
  // From here on every return path closes the file and then deletes it.
  std::unique_ptr<CNAFile, FileCloser> open(file.release());
  const uint64_t size = open->GetFileSize();
  // Checked before the buffer is allocated and before the size is narrowed, so an oversized file
  // costs no memory.
  if (size > kP2vDbMaxFileBytes) return false;
  bytes->assign(static_cast<size_t>(size), 0);
  // An empty file is not read and counts as success here; it fails later, when the parser finds no
  // document in zero bytes.
  return size == 0 || open->ReadFile(bytes->data(), static_cast<uint32_t>(size)) == 0;
}

// xmlFreeDoc releases the whole tree, so node pointers taken from the document are valid only
// while its DocPtr lives.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

DocPtr Parse(const char* bytes, size_t size) {
  // Checked here as well because ReadXmlConfigFromMemory does not go through ReadBytes. It must
  // come before the cast to int below.
  if (size > kP2vDbMaxFileBytes) return nullptr;
  // Without XML_PARSE_RECOVER among the options, malformed XML gives a null document instead of a
  // partial tree.
  return DocPtr(xmlReadMemory(bytes, static_cast<int>(size), nullptr, "UTF-8", kParseOptions));
}

uint32_t ReadDocument(const xmlDoc* doc, P2vParameters_xml_t& parameters) {
  // The three failures in this function return the same code, so only the log tells them apart.
  const xmlNode* root = xmlDocGetRootElement(doc);
  if (root == nullptr) {
    P2VDB_FILE_ERROR("Error in p2v DB. Can not extract root node of xml file!\n");
    return JRV_E_BAD_PARAMETER;
  }
  // The root's name alone is matched with its case.
  if (root->name == nullptr || xmlStrcmp(root->name, BAD_CAST "P2vParameters") != 0) {
    P2VDB_FILE_ERROR("Error in p2v DB. Unexpected name of root node of xml == %s!\n",
                     root->name ? reinterpret_cast<const char*>(root->name) : "nullptr");
    return JRV_E_BAD_PARAMETER;
  }
  // From here on parameters is being filled, which is why a failure can leave some of its records
  // behind.
  if (!ComplexTypeDeserializer<P2vParameters_xml_t>()(root, parameters)) {
    P2VDB_FILE_ERROR("Error in p2v DB. Root node deserializer failed!\n");
    return JRV_E_BAD_PARAMETER;
  }
  return JRV_OK;
}

}  // namespace

uint32_t ReadXmlConfigFromMemory(const char* bytes, size_t size, P2vParameters_xml_t& parameters) {
  // Calling this again once the library is initialised does no harm, so each entry point does it
  // without keeping a flag.
  xmlInitParser();
  // The document is owned by this function and stays alive until ReadDocument has copied what it
  // needs into parameters.
  const DocPtr doc = Parse(bytes, size);
  if (!doc) {
    P2VDB_FILE_ERROR("Error in p2v DB. Load configuration file failed!\n");
    return JRV_E_BAD_PARAMETER;
  }
  return ReadDocument(doc.get(), parameters);
}

// The parser is initialised on every read but never cleaned up: other
// parts of the engine (the action file, the disk-facet document) use
// libxml2 too, and its clean-up would pull its state from under them.
uint32_t ReadXmlConfig(const char* path, P2vParameters_xml_t& parameters) {
  // Has to come before the trace line, which prints the path with %s.
  if (path == nullptr) {
    P2VDB_FILE_ERROR("Error in p2v DB. Configuration file is not specified!\n");
    // Keeps the parser initialised on this early return as well, so that it holds for every call.
    xmlInitParser();
    return JRV_E_BAD_PARAMETER;
  }
  xmlInitParser();
  P2vDbTraceLine("Load configuration file %s ...\n", path);
  std::vector<char> bytes;
  DocPtr doc;
  // A file that cannot be read and one that cannot be parsed both leave doc null and are reported
  // with the same message.
  if (ReadBytes(path, &bytes)) doc = Parse(bytes.data(), bytes.size());
  if (!doc) {
    P2VDB_FILE_ERROR("Error in p2v DB. Load configuration file failed!\n");
    return JRV_E_BAD_PARAMETER;
  }
  // Written once the XML is parsed but before any record is read, so this line in the log does not
  // mean that the database was accepted.
  P2vDbTraceLine("Configuration file %s has been loaded.\n", path);
  return ReadDocument(doc.get(), parameters);
}
