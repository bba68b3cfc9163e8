// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hyperv/expcim.h"

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

struct CimTypeRow {
  CimType type;
  XML_DataType dataType;
  XML_LayoutScheme layout;
};

constexpr CimTypeRow kCimTypes[] = {
    {CimType::string, XML_DataType::cimString, XML_LayoutScheme::cimProperty},
    {CimType::boolean, XML_DataType::cimBoolean, XML_LayoutScheme::cimProperty},
    {CimType::uint8, XML_DataType::uint8, XML_LayoutScheme::cimProperty},
    {CimType::uint16, XML_DataType::uint16, XML_LayoutScheme::cimProperty},
    {CimType::uint32, XML_DataType::uint32, XML_LayoutScheme::cimProperty},
    {CimType::uint64, XML_DataType::uint64, XML_LayoutScheme::cimProperty},
    {CimType::datetime, XML_DataType::datetime, XML_LayoutScheme::cimProperty},
    {CimType::stringArray, XML_DataType::cimString, XML_LayoutScheme::cimArray},
    {CimType::uint16Array, XML_DataType::uint16, XML_LayoutScheme::cimArray},
};

const CimTypeRow& TypeRow(const CimPropertyRow* row) {
  const CimType type = row ? row->type : CimType::string;
  for (const CimTypeRow& t : kCimTypes)
    if (t.type == type) return t;
  return kCimTypes[0];
}

}  // namespace

EXP_CIM_property::EXP_CIM_property(OMVL::CLog* log, OMVL::CMemoryManager* mem,
                                   const CimPropertyRow* row)
    : XMLBaseEntry(log, mem, TypeRow(row).dataType, TypeRow(row).layout) {
  m_propagated = row != nullptr && row->propagated;
}

EXP_CIM_property* EXP_CIM_properties::Property(const char* name) {
  for (uint32_t i = 0; i < m_table.count; ++i)
    if (Strcmp(m_table.rows[i].name, name) == 0) return &m_properties[i];
  return nullptr;
}

uint32_t EXP_CIM_properties::ExportMembers(uint32_t flags, VmXMLNode* self) {
  for (uint32_t i = 0; i < m_table.count; ++i)
    if (const uint32_t rc =
            m_properties[i].Export(m_table.rows[i].name, flags, nullptr, self, nullptr))
      return Report(m_log, rc);
  return VM_OK;
}

}  // namespace VM
