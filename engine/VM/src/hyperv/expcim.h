// SPDX-License-Identifier: GPL-2.0-or-later
// CIM instances of the Hyper-V export's declarations file. Every CIM class
// is one table of properties (name, CIM type, whether it is written as
// propagated while unset); one generic instance object holds a typed leaf
// per row and writes them in table order, and one wrapper adds the
// VALUE.OBJECT frame with the class name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/VM/src/base/vmxmlentry.h"

namespace VM {

// The CIM types the export writes; each fixes a data type and a layout.
enum class CimType : uint8_t {
  string,
  boolean,
  uint8,
  uint16,
  uint32,
  uint64,
  datetime,
  stringArray,
  uint16Array,
};

struct CimPropertyRow {
  const char* name;  // as written in NAME, letter case kept
  CimType type;
  bool propagated;  // PROPAGATED "true" while the property has no value
};

struct CimClassTable {
  const char* className;  // CLASSNAME of the instance
  const CimPropertyRow* rows;
  uint32_t count;
};

// The most properties a class of the export has (Msvm_SwitchPort).
inline constexpr uint32_t kMaxCimProperties = 31;

// One typed CIM property: its value is the leaf's text.
class EXP_CIM_property final : public XMLBaseEntry {
 public:
  // A null row makes an unused slot that no instance exports.
  EXP_CIM_property(OMVL::CLog* log, OMVL::CMemoryManager* mem, const CimPropertyRow* row);
};

// The INSTANCE element of one CIM class: every property of the table, set or
// not, in table order.
class EXP_CIM_properties final : public XMLElementEntry {
 public:
  EXP_CIM_properties(OMVL::CLog* log, OMVL::CMemoryManager* mem, const CimClassTable& table)
      : EXP_CIM_properties(log, mem, table, std::make_index_sequence<kMaxCimProperties>()) {}

  const CimClassTable& Table() const { return m_table; }
  // The property of that NAME; null when the class has none.
  EXP_CIM_property* Property(const char* name);

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;

 private:
  static const CimPropertyRow* RowAt(const CimClassTable& table, size_t i) {
    return i < table.count ? &table.rows[i] : nullptr;
  }
  template <size_t... I>
  EXP_CIM_properties(OMVL::CLog* log, OMVL::CMemoryManager* mem, const CimClassTable& table,
                     std::index_sequence<I...> /*slots*/)
      : XMLElementEntry(log, mem),
        m_table(table),
        m_properties{EXP_CIM_property(log, mem, RowAt(table, I))...} {}

  const CimClassTable& m_table;
  EXP_CIM_property m_properties[kMaxCimProperties];
};

// VALUE.OBJECT around the instance of one CIM class.
class EXP_CIM_instance : public XMLCIMInstance {
 public:
  EXP_CIM_instance(OMVL::CLog* log, OMVL::CMemoryManager* mem, const CimClassTable& table)
      : XMLCIMInstance(log, mem, &data), data(log, mem, table) {}

  // Exported under its own class name.
  uint32_t ExportInstance(uint32_t flags, VmXMLNode* parent) {
    return Export(data.Table().className, flags, nullptr, parent, nullptr);
  }
  EXP_CIM_property* Property(const char* name) { return data.Property(name); }

  EXP_CIM_properties data;
};

// The classes' tables.
extern const CimClassTable kMsvm_VirtualSystemExportSettingData;
extern const CimClassTable kMsvm_VirtualSystemGlobalSettingData;
extern const CimClassTable kMsvm_VirtualSystemSettingData;
extern const CimClassTable kMsvm_ResourceAllocationSettingData;
extern const CimClassTable kMsvm_SyntheticEthernetPortSettingData;
extern const CimClassTable kMsvm_SwitchPort;
extern const CimClassTable kMsvm_VirtualSwitch;
extern const CimClassTable kMsvm_VLANEndpointSettingData;
extern const CimClassTable kMsvm_MemorySettingData;
extern const CimClassTable kMsvm_ProcessorSettingData;

}  // namespace VM
