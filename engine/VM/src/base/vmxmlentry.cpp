// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmxmlentry.h"

#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

const char* DataTypeName(XML_DataType type) {
  switch (type) {
    case XML_DataType::integer:
      return "integer";
    case XML_DataType::string:
      return "string";
    case XML_DataType::boolean:
      return "boolean";
    case XML_DataType::bool_:
      return "bool";
    default:
      return nullptr;
  }
}

uint32_t XMLEntry::SetID(const char* /*id*/) { return Report(m_log, VM_E_NOT_SUPPORTED); }

XMLBaseEntry::~XMLBaseEntry() { (void)SetText(nullptr); }

uint32_t XMLBaseEntry::SetText(const char* text) {
  if (m_text) m_mem->Free(m_text);
  m_text = nullptr;
  if (!text) return VM_OK;
  m_text = static_cast<char*>(AllocateFrom(m_mem, uint64_t{Strlen(text)} + 1));
  if (!m_text) return Report(m_log, VM_E_NO_MEMORY);
  Strcpy(m_text, text);
  return VM_OK;
}

uint32_t XMLBaseEntry::SetNumber(uint64_t value) {
  char digits[24] = {};
  Num2Str(value, digits, sizeof(digits) - 1, 1, 10, false);
  return SetText(digits);
}

uint64_t XMLBaseEntry::GetNumber() const {
  uint64_t value = 0;
  if (m_text) Str2Num(m_text, Strlen(m_text), &value, 10, 8);
  return value;
}

uint32_t XMLBaseEntry::Import(const char* /*name*/, VmXMLNode* /*node*/) {
  return Report(m_log, VM_E_INVALID);
}

uint32_t XMLBaseEntry::Export(const char* name, uint32_t /*flags*/, VmXMLDoc* document,
                              VmXMLNode* parent, VmXMLNode** out) {
  VmXMLNode* local = nullptr;
  if (!out) out = &local;
  if (m_layout == XML_LayoutScheme::attribute) {
    if (!parent) return Report(m_log, VM_E_INVALID);
    if (!m_text) return VM_OK;
    if (const uint32_t rc = parent->AddAttrib(name, m_text)) return Report(m_log, rc);
    return VM_OK;
  }
  if (m_layout == XML_LayoutScheme::typedElement && !name) return Report(m_log, VM_E_INVALID);
  uint32_t rc = VM_E_INVALID;
  if (parent)
    rc = parent->AddNode(VmNodeType::element, name, nullptr, out);
  else if (document)
    rc = document->AddRoot(VmNodeType::element, name, nullptr, out);
  if (rc) return Report(m_log, rc);
  if (m_layout == XML_LayoutScheme::typedElement) {
    if (const char* type = DataTypeName(m_type))
      if ((rc = (*out)->AddAttrib("type", type))) return Report(m_log, rc);
  }
  if (m_text && (rc = (*out)->AddNode(VmNodeType::text, nullptr, m_text, nullptr)))
    return Report(m_log, rc);
  return VM_OK;
}

XMLList::~XMLList() { Clear(); }

uint32_t XMLList::Add(XMLEntry** out) {
  if (out) *out = nullptr;
  XMLEntry* entry = CreateData();
  if (!entry) return Report(m_log, VM_E_NO_MEMORY);
  auto* item = static_cast<Item*>(AllocateFrom(m_mem, sizeof(Item)));
  if (!item) {
    delete entry;
    return Report(m_log, VM_E_NO_MEMORY);
  }
  item->entry = entry;
  item->next = nullptr;
  Item** tail = &m_first;
  while (*tail) tail = &(*tail)->next;
  *tail = item;
  ++m_count;
  if (out) *out = entry;
  return VM_OK;
}

XMLEntry* XMLList::GetByNumber(uint32_t index) const {
  Item* item = m_first;
  for (uint32_t i = 0; item && i < index; ++i) item = item->next;
  return item ? item->entry : nullptr;
}

XMLEntry* XMLList::GetByID(const char* id) const {
  if (!id) return nullptr;
  for (Item* item = m_first; item; item = item->next)
    if (Strcmp(item->entry->GetID(), id) == 0) return item->entry;
  return nullptr;
}

void XMLList::RemoveByPtr(XMLEntry* entry) {
  for (Item** link = &m_first; *link; link = &(*link)->next) {
    if ((*link)->entry != entry) continue;
    Item* item = *link;
    *link = item->next;
    delete item->entry;
    m_mem->Free(item);
    --m_count;
    return;
  }
}

void XMLList::Clear() {
  while (m_first) RemoveByPtr(m_first->entry);
}

uint32_t XMLList::Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                         VmXMLNode** out) {
  for (Item* item = m_first; item; item = item->next)
    if (const uint32_t rc = item->entry->Export(name, flags, document, parent, out))
      return Report(m_log, rc);
  return VM_OK;
}

}  // namespace VM
