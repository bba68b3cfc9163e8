// SPDX-License-Identifier: GPL-2.0-or-later
// The Hyper-V 2012 configuration document below "configuration": one record
// class per element with children, three typed leaves, and the manifest's
// numbered vdev items. Records hold no values of their own and write every
// member, set or not, in declaration order; the serializer sets the texts.
#pragma once
#include <cstdint>
#include <new>

#include "engine/VM/src/base/vmxmlentry.h"
#include "engine/VM/src/hv2012/extensiblexmlnode.h"

namespace VM {

// The leaves: element, "type" attribute, text.
class HYPERV_XML_integer : public XMLBaseEntry {
 public:
  HYPERV_XML_integer(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLBaseEntry(log, mem, XML_DataType::integer, XML_LayoutScheme::typedElement) {}
};
class HYPERV_XML_string : public XMLBaseEntry {
 public:
  HYPERV_XML_string(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLBaseEntry(log, mem, XML_DataType::string, XML_LayoutScheme::typedElement) {}
};
// The serializer gives these leaves the words "True" and "False" as ready text, not a number.
class HYPERV_XML_bool : public XMLBaseEntry {
 public:
  HYPERV_XML_bool(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLBaseEntry(log, mem, XML_DataType::boolShort, XML_LayoutScheme::typedElement) {}
};

class Hyper_List : public XMLElementEntry {
 public:
  Hyper_List(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), size(log, mem) {}
  // WriteTemplate sets this to "0" and no later step changes it, so the document declares an empty
  // snapshot list.
  HYPERV_XML_integer size;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_Snapshots : public XMLElementEntry {
 public:
  Hyper_Snapshots(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), list(log, mem) {}
  Hyper_List list;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_GlobalSettings : public XMLElementEntry {
 public:
  Hyper_GlobalSettings(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        disk_merge_pending(log, mem),
        snapshots(log, mem),
        vhd_path_acled(log, mem) {}
  HYPERV_XML_bool disk_merge_pending;
  Hyper_Snapshots snapshots;
  HYPERV_XML_bool vhd_path_acled;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

// One manifest item, describing a single device. AssignDeviceDeclaration fills all four leaves,
// three from the declaration table and `instance` from a new GUID.
class Hyper_Vdev : public XMLElementEntry {
 public:
  Hyper_Vdev(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        device(log, mem),
        flags(log, mem),
        instance(log, mem),
        name(log, mem) {}
  HYPERV_XML_string device;
  HYPERV_XML_integer flags;
  // The link between the manifest and the device's own element: the same GUID, wrapped in
  // underscores, is the name under which AddNamedDevice files that element.
  HYPERV_XML_string instance;
  HYPERV_XML_string name;

 protected:
  uint32_t ExportMembers(uint32_t pass, VmXMLNode* element) override;
};

// A numbered list of `ItemRecord` records (decimal, lower case), each made from
// the list's memory manager.
template <class ItemRecord, uint32_t Width, uint32_t FirstIndex>
class HyperIndexedList : public XmlListWithIndexes {
 public:
  // The braces give the digit count, base 10, lower case and the number of the first item. With a
  // Width of 3 and a FirstIndex of 1, the first item is numbered 001.
  HyperIndexedList(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XmlListWithIndexes(log, mem, {Width, 10, false, FirstIndex}) {}
  // The base class knows its items only as XMLEntry. Since ItemRecord alone is made here, code
  // that adds an item may cast the result back to ItemRecord, as AddDeviceDeclForManifest does
  // with Hyper_Vdev.
  XMLEntry* CreateData() override { return new (m_mem) ItemRecord(m_log, m_mem); }
};

// The manifest's items: vdev001, vdev002 ...
using Hyper_Vdev_List = HyperIndexedList<Hyper_Vdev, 3, 1>;

class Hyper_Manifest : public XMLElementEntry {
 public:
  Hyper_Manifest(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), size(log, mem), vdev(log, mem), version(log, mem) {}
  // Must agree with the number of items in `vdev`. WriteDevices sets it once the last device has
  // been declared, so a declaration added after that step would leave it too low.
  HYPERV_XML_integer size;
  Hyper_Vdev_List vdev;
  HYPERV_XML_integer version;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

// An element without children: ExportMembers adds nothing and returns 0, the success code, so the
// export goes on with the next record.
class Hyper_Savedstate : public XMLElementEntry {
 public:
  using XMLElementEntry::XMLElementEntry;

 protected:
  uint32_t ExportMembers(uint32_t /*flags*/, VmXMLNode* /*element*/) override { return 0; }
};

class Hyper_Properties : public XMLElementEntry {
 public:
  Hyper_Properties(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        global_id(log, mem),
        last_powered_off_time(log, mem),
        last_powered_on_time(log, mem),
        last_state_change_time(log, mem),
        name(log, mem),
        notes(log, mem),
        parent_instance_id(log, mem),
        subtype(log, mem),
        type_id(log, mem),
        version(log, mem) {}
  // Holds the same GUID text as Hyper_Global::logical_id. WriteTemplate and WriteVmAttributes set
  // the two together, and a change to one needs the same change to the other.
  HYPERV_XML_string global_id;
  HYPERV_XML_integer last_powered_off_time;
  HYPERV_XML_integer last_powered_on_time;
  HYPERV_XML_integer last_state_change_time;
  HYPERV_XML_string name;
  HYPERV_XML_string notes;
  HYPERV_XML_string parent_instance_id;
  // "1" for kHvConfigV3 and "0" for the other configuration versions.
  HYPERV_XML_integer subtype;
  HYPERV_XML_string type_id;
  // The template's "512" is a first value only. WriteVersions replaces it with "1024" for
  // kHvConfigV1 and with "1280" for the others.
  HYPERV_XML_integer version;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_Global : public XMLElementEntry {
 public:
  Hyper_Global(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), logical_id(log, mem) {}
  HYPERV_XML_string logical_id;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_Bank : public XMLElementEntry {
 public:
  Hyper_Bank(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), size(log, mem) {}
  // Filled with the number from GetMemorySize, passed on without any conversion of units.
  HYPERV_XML_integer size;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_Memory : public XMLElementEntry {
 public:
  Hyper_Memory(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), bank(log, mem) {}
  Hyper_Bank bank;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_Processors : public XMLElementEntry {
 public:
  Hyper_Processors(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        count(log, mem),
        limit(log, mem),
        reservation(log, mem),
        weight(log, mem) {}
  // Comes from the machine's attributes, while the other three leaves keep the template's values.
  HYPERV_XML_integer count;
  HYPERV_XML_integer limit;
  HYPERV_XML_integer reservation;
  HYPERV_XML_integer weight;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_Topology : public XMLElementEntry {
 public:
  Hyper_Topology(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), low_mmio_gap_mb(log, mem) {}
  HYPERV_XML_integer low_mmio_gap_mb;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_Settings : public XMLElementEntry {
 public:
  Hyper_Settings(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        global(log, mem),
        memory(log, mem),
        processors(log, mem),
        topology(log, mem),
        stopped_at_host_shutdown(log, mem) {}
  Hyper_Global global;
  Hyper_Memory memory;
  Hyper_Processors processors;
  Hyper_Topology topology;
  HYPERV_XML_bool stopped_at_host_shutdown;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

// The root: the device elements first (newest first), then the five
// records.
class Hyper_Configuration : public XMLElementEntry {
 public:
  // The records are direct members, so the whole fixed part of the document is built here with one
  // log and one memory manager and lives as long as this object. Only device elements and vdev
  // items are allocated during a run.
  Hyper_Configuration(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        devices(log, mem),
        global_settings(log, mem),
        manifest(log, mem),
        savedstate(log, mem),
        properties(log, mem),
        settings(log, mem) {}
  // Takes over the elements that AddEntry accepts. They stay after a successful export, so
  // ResetState must clear them before the next run, or the devices of the previous machine would
  // be written again.
  DynamicXmlNode devices;
  Hyper_GlobalSettings global_settings;
  Hyper_Manifest manifest;
  Hyper_Savedstate savedstate;
  Hyper_Properties properties;
  Hyper_Settings settings;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

}  // namespace VM
