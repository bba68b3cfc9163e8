// SPDX-License-Identifier: GPL-2.0-or-later
// The OVF descriptor as schema entries: one class per element kind of the
// envelope. The document version (1 = OVF 0.9, 2 = OVF 1.0) and the
// extension namespace flags (bit 0: VMware) decide element names and which
// members are written; the envelope hands both down so every section agrees.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmxmlentry.h"

namespace VM {

// Models the descriptor as a tree of entries held by value under one envelope, with lists for the
// elements that repeat. Each element class keeps its attributes and children as members and writes
// them in its ExportMembers override. Elements refer to each other by text, not by pointer: an
// item's hostResource names a disk, the disk's fileRef names a file, and an item's parent holds
// the instanceId of another item. Changing one of these identifiers therefore means changing the
// texts that refer to it.
inline constexpr uint32_t kOvfVersion09 = 1;
inline constexpr uint32_t kOvfVersion10 = 2;
// A bit mask, tested with & in OVF_shape, so further namespaces need bits of their own.
inline constexpr uint32_t kOvfNamespaceVmw = 1;

// A child element holding only its text; left out while unset.
class OVF_XML_base : public XMLBaseEntry {
 public:
  OVF_XML_base(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLBaseEntry(log, mem, XML_DataType::none, XML_LayoutScheme::element) {}
  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;
};

// An attribute of the owner's element; left out while unset.
using OVF_XML_base_arrtib = XMLAttribEntry;

// The two switches every section that depends on them carries.
struct OVF_shape {
  // A fresh section describes OVF 1.0 without extensions until the setters of its owner say
  // otherwise.
  uint32_t version = kOvfVersion10;
  uint32_t ns = 0;
  // V1 and V2 compare for equality, so a version other than 1 or 2 makes both of them false.
  bool V1() const { return version == kOvfVersion09; }
  bool V2() const { return version == kOvfVersion10; }
  bool Vmw() const { return (ns & kOvfNamespaceVmw) != 0; }
};

// One file of the package. Its id is what OVF_disk::fileRef must repeat, and its href is what
// tells whether a path is already listed.
class OVF_file : public XMLElementEntry {
 public:
  OVF_file(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        id(log, mem),
        href(log, mem),
        compression(log, mem),
        size(log, mem),
        chunkSize(log, mem) {}
  // The id attribute doubles as the entry's identifier, so setting either one changes the other.
  const char* GetID() override { return id.GetText(); }
  uint32_t SetID(const char* text) override { return id.SetText(text); }

  OVF_XML_base_arrtib id, href, compression, size, chunkSize;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using OVF_file_list = XMLListOf<OVF_file>;

class OVF_references : public XMLElementEntry {
 public:
  OVF_references(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), files(log, mem) {}
  OVF_file_list files;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// One virtual disk. It points at its backing file through fileRef, and devices point at it through
// diskId, for example "/disk/vmdisk1".
class OVF_disk : public XMLElementEntry {
 public:
  OVF_disk(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        diskId(log, mem),
        fileRef(log, mem),
        capacity(log, mem),
        populatedSize(log, mem),
        format(log, mem) {}
  const char* GetID() override { return diskId.GetText(); }
  uint32_t SetID(const char* text) override { return diskId.SetText(text); }

  // The format holds a URI that names the disk type, not a short type name.
  OVF_XML_base_arrtib diskId, fileRef, capacity, populatedSize, format;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using OVF_disk_list = XMLListOf<OVF_disk>;

class OVF_diskSection : public XMLElementEntry {
 public:
  OVF_diskSection(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), info(log, mem), disks(log, mem) {}
  OVF_XML_base info;
  OVF_disk_list disks;
  // A copy of the envelope's switches. It has to match the copies in the other sections, or one
  // document would mix two dialects.
  OVF_shape shape;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// One logical network. It has no identifier of its own: adapters refer to it by name, so two
// entries must not share a name.
class OVF_network : public XMLElementEntry {
 public:
  OVF_network(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), name(log, mem), description(log, mem) {}
  OVF_XML_base_arrtib name;
  OVF_XML_base description;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using OVF_network_list = XMLListOf<OVF_network>;

class OVF_networkSection : public XMLElementEntry {
 public:
  OVF_networkSection(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), info(log, mem), networks(log, mem) {}
  OVF_XML_base info;
  OVF_network_list networks;
  OVF_shape shape;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// The guest system. The id, osType and description are set together from one table row and are
// matched together when read back.
class OVF_operatingSystemSection : public XMLElementEntry {
 public:
  OVF_operatingSystemSection(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        id(log, mem),
        osType(log, mem),
        info(log, mem),
        description(log, mem) {}
  OVF_XML_base_arrtib id, osType;
  OVF_XML_base info, description;
  OVF_shape shape;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// Identity of the virtual hardware: virtualSystemIdentifier carries the machine's name and
// virtualSystemType the hardware family, such as "vmx-08".
class OVF_system : public XMLElementEntry {
 public:
  OVF_system(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        caption(log, mem),
        description(log, mem),
        elementName(log, mem),
        instanceId(log, mem),
        virtualSystemIdentifier(log, mem),
        virtualSystemType(log, mem) {}
  OVF_XML_base caption, description, elementName, instanceId, virtualSystemIdentifier,
      virtualSystemType;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// A single key and value pair. The machine uses it for the firmware choice, with key "firmware"
// and value "bios" or "efi".
class OVF_vmwConfig : public XMLElementEntry {
 public:
  OVF_vmwConfig(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), required(log, mem), key(log, mem), value(log, mem) {}
  OVF_XML_base_arrtib required, key, value;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// One device: three attributes, then the resource allocation elements in
// the schema's order (the order is what readers of the schema check).
class OVF_item : public XMLElementEntry {
 public:
  OVF_item(OMVL::CLog* log, OMVL::CMemoryManager* mem);
  // Lookup by identifier and the parent links both rest on instanceId, so it must be unique within
  // the item list.
  const char* GetID() override { return instanceId.GetText(); }
  uint32_t SetID(const char* text) override { return instanceId.SetText(text); }

  OVF_XML_base_arrtib required, configuration, bound;
  // The parent element holds the instanceId of the owning item and stays unset for a root item.
  // The meaning of virtualQuantity depends on resourceType: a count for processors, megabytes for
  // memory.
  OVF_XML_base address, addressOnParent, allocationUnits, automaticAllocation,
      automaticDeallocation, caption, connection, consumerVisibility, description, elementName,
      hostResource, instanceId, limit, mappingBehavior, otherResourceType, parent, poolId,
      reservation, resourceSubType, resourceType, virtualQuantity, weight;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using OVF_item_list = XMLListOf<OVF_item>;

class OVF_virtualHardwareSection : public XMLElementEntry {
 public:
  OVF_virtualHardwareSection(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        info(log, mem),
        system(log, mem),
        items(log, mem),
        vmwConfig(log, mem) {}
  OVF_XML_base info;
  OVF_system system;
  // A flat list: processors, memory, controllers and the devices attached to them are all siblings
  // here, and the tree exists just in their parent elements.
  OVF_item_list items;
  OVF_vmwConfig vmwConfig;
  OVF_shape shape;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class OVF_virtualSystem : public XMLElementEntry {
 public:
  OVF_virtualSystem(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        id(log, mem),
        info(log, mem),
        name(log, mem),
        os(log, mem),
        hardware(log, mem) {}
  const char* GetID() override { return id.GetText(); }
  uint32_t SetID(const char* text) override { return id.SetText(text); }
  // The os and hardware members each hold an OVF_shape of their own, so assigning this class's
  // shape directly would leave them on the old version.
  void SetVersion(uint32_t version);
  void SetNamespace(uint32_t ns);

  OVF_XML_base_arrtib id;
  OVF_XML_base info, name;
  OVF_operatingSystemSection os;
  OVF_virtualHardwareSection hardware;
  OVF_shape shape;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// The root of the tree. It holds one virtual system by value, so an envelope describes a single
// machine, while files, disks and networks are shared lists beside it.
class OVF_envelope : public XMLElementEntry {
 public:
  OVF_envelope(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        references(log, mem),
        diskSection(log, mem),
        networkSection(log, mem),
        virtualSystem(log, mem) {}
  // Use this and SetNamespace rather than writing to shape: the getters read the envelope's copy
  // alone and would not show that a section had fallen behind.
  void SetVersion(uint32_t version);
  void SetNamespace(uint32_t ns);
  uint32_t GetVersion() const { return shape.version; }
  uint32_t GetNamespace() const { return shape.ns; }

  OVF_references references;
  OVF_diskSection diskSection;
  OVF_networkSection networkSection;
  OVF_virtualSystem virtualSystem;
  OVF_shape shape;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

}  // namespace VM
