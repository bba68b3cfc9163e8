// SPDX-License-Identifier: GPL-2.0-or-later
// The device elements of the Hyper-V 2012 document: the children of
// "configuration" before "global_settings", each held by the root's
// extensible node under its own name. They follow the document's record
// rules: no values of their own, every member written in order.
#pragma once
#include <cstdint>

#include "engine/VM/src/hv2012/hypervdocument.h"

namespace VM {

// A device that carries nothing but its version (the integration devices).
class Hyper_DeviceType : public XMLElementEntry {
 public:
  Hyper_DeviceType(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), VDEVVersion(log, mem) {}
  HYPERV_XML_integer VDEVVersion;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_Connection : public XMLElementEntry {
 public:
  Hyper_Connection(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        AltPortName(log, mem),
        AltSwitchName(log, mem),
        AuthorizationScope(log, mem),
        ChimneyOffloadWeight(log, mem),
        PoolId(log, mem),
        PreventIPSpoofing(log, mem),
        TestReplicaPoolId(log, mem),
        TestReplicaSwitchName(log, mem) {}
  HYPERV_XML_string AltPortName;
  HYPERV_XML_string AltSwitchName;
  HYPERV_XML_string AuthorizationScope;
  HYPERV_XML_integer ChimneyOffloadWeight;
  HYPERV_XML_string PoolId;
  HYPERV_XML_bool PreventIPSpoofing;
  HYPERV_XML_string TestReplicaPoolId;
  HYPERV_XML_string TestReplicaSwitchName;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_SyntheticEthernetController : public XMLElementEntry {
 public:
  Hyper_SyntheticEthernetController(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        VDEVVersion(log, mem),
        ChannelInstanceGuid(log, mem),
        ClusterMonitored(log, mem),
        Connection(log, mem),
        FriendlyName(log, mem),
        IsConnected(log, mem),
        MacAddress(log, mem),
        MacAddressIsStatic(log, mem),
        PortName(log, mem),
        SwitchName(log, mem),
        VpciInstanceGuid(log, mem) {}
  HYPERV_XML_integer VDEVVersion;
  HYPERV_XML_string ChannelInstanceGuid;
  HYPERV_XML_bool ClusterMonitored;
  Hyper_Connection Connection;
  HYPERV_XML_string FriendlyName;
  HYPERV_XML_bool IsConnected;
  HYPERV_XML_string MacAddress;
  HYPERV_XML_bool MacAddressIsStatic;
  HYPERV_XML_string PortName;
  HYPERV_XML_string SwitchName;
  HYPERV_XML_string VpciInstanceGuid;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

class Hyper_Drive : public XMLElementEntry {
 public:
  Hyper_Drive(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), pathname(log, mem), type(log, mem) {}
  HYPERV_XML_string pathname;
  HYPERV_XML_string type;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

// drive0, drive1 ... under their controller item.
using Hyper_Drive_List = HyperIndexedList<Hyper_Drive, 1, 0>;

class Hyper_Controller : public XMLElementEntry {
 public:
  Hyper_Controller(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), drive(log, mem) {}
  Hyper_Drive_List drive;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

// controller0, controller1 ... under the controllers element.
using Hyper_Controller_List = HyperIndexedList<Hyper_Controller, 1, 0>;

// All controllers of one kind (IDE or floppy).
class Hyper_ControllersNode : public XMLElementEntry {
 public:
  Hyper_ControllersNode(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), VDEVVersion(log, mem), version(log, mem), controller(log, mem) {}
  HYPERV_XML_integer VDEVVersion;
  HYPERV_XML_integer version;
  Hyper_Controller_List controller;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

// The SCSI controllers: the controllers element, then its channel.
class Hyper_ScsiControllersNode : public Hyper_ControllersNode {
 public:
  Hyper_ScsiControllersNode(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : Hyper_ControllersNode(log, mem), ChannelInstanceGuid(log, mem) {}
  HYPERV_XML_string ChannelInstanceGuid;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* element) override;
};

}  // namespace VM
