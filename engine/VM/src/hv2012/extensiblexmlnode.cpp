// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hv2012/extensiblexmlnode.h"

#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

DynamicXmlNode::~DynamicXmlNode() { Clear(); }

uint32_t DynamicXmlNode::AddEntry(const char* name, XMLEntry* entry) {
  if (!name || !entry) return Report(m_log, VM_E_INVALID);
  // A name without room for its terminator would be written cut short, so
  // that two devices could end up under one name.
  if (Strlen(name) >= kDynamicNameSize) return Report(m_log, VM_E_INVALID);
  Record* record = m_first;
  while (record && Strcmp(record->name, name) != 0) record = record->next;
  if (!record) {
    record = static_cast<Record*>(AllocateFrom(m_mem, sizeof(Record)));
    if (!record) return Report(m_log, VM_E_NO_MEMORY);
    m_mem->Memset(record, 0, sizeof(Record));
    record->next = m_first;
    m_first = record;
  } else if (record->entry != entry) {
    // The node owns what it holds: the replaced entry would otherwise be
    // reachable from nowhere.
    delete record->entry;
  }
  Strcpy(record->name, name);
  record->entry = entry;
  return VM_OK;
}

uint32_t DynamicXmlNode::Export(uint32_t flags, VmXMLDoc* document, VmXMLNode* parent) {
  for (Record* record = m_first; record; record = record->next)
    if (const uint32_t rc = record->entry->Export(record->name, flags, document, parent, nullptr))
      return Report(m_log, rc);
  return VM_OK;
}

void DynamicXmlNode::Clear() {
  while (Record* record = m_first) {
    m_first = record->next;
    delete record->entry;
    m_mem->Free(record);
  }
}

uint32_t XmlListWithIndexes::Export(const char* name, uint32_t flags, VmXMLDoc* document,
                                    VmXMLNode* parent, VmXMLNode** out) {
  const uint32_t prefix = Strlen(name);
  for (uint32_t i = 0; i < GetSize(); ++i) {
    XMLEntry* item = GetByNumber(i);
    if (!item) continue;  // keeps its index: the numbering shows the gap
    auto* itemName = static_cast<char*>(AllocateFrom(m_mem, uint64_t{prefix} + m_scheme.width + 1));
    if (!itemName) return Report(m_log, VM_E_NO_MEMORY);
    Strncpy(itemName, name, prefix);
    const uint32_t digits =
        Num2Str(uint64_t{i} + m_scheme.firstIndex, itemName + prefix, m_scheme.width,
                m_scheme.width, m_scheme.radix, m_scheme.upperCase);
    if (digits == 0) {
      // An index past the width would name the item by the bare prefix,
      // the same name as its neighbours beyond the limit: refuse the list.
      m_mem->Free(itemName);
      return Report(m_log, VM_E_DEVICE_LIMIT);
    }
    itemName[prefix + digits] = 0;
    const uint32_t rc = item->Export(itemName, flags, document, parent, out);
    m_mem->Free(itemName);
    if (rc) return Report(m_log, rc);
  }
  return VM_OK;
}

}  // namespace VM
