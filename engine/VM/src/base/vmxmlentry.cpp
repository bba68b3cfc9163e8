// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmxmlentry.h"

#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

struct DataTypeRow {
  XML_DataType code;
  char name[16];
};

// "bool" is the Hyper-V configuration files' own spelling, "boolean" that
// of the Virtual PC file and of CIM.
constexpr DataTypeRow a_DataTypes[] = {
    {XML_DataType::integer, "integer"},
    {XML_DataType::string, "string"},
    {XML_DataType::boolean, "boolean"},
    {XML_DataType::bool_, "bool"},
    {XML_DataType::bytes, "bytes"},
    {XML_DataType::cimString, "string"},
    {XML_DataType::uint8, "uint8"},
    {XML_DataType::sint8, "sint8"},
    {XML_DataType::uint16, "uint16"},
    {XML_DataType::sint16, "sint16"},
    {XML_DataType::uint32, "uint32"},
    {XML_DataType::sint32, "sint32"},
    {XML_DataType::uint64, "uint64"},
    {XML_DataType::sint64, "sint64"},
    {XML_DataType::cimBoolean, "boolean"},
    {XML_DataType::real32, "real32"},
    {XML_DataType::real64, "real64"},
    {XML_DataType::datetime, "datetime"},
    {XML_DataType::ref, "ref"},
    {XML_DataType::char16, "char16"},
};

// A number's decimal text: an unsigned 64-bit value has at most 20 digits.
constexpr uint32_t kNumberText = 32;
// GetNumber reads at most this many characters.
constexpr uint32_t kNumberDigits = 30;

}  // namespace

const char* DataTypeName(XML_DataType type) {
  for (const DataTypeRow& row : a_DataTypes)
    if (row.code == type) return row.name;
  return nullptr;
}

uint32_t XMLEntry::SetID(const char* /*id*/) { return Report(m_log, VM_E_NOT_SUPPORTED); }

uint32_t XMLEntry::CreateElement(const char* name, VmXMLDoc* document, VmXMLNode* parent,
                                 VmXMLNode** element) {
  *element = nullptr;
  uint32_t rc = VM_E_INVALID;
  if (document)
    rc = document->AddRoot(VmNodeType::element, name, nullptr, element);
  else if (parent)
    rc = parent->AddNode(VmNodeType::element, name, nullptr, element);
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

uint32_t XMLEntry::ExportMembers(const char* name, uint32_t flags, VmXMLDoc* document,
                                 VmXMLNode* parent, VmXMLNode** out, const ExportMember* members,
                                 uint32_t count) {
  if (!document && !parent) return VM_OK;
  VmXMLNode* local = nullptr;
  if (!out) out = &local;
  if (const uint32_t rc = CreateElement(name, document, parent, out)) return rc;
  for (uint32_t i = 0; i < count; ++i)
    if (const uint32_t rc =
            members[i].entry->Export(members[i].name, flags, nullptr, *out, nullptr))
      return Report(m_log, rc);
  return VM_OK;
}

XMLBaseEntry::~XMLBaseEntry() {
  if (m_text) m_mem->Free(m_text);
}

uint32_t XMLBaseEntry::SetText(const char* text) {
  if (m_text) m_mem->Free(m_text);
  m_text = nullptr;
  if (!text) return VM_OK;
  const uint32_t n = Strlen(text);
  auto* copy = static_cast<char*>(AllocateFrom(m_mem, uint64_t{n} + 1));
  if (!copy) return Report(m_log, VM_E_NO_MEMORY);
  m_mem->Memcpy(copy, text, n);
  copy[n] = 0;
  m_text = copy;
  return VM_OK;
}

bool XMLBaseEntry::Compare(const char* text) const {
  return m_text && text && Strcmp(m_text, text) == 0;
}

uint64_t XMLBaseEntry::GetNumber() const {
  if (!m_text) return 0;
  uint32_t n = Strlen(m_text);
  if (n > kNumberDigits) n = kNumberDigits;
  uint64_t value = 0;
  Str2Num(m_text, n, &value, 10, 8);
  return value;
}

uint32_t XMLBaseEntry::SetNumber(uint64_t value) {
  char text[kNumberText];
  const uint32_t n = Num2Str(value, text, kNumberText - 1, 1, 10, false);
  text[n] = 0;
  return SetText(text);
}

uint32_t XMLBaseEntry::Import(const char* /*name*/, VmXMLNode* /*node*/) {
  return Report(m_log, VM_E_INVALID);
}

uint32_t XMLBaseEntry::ExportElement(const char* name, VmXMLDoc* document, VmXMLNode* parent,
                                     bool typed, VmXMLNode** out) {
  VmXMLNode* element = nullptr;
  if (const uint32_t rc = CreateElement(name, document, parent, &element)) return rc;
  const char* typeName = typed ? DataTypeName(m_type) : nullptr;
  if (typeName)
    if (const uint32_t rc = element->AddAttrib("type", typeName)) return Report(m_log, rc);
  if (m_text)
    if (const uint32_t rc = element->AddNode(VmNodeType::text, nullptr, m_text, nullptr))
      return Report(m_log, rc);
  *out = element;
  return VM_OK;
}

uint32_t XMLBaseEntry::ExportProperty(const char* name, VmXMLDoc* document, VmXMLNode* parent,
                                      bool array, VmXMLNode** out) {
  VmXMLNode* property = nullptr;
  if (const uint32_t rc =
          CreateElement(array ? "PROPERTY.ARRAY" : "PROPERTY", document, parent, &property))
    return rc;
  uint32_t rc = property->AddAttrib("NAME", name);
  if (!rc && !m_text && m_propagated) rc = property->AddAttrib("PROPAGATED", "true");
  const char* typeName = DataTypeName(m_type);
  if (!rc && typeName) rc = property->AddAttrib("TYPE", typeName);
  if (rc) return Report(m_log, rc);
  if (!m_text) {
    // An empty text keeps the property a start and an end tag, never an
    // empty-element tag.
    if ((rc = property->AddNode(VmNodeType::text, nullptr, "", nullptr))) return Report(m_log, rc);
  } else {
    VmXMLNode* holder = property;
    if (array && (rc = property->AddNode(VmNodeType::element, "VALUE.ARRAY", nullptr, &holder)))
      return Report(m_log, rc);
    VmXMLNode* value = nullptr;
    if ((rc = holder->AddNode(VmNodeType::element, "VALUE", nullptr, &value)) ||
        (rc = value->AddNode(VmNodeType::text, nullptr, m_text, nullptr)))
      return Report(m_log, rc);
  }
  *out = property;
  return VM_OK;
}

uint32_t XMLBaseEntry::Export(const char* name, uint32_t /*flags*/, VmXMLDoc* document,
                              VmXMLNode* parent, VmXMLNode** out) {
  VmXMLNode* local = nullptr;
  if (!out) out = &local;
  *out = nullptr;
  if (!name) return Report(m_log, VM_E_INVALID);
  switch (m_layout) {
    case XML_LayoutScheme::element:
      return ExportElement(name, document, parent, false, out);
    case XML_LayoutScheme::typedElement:
      return ExportElement(name, document, parent, true, out);
    case XML_LayoutScheme::attribute:
      if (!parent) return Report(m_log, VM_E_INVALID);
      if (!m_text) return VM_OK;
      if (const uint32_t rc = parent->AddAttrib(name, m_text)) return Report(m_log, rc);
      *out = parent;
      return VM_OK;
    case XML_LayoutScheme::cimProperty:
      return ExportProperty(name, document, parent, false, out);
    case XML_LayoutScheme::cimArray:
      return ExportProperty(name, document, parent, true, out);
  }
  return VM_E_NOT_SUPPORTED;
}

XMLList::~XMLList() { Clear(); }

uint32_t XMLList::Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                         VmXMLNode** out) {
  for (uint32_t i = 0; i < m_count; ++i) {
    XMLEntry* entry = GetByNumber(i);
    if (!entry) continue;
    if (const uint32_t rc = entry->Export(name, flags, document, parent, out))
      return Report(m_log, rc);
  }
  return VM_OK;
}

uint32_t XMLList::Add(XMLEntry** out) {
  if (out) *out = nullptr;
  auto* item = static_cast<Item*>(AllocateFrom(m_mem, sizeof(Item)));
  if (!item) return Report(m_log, VM_E_NO_MEMORY);
  XMLEntry* entry = CreateData();
  if (!entry) {
    m_mem->Free(item);
    return Report(m_log, VM_E_NO_MEMORY);
  }
  *item = Item{entry, nullptr, nullptr};
  if (!m_first) {
    m_first = item;
  } else {
    Item* last = m_first;
    while (last->next) last = last->next;
    last->next = item;
    item->prev = last;
  }
  ++m_count;
  if (out) *out = entry;
  return VM_OK;
}

XMLList::Item* XMLList::ItemAt(uint32_t index) const {
  Item* item = m_first;
  for (uint32_t i = 0; item && i < index; ++i) item = item->next;
  return item;
}

XMLList::Item* XMLList::ItemById(const char* id) const {
  if (!id) return nullptr;
  for (Item* item = m_first; item; item = item->next) {
    const char* own = item->entry->GetID();
    if (own && Strcmp(own, id) == 0) return item;
  }
  return nullptr;
}

XMLEntry* XMLList::GetByNumber(uint32_t index) const {
  Item* item = ItemAt(index);
  return item ? item->entry : nullptr;
}

XMLEntry* XMLList::GetByID(const char* id) const {
  Item* item = ItemById(id);
  return item ? item->entry : nullptr;
}

void XMLList::Remove(Item* item) {
  if (!item) return;
  if (item->prev) item->prev->next = item->next;
  if (item->next) item->next->prev = item->prev;
  if (m_first == item) m_first = item->next;
  delete item->entry;  // MemBased's destroying delete gives the block back
  m_mem->Free(item);
  --m_count;
}

void XMLList::RemoveByID(const char* id) { Remove(ItemById(id)); }
void XMLList::RemoveByNumber(uint32_t index) { Remove(ItemAt(index)); }

void XMLList::RemoveByPtr(XMLEntry* entry) {
  for (Item* item = m_first; item; item = item->next)
    if (item->entry == entry) return Remove(item);
}

void XMLList::Clear() {
  while (m_first) Remove(m_first);
}

void XMLList::CalcNumID(uint32_t base, char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return;
  char text[kNumberText];
  uint32_t n = m_count + base;
  uint32_t length = 0;
  for (;;) {
    length = Num2Str(n, text, kNumberText - 1, 1, 10, false);
    text[length] = 0;
    if (!GetByID(text) || n == UINT32_MAX) break;
    ++n;
  }
  constexpr uint32_t kMostDigits = 15;
  if (length > size - 1) length = size - 1;
  if (length > kMostDigits) length = kMostDigits;
  m_mem->Memcpy(buffer, text, length);
  buffer[length] = 0;
}

uint32_t XMLCIMInstance::Export(const char* name, uint32_t flags, VmXMLDoc* document,
                                VmXMLNode* parent, VmXMLNode** out) {
  VmXMLNode* local = nullptr;
  if (!out) out = &local;
  *out = nullptr;
  if (!parent && !document) return VM_OK;
  if (!name) return Report(m_log, VM_E_INVALID);
  VmXMLNode* object = nullptr;
  if (const uint32_t rc =
          CreateElement("VALUE.OBJECT", parent ? nullptr : document, parent, &object))
    return rc;
  object->SetFlags(flags);
  if (const uint32_t rc = m_instance->Export("INSTANCE", flags, nullptr, object, out))
    return Report(m_log, rc);
  if (!*out) return VM_OK;
  if (const uint32_t rc = (*out)->AddAttrib("CLASSNAME", name)) return Report(m_log, rc);
  return VM_OK;
}

}  // namespace VM
