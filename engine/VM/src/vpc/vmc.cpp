// SPDX-License-Identifier: GPL-2.0-or-later
// Each element's children in the order the .vmc file carries them.
#include "engine/VM/src/vpc/vmc.h"

namespace VM {

// Turns the tree of .vmc elements into XML by listing, for each container, the names of its
// children next to the members that hold them. Each override hands that list to ExportAll together
// with the flags and the container's own node, and returns its status unchanged. The work starts
// at the root, which VmVMCMachine::AddToXML exports as "preferences". The quoted names are the
// file format itself, so a changed string changes the document, while a renamed member does not. A
// new member of a class reaches the file once it is added to its list here.
uint32_t VMC_pathname::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"absolute", &absolute}, {"relative", &relative}});
}

// The "id" in this list is the attribute inherited from VMC_member; the other three are child
// elements.
uint32_t VMC_location::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"id", &id},
                    {"drive_type", &drive_type},
                    {"pathname", &pathname},
                    {"undo_pathname", &undo_pathname}});
}

// Here "id" is a child element with a type, not the attribute that list members carry.
uint32_t VMC_virtual_network::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"id", &id}, {"name", &name}});
}

uint32_t VMC_ethernet_controller::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"id", &id}, {"virtual_network", &virtual_network}});
}

// The second pair is a list, so one entry stands for all the controllers in it; the count is a
// separate element that the device code keeps in step.
uint32_t VMC_ethernet_adapter::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(
      flags, self,
      {{"controller_count", &controller_count}, {"ethernet_controller", &ethernet_controller}});
}

uint32_t VMC_scsi_controller::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"id", &id},
                    {"adapter_scsi_id", &adapter_scsi_id},
                    {"adapter_shared", &adapter_shared},
                    {"location", &location}});
}

uint32_t VMC_scsi_adapter::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(
      flags, self,
      {{"controller_count", &controller_count}, {"scsi_controller", &scsi_controller}});
}

uint32_t VMC_ide_controller::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"id", &id}, {"location", &location}});
}

// Unlike the Ethernet and SCSI adapters, this one has no controller count to maintain.
uint32_t VMC_ide_adapter::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"ide_controller", &ide_controller}});
}

// With the flag unset the SCSI adapter is left out without an error, even if it holds controllers.
// AddToXML tests for that case before it starts the export.
uint32_t VMC_pci_bus::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (hasScsiAdapter)
    return ExportAll(flags, self,
                     {{"ethernet_adapter", &ethernet_adapter},
                      {"scsi_adapter", &scsi_adapter},
                      {"ide_adapter", &ide_adapter}});
  // The same list without "scsi_adapter"; a child added to the bus must go into both lists.
  return ExportAll(flags, self,
                   {{"ethernet_adapter", &ethernet_adapter}, {"ide_adapter", &ide_adapter}});
}

uint32_t VMC_memory::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"ram_size", &ram_size}});
}

uint32_t VMC_standard::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"name", &name}, {"version", &version}});
}

uint32_t VMC_floppy::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"id", &id}, {"pathname", &pathname}, {"auto_detect", &auto_detect}});
}

uint32_t VMC_serial_port::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"id", &id},
                    {"port_type", &port_type},
                    {"connect_immediately", &connect_immediately},
                    {"pipe_name", &pipe_name},
                    {"text_file_path", &text_file_path}});
}

// There is a single parallel port, so it carries no "id", unlike the serial ports.
uint32_t VMC_parallel_port::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(
      flags, self,
      {{"port_type", &port_type}, {"port_shared", &port_shared}, {"port_name", &port_name}});
}

// Floppies and serial ports are lists, the parallel port is one fixed element.
uint32_t VMC_super_io::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(
      flags, self,
      {{"floppy", &floppy}, {"serial_port", &serial_port}, {"parallel_port", &parallel_port}});
}

uint32_t VMC_hardware::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"memory", &memory},
                    {"pci_bus", &pci_bus},
                    {"standard", &standard},
                    {"super_io", &super_io}});
}

uint32_t VMC_sound::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"sound_adapter", &sound_adapter}});
}

uint32_t VMC_settings::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"sound", &sound}});
}

// The outermost container: the hardware and settings branches hang from here, after the version
// text.
uint32_t VMC_preferences::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"version", &version}, {"hardware", &hardware}, {"settings", &settings}});
}

}  // namespace VM
