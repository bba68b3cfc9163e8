// SPDX-License-Identifier: GPL-2.0-or-later
// The Virtual PC configuration document (.vmc) as schema entries: a fixed
// tree in which every container and value element is always written (a
// value without text as an empty element with its type), repeated
// elements come from lists whose members carry an "id" attribute, and only
// "scsi_adapter" depends on state. The writer (vmvmc.h) fills it.
#pragma once
#include "engine/VM/src/base/vmxmlentry.h"

namespace VM {

// The value leaves: an element with a "type" attribute and the text.
template <XML_DataType kType>
class VMC_XML_value : public XMLBaseEntry {
 public:
  // The data type is fixed by the template argument, so an element's type can't be changed at run
  // time; typedElement selects the layout with the type attribute.
  VMC_XML_value(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLBaseEntry(log, mem, kType, XML_LayoutScheme::typedElement) {}
};
using VMC_XML_integer = VMC_XML_value<XML_DataType::integer>;
using VMC_XML_string = VMC_XML_value<XML_DataType::string>;
using VMC_XML_boolean = VMC_XML_value<XML_DataType::boolean>;
using VMC_XML_bytes = VMC_XML_value<XML_DataType::bytes>;

// A list member: found in its list by its "id" attribute.
class VMC_member : public XMLElementEntry {
 public:
  // The device code casts list entries to this class to reach their id, so a class used in those
  // lists must derive from it.
  VMC_member(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), id(log, mem) {}
  // Returns the attribute's own text, not a copy, so the pointer should not be kept across a
  // change of the id.
  const char* GetID() override { return id.GetText(); }
  uint32_t SetID(const char* text) override { return id.SetText(text); }

  // Holds a decimal number as text. Device identifiers are built from it, not from the member's
  // position, so it must be unique within its list.
  XMLAttribEntry id;
};

class VMC_pathname : public XMLElementEntry {
 public:
  VMC_pathname(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), absolute(log, mem), relative(log, mem) {}
  VMC_XML_string absolute;
  // The form that the device code fills: the image path of a floppy or drive goes here as given,
  // and "absolute" stays unset.
  VMC_XML_string relative;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// One drive position on an IDE or SCSI controller; its id becomes the high half of the drive's
// number.
class VMC_location : public VMC_member {
 public:
  VMC_location(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : VMC_member(log, mem), drive_type(log, mem), pathname(log, mem), undo_pathname(log, mem) {}
  // 1 for a hard disk and 2 for a CD-ROM; GetDeviceInternal reports other values as no device
  // type.
  VMC_XML_integer drive_type;
  VMC_pathname pathname;
  // Not filled by CreateDrive, which sets the main pathname alone.
  VMC_pathname undo_pathname;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VMC_location_list = XMLListOf<VMC_location>;

class VMC_virtual_network : public XMLElementEntry {
 public:
  VMC_virtual_network(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), id(log, mem), name(log, mem) {}
  // Sixteen bytes as 32 hexadecimal digits, taken from the network table in vmvmc.cpp. It is an
  // element and has nothing to do with a list member's id attribute.
  VMC_XML_bytes id;
  VMC_XML_string name;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// One network card; its virtual network stays unset for a connection that has no row in the
// network table, such as bridged.
class VMC_ethernet_controller : public VMC_member {
 public:
  VMC_ethernet_controller(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : VMC_member(log, mem), virtual_network(log, mem) {}
  VMC_virtual_network virtual_network;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VMC_ethernet_controller_list = XMLListOf<VMC_ethernet_controller>;

class VMC_ethernet_adapter : public XMLElementEntry {
 public:
  VMC_ethernet_adapter(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), controller_count(log, mem), ethernet_controller(log, mem) {}
  // Must match the number of members in the list below. The list does not keep it up to date:
  // InternalCreate sets it to 0 and CreateTopLevel adds one for each card.
  VMC_XML_integer controller_count;
  VMC_ethernet_controller_list ethernet_controller;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// A SCSI controller holds its drives in the same kind of location list as an IDE controller, which
// lets CreateDrive treat the two alike once the list is chosen.
class VMC_scsi_controller : public VMC_member {
 public:
  VMC_scsi_controller(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : VMC_member(log, mem),
        adapter_scsi_id(log, mem),
        adapter_shared(log, mem),
        location(log, mem) {}
  // Set to 7 for each controller that CreateTopLevel makes.
  VMC_XML_integer adapter_scsi_id;
  VMC_XML_boolean adapter_shared;
  VMC_location_list location;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VMC_scsi_controller_list = XMLListOf<VMC_scsi_controller>;

class VMC_scsi_adapter : public XMLElementEntry {
 public:
  VMC_scsi_adapter(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), controller_count(log, mem), scsi_controller(log, mem) {}
  // Not set when the configuration is created; the first controller raises it from unset, which
  // counts as 0, to 1.
  VMC_XML_integer controller_count;
  VMC_scsi_controller_list scsi_controller;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VMC_ide_controller : public VMC_member {
 public:
  VMC_ide_controller(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : VMC_member(log, mem), location(log, mem) {}
  // The drives of this controller; location ids are unique within one controller, so two
  // controllers may both have a location 0.
  VMC_location_list location;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VMC_ide_controller_list = XMLListOf<VMC_ide_controller>;

class VMC_ide_adapter : public XMLElementEntry {
 public:
  VMC_ide_adapter(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), ide_controller(log, mem) {}
  VMC_ide_controller_list ide_controller;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// Holds the Ethernet, SCSI and IDE branches at all times; the flag below decides about output and
// does not touch the contents.
class VMC_pci_bus : public XMLElementEntry {
 public:
  VMC_pci_bus(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        ethernet_adapter(log, mem),
        scsi_adapter(log, mem),
        ide_adapter(log, mem) {}
  VMC_ethernet_adapter ethernet_adapter;
  // May hold controllers while hasScsiAdapter is false, since CreateTopLevel does not look at the
  // flag; saving is then refused.
  VMC_scsi_adapter scsi_adapter;
  VMC_ide_adapter ide_adapter;
  bool hasScsiAdapter = false;  // whether "scsi_adapter" is written

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VMC_memory : public XMLElementEntry {
 public:
  VMC_memory(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), ram_size(log, mem) {}
  // The size in megabytes, as SetMemorySize receives it. This element is the value's only store,
  // so GetMemorySize reads it back from here.
  VMC_XML_integer ram_size;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VMC_standard : public XMLElementEntry {
 public:
  VMC_standard(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), name(log, mem), version(log, mem) {}
  // The product name, which doubles as the record of the chosen vendor: GetFormatInfo finds the
  // vendor again by comparing this text. Unset means no vendor.
  VMC_XML_string name;
  // Set and cleared together with the name; it is not used to recognise the vendor.
  VMC_XML_string version;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VMC_floppy : public VMC_member {
 public:
  VMC_floppy(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : VMC_member(log, mem), pathname(log, mem), auto_detect(log, mem) {}
  VMC_pathname pathname;
  // Set to "true" on request and otherwise left unset, so the element is then written empty rather
  // than as "false".
  VMC_XML_boolean auto_detect;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VMC_floppy_list = XMLListOf<VMC_floppy>;

// A port's backing decides which of the fields is filled: the type for a host port, one of the two
// texts for a pipe or a file.
class VMC_serial_port : public VMC_member {
 public:
  VMC_serial_port(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : VMC_member(log, mem),
        port_type(log, mem),
        connect_immediately(log, mem),
        pipe_name(log, mem),
        text_file_path(log, mem) {}
  VMC_XML_integer port_type;
  VMC_XML_boolean connect_immediately;
  VMC_XML_string pipe_name;
  // The output file of a port backed by a file; for a pipe the same image path goes to pipe_name
  // instead.
  VMC_XML_string text_file_path;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VMC_serial_port_list = XMLListOf<VMC_serial_port>;

class VMC_parallel_port : public XMLElementEntry {
 public:
  VMC_parallel_port(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        port_type(log, mem),
        port_shared(log, mem),
        port_name(log, mem) {}
  // Also tells whether the port exists at all: any value but 0 makes the device functions count
  // and report a parallel port.
  VMC_XML_integer port_type;
  VMC_XML_boolean port_shared;
  VMC_XML_string port_name;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VMC_super_io : public XMLElementEntry {
 public:
  VMC_super_io(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        floppy(log, mem),
        serial_port(log, mem),
        parallel_port(log, mem) {}
  // Never empty after a successful InternalCreate, which adds a floppy with id 0.
  VMC_floppy_list floppy;
  VMC_serial_port_list serial_port;
  VMC_parallel_port parallel_port;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VMC_hardware : public XMLElementEntry {
 public:
  VMC_hardware(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        memory(log, mem),
        pci_bus(log, mem),
        standard(log, mem),
        super_io(log, mem) {}
  VMC_memory memory;
  // Reached through PciBus() in the machine's code, as super_io is through SuperIo().
  VMC_pci_bus pci_bus;
  VMC_standard standard;
  VMC_super_io super_io;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VMC_sound : public XMLElementEntry {
 public:
  VMC_sound(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), sound_adapter(log, mem) {}
  // The text "true" makes the sound card a device; "false", set on creation, and an unset value
  // both mean there is none.
  VMC_XML_boolean sound_adapter;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VMC_settings : public XMLElementEntry {
 public:
  VMC_settings(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), sound(log, mem) {}
  VMC_sound sound;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// The root, written as "preferences".
class VMC_preferences : public XMLElementEntry {
 public:
  VMC_preferences(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), version(log, mem), hardware(log, mem), settings(log, mem) {}
  // The version of the document format, set to "2.0" on creation; the version in "standard" is the
  // product's and is independent of it.
  VMC_XML_string version;
  VMC_hardware hardware;
  VMC_settings settings;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

}  // namespace VM
