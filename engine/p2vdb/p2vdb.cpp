// SPDX-License-Identifier: GPL-2.0-or-later
// The database object, its loader, and the queries over the whole
// database: the OSes, the targets, one OS, one target, one subtype.
#include <new>

#include "engine/p2vdb/p2vdbimpl.h"
#include "engine/p2vdb/p2vdbxmldeserializer.h"
#include "engine/p2vdb/p2vtables.h"
#include "mirel/errorcodes.h"

// ---- the loader --------------------------------------------------------

DelayedXmlLoader::DelayedXmlLoader(const char* path)
    : m_path(path ? std::string(path).substr(0, kMaxPath) : std::string()) {}

uint32_t DelayedXmlLoader::GetP2vParameters_xml(P2vParameters_xml_t** out) {
  if (out == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. Bad parameters. Code = %x.", JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  if (m_parameters) {
    *out = m_parameters.get();
    return JRV_OK;
  }
  std::unique_ptr<P2vParameters_xml_t> fresh(new (std::nothrow) P2vParameters_xml_t());
  if (!fresh) {
    P2VDB_QUERY_LINE("Error in p2v DB. Can not allocate memory. Code = %x.", JRV_E_NO_MEMORY);
    *out = nullptr;
    return JRV_E_NO_MEMORY;
  }
  // An engine started without a path names none: the reader says so.
  const uint32_t status = ReadXmlConfig(m_path.empty() ? nullptr : m_path.c_str(), *fresh);
  if (status != JRV_OK) {
    // What was read before the failure is dropped: the next query reads
    // the whole file again.
    P2VDB_QUERY_LINE("Error in p2v DB. ReadXmlConfig failed. Code = %x.", status);
    *out = nullptr;
    return status;
  }
  m_parameters = std::move(fresh);
  *out = m_parameters.get();
  return JRV_OK;
}

// ---- shared helpers ----------------------------------------------------

HypervisorVersionInfo_xml_t* VersionAt(const HypervisorInfo_xml_t& hypervisor, uint32_t position) {
  if (position >= hypervisor.Versions.getCount()) return nullptr;
  return hypervisor.Versions.getAt(position).get();
}

P2vTextId MessageTextId(uint32_t message) {
  return message == kP2vNoMessage ? kP2vTextEmpty : message;
}

// ---- the object --------------------------------------------------------

TwlP2VDB* CreateP2vDbOverXml(const char* path, CLogFile* log) {
  if (log) P2vDbLoggerPlaceholder::GetInstance().AttachCustumLog(log);
  return new (std::nothrow) TwlP2VImplOverXml(path);
}

void TwlP2VImplOverXml::Destroy() {
  m_loader.ReleaseP2vParameters_xml();
  delete this;
}

const char* TwlP2VImplOverXml::GetText(P2vTextId id) {
  if (id == kP2vTextNone) return nullptr;
  if (id < kP2vTextEmpty) return P2vMessageText(id);
  if (id == kP2vTextEmpty) return "";
  switch (id & kP2vTextKindMask) {
    case kP2vTextVersionName: {
      const P2vParameters_xml_t* p = m_loader.Loaded();
      if (!p) return nullptr;
      const uint32_t hypervisor = (id >> 12) & 0xFFF, version = id & 0xFFF;
      if (hypervisor >= p->Hypervisors.getCount()) return nullptr;
      const HypervisorVersionInfo_xml_t* v = VersionAt(*p->Hypervisors.getAt(hypervisor), version);
      return v ? v->LogName : nullptr;
    }
    case kP2vTextLocation: {
      auto it = m_locations.find(id & ~kP2vTextKindMask);
      return it == m_locations.end() ? nullptr : it->second.c_str();
    }
    default:
      return nullptr;
  }
}

// ---- queries over the whole database -----------------------------------

uint32_t TwlP2VImplOverXml::GetOses() {
  P2vDbTraceLine("TwlP2VImplOverXml::GetOses.");
  P2vParameters_xml_t* p = nullptr;
  const uint32_t status = m_loader.GetP2vParameters_xml(&p);
  if (status != JRV_OK) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetOses failed. Can't extract p2v DB from XML. Code = %x.",
                     status);
    return 0;
  }
  uint32_t oses = 0;
  for (auto it = p->P2vOses.begin(); it.isValid(); it++) oses |= it->Id;
  return oses;
}

uint32_t TwlP2VImplOverXml::GetTargets(_VIRTUAL_MACHINE_TARGETS* r) {
  if (r == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetTargets failed. Code = %x.", JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const uint32_t wanted = r->wizardTargets;
  P2vDbTraceLine("TwlP2VImplOverXml::GetTargets. Params: tlist=%x", wanted);
  P2vParameters_xml_t* p = nullptr;
  const uint32_t status = m_loader.GetP2vParameters_xml(&p);
  if (status != JRV_OK) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetTargets failed. Can't extract p2v DB from XML. Code = %x.", status);
    return status;
  }
  uint32_t targets = 0;
  for (auto it = p->Hypervisors.begin(); it.isValid(); it++)
    if ((it->WizzardTargets & wanted) != 0) targets |= it->HypervisorId;
  r->targets = targets;
  return JRV_OK;
}

uint32_t TwlP2VImplOverXml::GetOSInfo(_VIRTUAL_MACHINE_OS_INFO* r) {
  if (r == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetOSInfo failed. Code = %x.", JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const uint32_t os = r->os;
  P2vDbTraceLine("TwlP2VImplOverXml::GetOSInfo. Params: os=%x", os);
  P2vParameters_xml_t* p = nullptr;
  const uint32_t status = m_loader.GetP2vParameters_xml(&p);
  if (status != JRV_OK) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetOSInfo failed. Can't GetOSInfo failed. Code = %x.",
                     status);
    return status;
  }
  const P2vOs_xml_t* record = FindIf(p->P2vOses, SameOsPred{os});
  uint32_t row = 0;
  if (record == nullptr || !SearchItem_P2VOSes(os, &row)) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetOSInfo failed. Os id==%d, Code = %x.",
                     static_cast<int>(os), JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  r->displayName = MessageTextId(g_P2VOSes[row].message);
  r->minMemory = record->minMemory;
  r->recMemory = record->recMemory;
  r->maxMemory = record->maxMemory;
  return JRV_OK;
}

uint32_t TwlP2VImplOverXml::GetTargetInfo(_VIRTUAL_MACHINE_TARGET_INFO* r) {
  if (r == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetTargetInfo failed. Code = %x.", JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const uint32_t target = r->target, os = r->os;
  P2vDbTraceLine("TwlP2VImplOverXml::GetTargetInfo. Params: target=%x, os=%x", target, os);
  P2vParameters_xml_t* p = nullptr;
  const uint32_t status = m_loader.GetP2vParameters_xml(&p);
  if (status != JRV_OK) {
    P2VDB_QUERY_LINE(
        "Error in p2v DB. GetTargetInfo failed. Can't extract p2v DB from XML. Code = %x.", status);
    return status;
  }
  const HypervisorInfo_xml_t* h = FindIf(p->Hypervisors, SameHypervisorPred{target});
  uint32_t row = 0;
  if (h == nullptr || !SearchItem_P2VTargets(target, &row)) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetTargetInfo failed. Target ID=%x, OSID=%x. Code = %x.",
                     target, os, JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  r->displayName = MessageTextId(g_P2VTargets[row].message);
  const uint32_t count = h->Versions.getCount();
  r->firstVersion = 0;
  r->recommendedVersion = h->RecomendedVersion;
  if (os == 0) {
    r->versionCount = count;
    return JRV_OK;
  }
  // The versions from the first one that lists the OS to the end.
  r->versionCount = 0;
  uint32_t position = 0;
  for (auto it = h->Versions.begin(); it.isValid(); it++, ++position) {
    if (!FindIf(it->OSes, SameOsDevicesPred{os})) continue;
    r->firstVersion = position;
    r->versionCount = count - position;
    if (position > h->RecomendedVersion) r->recommendedVersion = position;
    break;
  }
  return JRV_OK;
}

uint32_t TwlP2VImplOverXml::GetDeviceSubtypeInfo(_VIRTUAL_MACHINE_DEVICE_SUBTYPE_INFO* r) {
  if (r == nullptr) {
    P2VDB_QUERY_LINE("Error in p2v DB. GetDeviceSubtypeInfo failed. Code = %x.",
                     JRV_E_BAD_PARAMETER);
    return JRV_E_BAD_PARAMETER;
  }
  const uint32_t device = r->deviceType, subtype = r->subtype;
  P2vDbTraceLine("TwlP2VImplOverXml::GetDeviceSubtypeInfo. Params: device=%x, subtype=%x.", device,
                 subtype);
  r->displayName = kP2vTextNone;
  uint32_t row = 0;
  if (!SearchItem_P2VDevices(device, &row)) return JRV_OK;
  const P2vDeviceRow& d = g_P2VDevices[row];
  for (uint32_t i = 0; i < d.subtypeCount; ++i) {
    if (d.subtypes[i].subtype != subtype) continue;
    r->displayName = MessageTextId(d.subtypes[i].message);
    break;
  }
  return JRV_OK;
}
