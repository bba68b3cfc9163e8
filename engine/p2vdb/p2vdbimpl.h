// SPDX-License-Identifier: GPL-2.0-or-later
// The one implementation of TwlP2VDB, over the records of the database
// file (p2vdb.cpp: the object, its loader and the queries of the whole
// database; p2vdbversion.cpp: the queries of one hypervisor version).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/p2vdb/p2vdb.h"
#include "engine/p2vdb/p2vdblog.h"
#include "engine/p2vdb/p2vdbrecords.h"

inline constexpr const char* kP2vDbQueryUnit = "engine/p2vdb/p2vdb";
#define P2VDB_QUERY_LINE(...) P2vDbPlacedLine(kP2vDbQueryUnit, __LINE__, __VA_ARGS__)

// Reads the file when a query first needs it and keeps what it read; a
// read that fails keeps nothing, so the next query tries again.
class DelayedXmlLoader {
 public:
  static constexpr size_t kMaxPath = 255;
  explicit DelayedXmlLoader(const char* path);
  uint32_t GetP2vParameters_xml(P2vParameters_xml_t** out);
  void ReleaseP2vParameters_xml() { m_parameters.reset(); }
  const char* Path() const { return m_path.c_str(); }
  // The records when loaded, else null (reads nothing).
  const P2vParameters_xml_t* Loaded() const { return m_parameters.get(); }

 private:
  std::string m_path;
  std::unique_ptr<P2vParameters_xml_t> m_parameters;
};

class TwlP2VImplOverXml final : public TwlP2VDB {
 public:
  explicit TwlP2VImplOverXml(const char* path) : m_loader(path) {}

  void Destroy() override;
  uint32_t GetOses() override;
  uint32_t GetTargets(_VIRTUAL_MACHINE_TARGETS* r) override;
  uint32_t GetOSInfo(_VIRTUAL_MACHINE_OS_INFO* r) override;
  uint32_t GetTargetInfo(_VIRTUAL_MACHINE_TARGET_INFO* r) override;
  uint32_t GetTargetVersionInfo(_VIRTUAL_MACHINE_TARGET_VERSION_INFO* r) override;
  uint32_t GetVirtualDriveCreateParams(_VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS* r) override;
  uint32_t GetDeviceInfo(_VIRTUAL_MACHINE_DEVICE_INFO* r) override;
  uint32_t GetDeviceSubtypeInfo(_VIRTUAL_MACHINE_DEVICE_SUBTYPE_INFO* r) override;
  uint32_t GetVmAdjustInfo(_VIRTUAL_MACHINE_VM_ADJUST_INFO* r, uint32_t length) override;
  uint32_t GetDriveLocation(_VIRTUAL_MACHINE_DRIVE_LOCATION* r, uint32_t length) override;
  void FreeDriveLocation(_VIRTUAL_MACHINE_DRIVE_LOCATION* r) override;
  const char* GetPath() const override { return m_loader.Path(); }
  const char* GetText(P2vTextId id) override;

 private:
  ~TwlP2VImplOverXml() = default;
  // Locations a caller has not given back; bounded, so a caller that never
  // releases them cannot exhaust the engine.
  static constexpr size_t kMaxLocations = 1024;

  DelayedXmlLoader m_loader;
  std::map<uint32_t, std::string> m_locations;
  uint32_t m_nextLocation = 1;
};

// The first record of a list for which `pred` holds, or null.
template <class T, class P>
T* FindIf(const PtrsList<T>& list, P pred) {
  for (auto it = list.begin(); it.isValid(); it++)
    if (pred(*it.get())) return it.get();
  return nullptr;
}

struct SameOsPred {
  uint32_t os;
  bool operator()(const P2vOs_xml_t& r) const { return r.Id == os; }
};
struct SameHypervisorPred {
  uint32_t target;
  bool operator()(const HypervisorInfo_xml_t& r) const { return r.HypervisorId == target; }
};
struct SameOsDevicesPred {
  uint32_t os;
  bool operator()(const OsDevices_xml_t& r) const { return r.OsId == os; }
};
struct SameDeviceTypePred {
  uint32_t type;
  bool operator()(const VmDeviceType_xml_t& r) const { return r.Type == type; }
};
struct SameVdTemplatePred {
  uint32_t id;
  bool operator()(const VirtualDiskTemplate_xml_t& r) const { return r.Id == id; }
};

// The version at a position of a hypervisor's list, or null.
HypervisorVersionInfo_xml_t* VersionAt(const HypervisorInfo_xml_t& hypervisor, uint32_t position);
// The id of a message as a text id (the empty text for a row without one).
P2vTextId MessageTextId(uint32_t message);
