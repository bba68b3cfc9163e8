// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/ovf/ovf.h"

#include "engine/VM/src/base/vmstatus.h"

namespace VM {

namespace {

const char kNsOvf[] = "http://schemas.dmtf.org/ovf/envelope/1";
const char kNsVmw[] = "http://www.vmware.com/schema/ovf";
const char kNsRasd[] =
    "http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_ResourceAllocationSettingData";
const char kNsVssd[] =
    "http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_VirtualSystemSettingData";
const char kNsXsi[] = "http://www.w3.org/2001/XMLSchema-instance";

uint32_t Attrib(OMVL::CLog* log, VmXMLNode* node, const char* name, const char* value) {
  if (const uint32_t rc = node->AddAttrib(name, value)) return Report(log, rc);
  return VM_OK;
}

// OVF 0.9 names every section "Section" and tells its kind by "xsi:type".
uint32_t SectionType(OMVL::CLog* log, const OVF_shape& shape, VmXMLNode* self, const char* type) {
  return shape.V1() ? Attrib(log, self, "xsi:type", type) : VM_OK;
}

}  // namespace

uint32_t OVF_XML_base::Export(const char* name, uint32_t flags, VmXMLDoc* document,
                              VmXMLNode* parent, VmXMLNode** out) {
  if (out) *out = nullptr;
  if (!m_text) return VM_OK;
  return XMLBaseEntry::Export(name, flags, document, parent, out);
}

uint32_t OVF_file::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"ovf:id", &id},
                    {"ovf:href", &href},
                    {"ovf:compression", &compression},
                    {"ovf:size", &size},
                    {"ovf:chunkSize", &chunkSize}});
}

uint32_t OVF_references::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"File", &files}});
}

// Written in the order readers of the 1.0 schema expect, which is not the
// order the members are declared in.
uint32_t OVF_disk::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"ovf:diskId", &diskId},
                    {"ovf:capacity", &capacity},
                    {"ovf:fileRef", &fileRef},
                    {"ovf:populatedSize", &populatedSize},
                    {"ovf:format", &format}});
}

uint32_t OVF_diskSection::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (const uint32_t rc = SectionType(m_log, shape, self, "ovf:DiskSection_Type")) return rc;
  return ExportAll(flags, self, {{"Info", &info}, {"Disk", &disks}});
}

uint32_t OVF_network::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"ovf:name", &name}, {"Description", &description}});
}

uint32_t OVF_networkSection::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (const uint32_t rc = SectionType(m_log, shape, self, "ovf:NetworkSection_Type")) return rc;
  return ExportAll(flags, self, {{"Info", &info}, {"Network", &networks}});
}

uint32_t OVF_operatingSystemSection::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (const uint32_t rc = SectionType(m_log, shape, self, "ovf:OperatingSystemSection_Type"))
    return rc;
  if (const uint32_t rc = ExportAll(flags, self, {{"ovf:id", &id}})) return rc;
  if (shape.Vmw())
    if (const uint32_t rc = ExportAll(flags, self, {{"vmw:osType", &osType}})) return rc;
  return ExportAll(flags, self, {{"Info", &info}, {"Description", &description}});
}

uint32_t OVF_system::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"vssd:Caption", &caption},
                    {"vssd:Description", &description},
                    {"vssd:ElementName", &elementName},
                    {"vssd:InstanceID", &instanceId},
                    {"vssd:VirtualSystemIdentifier", &virtualSystemIdentifier},
                    {"vssd:VirtualSystemType", &virtualSystemType}});
}

uint32_t OVF_vmwConfig::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"ovf:required", &required}, {"vmw:key", &key}, {"vmw:value", &value}});
}

OVF_item::OVF_item(OMVL::CLog* log, OMVL::CMemoryManager* mem)
    : XMLElementEntry(log, mem),
      required(log, mem),
      configuration(log, mem),
      bound(log, mem),
      address(log, mem),
      addressOnParent(log, mem),
      allocationUnits(log, mem),
      automaticAllocation(log, mem),
      automaticDeallocation(log, mem),
      caption(log, mem),
      connection(log, mem),
      consumerVisibility(log, mem),
      description(log, mem),
      elementName(log, mem),
      hostResource(log, mem),
      instanceId(log, mem),
      limit(log, mem),
      mappingBehavior(log, mem),
      otherResourceType(log, mem),
      parent(log, mem),
      poolId(log, mem),
      reservation(log, mem),
      resourceSubType(log, mem),
      resourceType(log, mem),
      virtualQuantity(log, mem),
      weight(log, mem) {}

uint32_t OVF_item::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"ovf:required", &required},
                    {"ovf:configuration", &configuration},
                    {"ovf:bound", &bound},
                    {"rasd:Address", &address},
                    {"rasd:AddressOnParent", &addressOnParent},
                    {"rasd:AllocationUnits", &allocationUnits},
                    {"rasd:AutomaticAllocation", &automaticAllocation},
                    {"rasd:AutomaticDeallocation", &automaticDeallocation},
                    {"rasd:Caption", &caption},
                    {"rasd:Connection", &connection},
                    {"rasd:ConsumerVisibility", &consumerVisibility},
                    {"rasd:Description", &description},
                    {"rasd:ElementName", &elementName},
                    {"rasd:HostResource", &hostResource},
                    {"rasd:InstanceID", &instanceId},
                    {"rasd:Limit", &limit},
                    {"rasd:MappingBehavior", &mappingBehavior},
                    {"rasd:OtherResourceType", &otherResourceType},
                    {"rasd:Parent", &parent},
                    {"rasd:PoolID", &poolId},
                    {"rasd:Reservation", &reservation},
                    {"rasd:ResourceSubType", &resourceSubType},
                    {"rasd:ResourceType", &resourceType},
                    {"rasd:VirtualQuantity", &virtualQuantity},
                    {"rasd:Weight", &weight}});
}

uint32_t OVF_virtualHardwareSection::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (const uint32_t rc = SectionType(m_log, shape, self, "ovf:VirtualHardwareSection_Type"))
    return rc;
  if (const uint32_t rc =
          ExportAll(flags, self, {{"Info", &info}, {"System", &system}, {"Item", &items}}))
    return rc;
  if (!shape.Vmw()) return VM_OK;
  return ExportAll(flags, self, {{"vmw:Config", &vmwConfig}});
}

void OVF_virtualSystem::SetVersion(uint32_t version) {
  shape.version = version;
  os.shape.version = version;
  hardware.shape.version = version;
}

void OVF_virtualSystem::SetNamespace(uint32_t ns) {
  shape.ns = ns;
  os.shape.ns = ns;
  hardware.shape.ns = ns;
}

uint32_t OVF_virtualSystem::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (const uint32_t rc = SectionType(m_log, shape, self, "ovf:VirtualSystem_Type")) return rc;
  if (const uint32_t rc =
          ExportAll(flags, self, {{"ovf:id", &id}, {"Info", &info}, {"Name", &name}}))
    return rc;
  if (shape.V1()) return ExportAll(flags, self, {{"Section", &os}, {"Section", &hardware}});
  if (shape.V2())
    return ExportAll(flags, self,
                     {{"OperatingSystemSection", &os}, {"VirtualHardwareSection", &hardware}});
  return VM_OK;
}

void OVF_envelope::SetVersion(uint32_t version) {
  shape.version = version;
  diskSection.shape.version = version;
  networkSection.shape.version = version;
  virtualSystem.SetVersion(version);
}

void OVF_envelope::SetNamespace(uint32_t ns) {
  shape.ns = ns;
  virtualSystem.SetNamespace(ns);
}

uint32_t OVF_envelope::ExportMembers(uint32_t flags, VmXMLNode* self) {
  const char* ver = shape.V1() ? "0.9" : shape.V2() ? "1.0" : nullptr;
  if (ver)
    if (const uint32_t rc = Attrib(m_log, self, "ver", ver)) return rc;
  if (const uint32_t rc = Attrib(m_log, self, "xml:lang", "en-US")) return rc;
  if (const uint32_t rc = Attrib(m_log, self, "xmlns", kNsOvf)) return rc;
  if (shape.Vmw())
    if (const uint32_t rc = Attrib(m_log, self, "xmlns:vmw", kNsVmw)) return rc;
  if (const uint32_t rc = Attrib(m_log, self, "xmlns:ovf", kNsOvf)) return rc;
  if (const uint32_t rc = Attrib(m_log, self, "xmlns:rasd", kNsRasd)) return rc;
  if (const uint32_t rc = Attrib(m_log, self, "xmlns:vssd", kNsVssd)) return rc;
  if (const uint32_t rc = Attrib(m_log, self, "xmlns:xsi", kNsXsi)) return rc;
  if (const uint32_t rc = ExportAll(flags, self, {{"References", &references}})) return rc;
  if (shape.V1())
    return ExportAll(
        flags, self,
        {{"Section", &diskSection}, {"Section", &networkSection}, {"Content", &virtualSystem}});
  if (shape.V2())
    return ExportAll(flags, self,
                     {{"DiskSection", &diskSection},
                      {"NetworkSection", &networkSection},
                      {"VirtualSystem", &virtualSystem}});
  return VM_OK;
}

}  // namespace VM
