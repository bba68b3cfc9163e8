// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hv2012/hypervdocument.h"

#include "engine/VM/src/base/vmstatus.h"

namespace VM {

// Gives each record of the configuration document its list of child elements, as pairs of an
// element name and the address of the member that writes it. The serializer fills the leaves and
// then exports the root record, and a member that is itself a record supplies its own children
// through its own ExportMembers. The order of the pairs is the order handed to ExportAll, so
// moving a pair moves the element. A new member needs a pair here as well as its declaration, or
// it stays out of the file.
uint32_t Hyper_List::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element, {{"size", &size}});
}

uint32_t Hyper_Snapshots::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element, {{"list", &list}});
}

uint32_t Hyper_GlobalSettings::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element,
                   {{"disk_merge_pending", &disk_merge_pending},
                    {"snapshots", &snapshots},
                    {"vhd_path_acled", &vhd_path_acled}});
}

// The first parameter is called `pass` here because the record has a member named `flags`, which a
// parameter of that name would hide in the list below.
uint32_t Hyper_Vdev::ExportMembers(uint32_t pass, VmXMLNode* element) {
  return ExportAll(
      pass, element,
      {{"device", &device}, {"flags", &flags}, {"instance", &instance}, {"name", &name}});
}

uint32_t Hyper_Manifest::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element, {{"size", &size}, {"vdev", &vdev}, {"version", &version}});
}

uint32_t Hyper_Properties::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element,
                   {{"global_id", &global_id},
                    {"last_powered_off_time", &last_powered_off_time},
                    {"last_powered_on_time", &last_powered_on_time},
                    {"last_state_change_time", &last_state_change_time},
                    {"name", &name},
                    {"notes", &notes},
                    {"parent_instance_id", &parent_instance_id},
                    {"subtype", &subtype},
                    {"type_id", &type_id},
                    {"version", &version}});
}

uint32_t Hyper_Global::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element, {{"logical_id", &logical_id}});
}

uint32_t Hyper_Bank::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element, {{"size", &size}});
}

uint32_t Hyper_Memory::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element, {{"bank", &bank}});
}

uint32_t Hyper_Processors::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(
      flags, element,
      {{"count", &count}, {"limit", &limit}, {"reservation", &reservation}, {"weight", &weight}});
}

uint32_t Hyper_Topology::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element, {{"low_mmio_gap_mb", &low_mmio_gap_mb}});
}

uint32_t Hyper_Settings::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element,
                   {{"global", &global},
                    {"memory", &memory},
                    {"processors", &processors},
                    {"topology", &topology},
                    {"stopped_at_host_shutdown", &stopped_at_host_shutdown}});
}

uint32_t Hyper_Configuration::ExportMembers(uint32_t flags, VmXMLNode* element) {
  // The device elements go straight into the configuration element, with no wrapper of their own,
  // and ahead of the fixed records. A failure here returns before any of those records is written.
  if (const uint32_t rc = devices.Export(flags, nullptr, element)) return Report(m_log, rc);
  return ExportAll(flags, element,
                   {{"global_settings", &global_settings},
                    {"manifest", &manifest},
                    {"savedstate", &savedstate},
                    {"properties", &properties},
                    {"settings", &settings}});
}

}  // namespace VM
