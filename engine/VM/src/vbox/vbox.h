// SPDX-License-Identifier: GPL-2.0-or-later
// The VirtualBox machine settings document (.vbox, format "1.11-windows",
// with its own media registry) as schema entries: one class per element,
// holding its attributes, its always-present child elements and its lists.
// Attributes with a constant value are not stored: each export adds them.
// The writer (vmvbox.h) fills the tree.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmxmlentry.h"

namespace VM {

using VBOX_attribute = XMLAttribEntry;

// An element that carries the writer's identifier of a device or medium;
// the identifier is never exported.
class VBOX_identified : public XMLElementEntry {
 public:
  VBOX_identified(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), identifier(log, mem) {}
  const char* GetID() override { return identifier.GetText(); }
  uint32_t SetID(const char* id) override { return identifier.SetText(id); }

  VBOX_attribute identifier;
};

// Elements with no attributes and no children.
class VBOX_empty : public XMLElementEntry {
 public:
  using XMLElementEntry::XMLElementEntry;

 protected:
  uint32_t ExportMembers(uint32_t /*flags*/, VmXMLNode* /*self*/) override { return 0; }
};

// Elements whose only attribute is "enabled" (ACPI, IOAPIC, USB, audio).
class VBOX_enabled : public XMLElementEntry {
 public:
  VBOX_enabled(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), enabled(log, mem) {}
  VBOX_attribute enabled;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

// Elements whose only attribute is "name" (the network attachments).
class VBOX_named : public XMLElementEntry {
 public:
  VBOX_named(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), name(log, mem) {}
  VBOX_attribute name;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_HardDisk : public VBOX_identified {
 public:
  VBOX_HardDisk(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : VBOX_identified(log, mem), uuid(log, mem), location(log, mem), format(log, mem) {}
  VBOX_attribute uuid;
  VBOX_attribute location;
  VBOX_attribute format;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VBOX_HardDisk_List = XMLListOf<VBOX_HardDisk>;

// A CD or floppy image of the media registry.
class VBOX_DVDImages_Image : public VBOX_identified {
 public:
  VBOX_DVDImages_Image(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : VBOX_identified(log, mem), location(log, mem), uuid(log, mem) {}
  VBOX_attribute location;
  VBOX_attribute uuid;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VBOX_DVDImages_Image_list = XMLListOf<VBOX_DVDImages_Image>;

// A media list: its items, each under `kItem`.
template <class List, const char* kItem>
class VBOX_media : public XMLElementEntry {
 public:
  VBOX_media(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), items(log, mem) {}
  List items;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override {
    return ExportAll(flags, self, {{kItem, &items}});
  }
};
inline constexpr char kHardDiskItem[] = "HardDisk";
inline constexpr char kImageItem[] = "Image";
inline constexpr char kOrderItem[] = "Order";
inline constexpr char kAdapterItem[] = "Adapter";
inline constexpr char kControllerItem[] = "StorageController";
using VBOX_HardDisks = VBOX_media<VBOX_HardDisk_List, kHardDiskItem>;
using VBOX_DVDImages = VBOX_media<VBOX_DVDImages_Image_list, kImageItem>;
using VBOX_FloppyImages = VBOX_media<VBOX_DVDImages_Image_list, kImageItem>;

class VBOX_MediaRegistry : public XMLElementEntry {
 public:
  VBOX_MediaRegistry(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        HardDisks(log, mem),
        DVDImages(log, mem),
        FloppyImages(log, mem) {}
  VBOX_HardDisks HardDisks;
  VBOX_DVDImages DVDImages;
  VBOX_FloppyImages FloppyImages;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_CPU : public XMLElementEntry {
 public:
  VBOX_CPU(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), count(log, mem) {}
  VBOX_attribute count;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_Memory : public XMLElementEntry {
 public:
  VBOX_Memory(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), RAMSize(log, mem) {}
  VBOX_attribute RAMSize;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_Order : public XMLElementEntry {
 public:
  VBOX_Order(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), position(log, mem), device(log, mem) {}
  VBOX_attribute position;
  VBOX_attribute device;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VBOX_Order_List = XMLListOf<VBOX_Order>;
using VBOX_Boot = VBOX_media<VBOX_Order_List, kOrderItem>;

class VBOX_Display : public XMLElementEntry {
 public:
  VBOX_Display(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        VRAMSize(log, mem),
        monitorCount(log, mem),
        accelerate3D(log, mem),
        accelerate2DVideo(log, mem) {}
  VBOX_attribute VRAMSize;
  VBOX_attribute monitorCount;
  VBOX_attribute accelerate3D;
  VBOX_attribute accelerate2DVideo;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_RemoteDisplay : public XMLElementEntry {
 public:
  using XMLElementEntry::XMLElementEntry;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

using VBOX_ACPI = VBOX_enabled;
using VBOX_IOAPIC = VBOX_enabled;
using VBOX_USBController = VBOX_enabled;
using VBOX_AudioAdapter = VBOX_enabled;

class VBOX_BIOS : public XMLElementEntry {
 public:
  VBOX_BIOS(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), ACPI(log, mem), IOAPIC(log, mem) {}
  VBOX_ACPI ACPI;
  VBOX_IOAPIC IOAPIC;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_DNS : public XMLElementEntry {
 public:
  VBOX_DNS(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        pass_domain(log, mem),
        use_proxy(log, mem),
        use_host_resolver(log, mem) {}
  VBOX_attribute pass_domain;
  VBOX_attribute use_proxy;
  VBOX_attribute use_host_resolver;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_Alias : public XMLElementEntry {
 public:
  VBOX_Alias(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        logging(log, mem),
        proxy_only(log, mem),
        use_same_ports(log, mem) {}
  VBOX_attribute logging;
  VBOX_attribute proxy_only;
  VBOX_attribute use_same_ports;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_NAT : public XMLElementEntry {
 public:
  VBOX_NAT(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), DNS(log, mem), Alias(log, mem) {}
  VBOX_DNS DNS;
  VBOX_Alias Alias;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VBOX_NAT_list = XMLListOf<VBOX_NAT>;

class VBOX_DisabledModes : public XMLElementEntry {
 public:
  VBOX_DisabledModes(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), NAT(log, mem) {}
  VBOX_NAT NAT;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VBOX_DisabledModes_list = XMLListOf<VBOX_DisabledModes>;

using VBOX_BridgedInterface = VBOX_named;
using VBOX_InternalNetwork = VBOX_named;
using VBOX_HostOnlyInterface = VBOX_named;
using VBOX_BridgedInterface_list = XMLListOf<VBOX_BridgedInterface>;
using VBOX_InternalNetwork_list = XMLListOf<VBOX_InternalNetwork>;
using VBOX_HostOnlyInterface_list = XMLListOf<VBOX_HostOnlyInterface>;

class VBOX_Adapter : public XMLElementEntry {
 public:
  VBOX_Adapter(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        slot(log, mem),
        enabled(log, mem),
        MACAddress(log, mem),
        cable(log, mem),
        speed(log, mem),
        type(log, mem),
        NAT(log, mem),
        BridgedInterface(log, mem),
        InternalNetwork(log, mem),
        HostOnlyInterface(log, mem),
        DisabledModes(log, mem) {}
  VBOX_attribute slot;
  VBOX_attribute enabled;
  VBOX_attribute MACAddress;
  VBOX_attribute cable;
  VBOX_attribute speed;
  VBOX_attribute type;
  VBOX_NAT_list NAT;
  VBOX_BridgedInterface_list BridgedInterface;
  VBOX_InternalNetwork_list InternalNetwork;
  VBOX_HostOnlyInterface_list HostOnlyInterface;
  VBOX_DisabledModes_list DisabledModes;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VBOX_Adapter_list = XMLListOf<VBOX_Adapter>;
using VBOX_Network = VBOX_media<VBOX_Adapter_list, kAdapterItem>;

using VBOX_UART = VBOX_empty;
using VBOX_LPT = VBOX_empty;
using VBOX_RTC = VBOX_empty;
using VBOX_SharedFolders = VBOX_empty;
using VBOX_Clipboard = VBOX_empty;
using VBOX_IO = VBOX_empty;
using VBOX_Guest = VBOX_empty;
using VBOX_GuestProperties = VBOX_empty;

class VBOX_Hardware : public XMLElementEntry {
 public:
  VBOX_Hardware(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        CPU(log, mem),
        Memory(log, mem),
        Boot(log, mem),
        Display(log, mem),
        RemoteDisplay(log, mem),
        BIOS(log, mem),
        USBController(log, mem),
        Network(log, mem),
        UART(log, mem),
        LPT(log, mem),
        AudioAdapter(log, mem),
        RTC(log, mem),
        SharedFolders(log, mem),
        Clipboard(log, mem),
        IO(log, mem),
        Guest(log, mem),
        GuestProperties(log, mem) {}
  VBOX_CPU CPU;
  VBOX_Memory Memory;
  VBOX_Boot Boot;
  VBOX_Display Display;
  VBOX_RemoteDisplay RemoteDisplay;
  VBOX_BIOS BIOS;
  VBOX_USBController USBController;
  VBOX_Network Network;
  VBOX_UART UART;
  VBOX_LPT LPT;
  VBOX_AudioAdapter AudioAdapter;
  VBOX_RTC RTC;
  VBOX_SharedFolders SharedFolders;
  VBOX_Clipboard Clipboard;
  VBOX_IO IO;
  VBOX_Guest Guest;
  VBOX_GuestProperties GuestProperties;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_Image : public XMLElementEntry {
 public:
  VBOX_Image(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), uuid(log, mem) {}
  VBOX_attribute uuid;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VBOX_Image_list = XMLListOf<VBOX_Image>;

// A host drive behind an attached device; kept for the format, never
// filled or written.
class VBOX_HostDrive : public XMLElementEntry {
 public:
  VBOX_HostDrive(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), src(log, mem) {}
  VBOX_attribute src;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_AttachedDevice : public VBOX_identified {
 public:
  VBOX_AttachedDevice(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : VBOX_identified(log, mem),
        Image(log, mem),
        HostDrive(log, mem),
        port(log, mem),
        type(log, mem),
        device(log, mem) {}
  VBOX_Image_list Image;
  VBOX_HostDrive HostDrive;
  VBOX_attribute port;
  VBOX_attribute type;
  VBOX_attribute device;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VBOX_AttachedDevice_list = XMLListOf<VBOX_AttachedDevice>;

class VBOX_StorageController : public VBOX_identified {
 public:
  VBOX_StorageController(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : VBOX_identified(log, mem),
        AttachedDevice(log, mem),
        name(log, mem),
        type(log, mem),
        PortCount(log, mem) {}
  VBOX_AttachedDevice_list AttachedDevice;
  VBOX_attribute name;
  VBOX_attribute type;
  VBOX_attribute PortCount;
  DeviceSubType subType = DeviceSubType::piix3;  // the writer's, not written

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};
using VBOX_StorageController_list = XMLListOf<VBOX_StorageController>;
using VBOX_StorageControllers = VBOX_media<VBOX_StorageController_list, kControllerItem>;

class VBOX_Machine : public XMLElementEntry {
 public:
  VBOX_Machine(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        MediaRegistry(log, mem),
        Hardware(log, mem),
        StorageControllers(log, mem),
        name(log, mem),
        OSType(log, mem),
        uuid(log, mem) {}
  VBOX_MediaRegistry MediaRegistry;
  VBOX_Hardware Hardware;
  VBOX_StorageControllers StorageControllers;
  VBOX_attribute name;
  VBOX_attribute OSType;
  VBOX_attribute uuid;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

class VBOX_VirtualBox : public XMLElementEntry {
 public:
  VBOX_VirtualBox(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), Machine(log, mem) {}
  VBOX_Machine Machine;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

}  // namespace VM
