// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmxmlentry.h"

#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

// The name is stored in the row itself, so a pointer to it stays valid for the whole run.
struct DataTypeRow {
  uint32_t code;
  char name[16];
};
// clang-format off
const DataTypeRow a_DataTypes[20] = {
    {1, "integer"},
    {2, "string"},
    {3, "boolean"},
    {4, "bool"},
    {5, "bytes"},
    {6, "string"},
    {7, "uint8"},
    {8, "sint8"},
    {9, "uint16"},
    {10, "sint16"},
    {11, "uint32"},
    {12, "sint32"},
    {13, "uint64"},
    {14, "sint64"},
    {15, "boolean"},
    {16, "real32"},
    {17, "real64"},
    {18, "datetime"},
    {19, "ref"},
    {20, "char16"},
};
// clang-format on

// The longest decimal text of a 64-bit value, and what GetNumber reads.
constexpr uint32_t kNumberDigits = 20;
constexpr uint32_t kNumberScan = 30;
constexpr uint32_t kIdDigits = 15;

// An element under `parent`, else a root of `document`, else refused.
uint32_t AddChildOrRoot(OMVL::CLog* log, const char* name, VmXMLDoc* document, VmXMLNode* parent,
                        VmXMLNode** node) {
  // The parent wins when both are given, the reverse of AddElement below.
  if (parent) {
    if (const uint32_t rc = parent->AddNode(VmNodeType::element, name, nullptr, node))
      return Report(log, rc);
    return VM_OK;
  }
  if (!document) return Report(log, VM_E_INVALID);
  if (const uint32_t rc = document->AddRoot(VmNodeType::element, name, nullptr, node))
    return Report(log, rc);
  return VM_OK;
}

uint32_t AddText(OMVL::CLog* log, VmXMLNode* node, const char* text) {
  if (const uint32_t rc = node->AddNode(VmNodeType::text, nullptr, text, nullptr))
    return Report(log, rc);
  return VM_OK;
}

uint32_t AddAttrib(OMVL::CLog* log, VmXMLNode* node, const char* name, const char* value) {
  if (const uint32_t rc = node->AddAttrib(name, value)) return Report(log, rc);
  return VM_OK;
}

}  // namespace

// Several codes share a name (2 and 6 are both "string", 3 and 15 both "boolean"), so a name does
// not lead back to one code. A code without a row gives null, and the exporters then leave the
// type attribute out.
const char* XMLDataTypeName(XML_DataType type) {
  for (const auto& row : a_DataTypes)
    if (row.code == static_cast<uint32_t>(type)) return row.name;
  return nullptr;
}

// The base accepts no id; an entry that carries one has to override this.
uint32_t XMLEntry::SetID(const char* /*id*/) { return Report(m_log, VM_E_NOT_SUPPORTED); }

// ---------------------------------------------------------------------------
// Leaves

XMLBaseEntry::~XMLBaseEntry() {
  if (m_text) m_mem->Free(m_text);
}

// The copy is made before the old text goes: a value that cannot be
// changed keeps what it held (a count raised by a device's creation that
// then fails must not lose the count it had).
uint32_t XMLBaseEntry::SetText(const char* text) {
  // Stays null for a null text, which makes the entry unset. An empty text is a value of its own
  // and is stored as one; the exporters treat the two differently.
  char* copy = nullptr;
  if (text) {
    copy = static_cast<char*>(m_mem->Malloc(uint64_t{Strlen(text)} + 1));
    if (!copy) return Report(m_log, VM_E_NO_MEMORY);
    Strcpy(copy, text);
  }
  // Since the copy already exists, `text` may even be the entry's own current text.
  if (m_text) m_mem->Free(m_text);
  m_text = copy;
  return VM_OK;
}

// An unset entry equals nothing, not even a null text.
bool XMLBaseEntry::Compare(const char* text) const {
  return m_text && text && Strcmp(m_text, text) == 0;
}

// Unset reads as 0. The result of the conversion is ignored, so a caller cannot tell from the
// number alone whether the text was numeric.
uint64_t XMLBaseEntry::GetNumber() const {
  if (!m_text) return 0;
  uint32_t n = Strlen(m_text);
  if (n > kNumberScan) n = kNumberScan;
  uint64_t value = 0;
  (void)Str2Num(m_text, n, &value, 10, 8);
  return value;
}

uint32_t XMLBaseEntry::SetNumber(uint64_t value) {
  // The largest value, 18446744073709551615, fills all 20 digits; the extra byte holds the
  // terminator.
  char digits[kNumberDigits + 1] = {};
  const uint32_t n = Num2Str(value, digits, kNumberDigits, 1, 10, false);
  digits[n] = 0;
  if (const uint32_t rc = SetText(digits)) return Report(m_log, rc);
  return VM_OK;
}

uint32_t XMLBaseEntry::Import(const char* /*name*/, VmXMLNode* /*node*/) {
  return Report(m_log, VM_E_INVALID);
}

// Builds PROPERTY with a VALUE inside, or PROPERTY.ARRAY with a VALUE.ARRAY around that VALUE. The
// attributes are appended in the order NAME, PROPAGATED, TYPE, and the tree keeps that order.
// `node` must not be null, as it is read back at once.
uint32_t XMLBaseEntry::ExportProperty(const char* name, VmXMLDoc* document, VmXMLNode* parent,
                                      VmXMLNode** node) {
  const bool array = m_layout == XML_LayoutScheme::cimArray;
  if (const uint32_t rc =
          AddChildOrRoot(m_log, array ? "PROPERTY.ARRAY" : "PROPERTY", document, parent, node))
    return Report(m_log, rc);
  VmXMLNode* property = *node;
  if (const uint32_t rc = AddAttrib(m_log, property, "NAME", name)) return Report(m_log, rc);
  // Only an unset property is marked as propagated; once it has a text the mark is dropped,
  // whatever `m_propagated` says.
  if (!m_text && m_propagated)
    if (const uint32_t rc = AddAttrib(m_log, property, "PROPAGATED", "true"))
      return Report(m_log, rc);
  if (const char* type = XMLDataTypeName(m_type))
    if (const uint32_t rc = AddAttrib(m_log, property, "TYPE", type)) return Report(m_log, rc);
  // An unset property is written as a start tag directly followed by its
  // end tag: the empty text keeps it from becoming an empty-element tag.
  if (!m_text) return AddText(m_log, property, "");
  // For a plain property the VALUE goes directly under it; only an array puts another element in
  // between.
  VmXMLNode* holder = property;
  if (array)
    if (const uint32_t rc = property->AddNode(VmNodeType::element, "VALUE.ARRAY", nullptr, &holder))
      return Report(m_log, rc);
  VmXMLNode* value = nullptr;
  if (const uint32_t rc = holder->AddNode(VmNodeType::element, "VALUE", nullptr, &value))
    return Report(m_log, rc);
  return AddText(m_log, value, m_text);
}

// The layout decides what the entry becomes. On a failure `*out` is null, but nodes already added
// stay in the tree until the document is released, so a failed export leaves a document that
// should be discarded.
uint32_t XMLBaseEntry::Export(const char* name, uint32_t /*flags*/, VmXMLDoc* document,
                              VmXMLNode* parent, VmXMLNode** out) {
  VmXMLNode* local = nullptr;
  // From here on `out` can be written without a check.
  if (!out) out = &local;
  *out = nullptr;
  if (!name) return Report(m_log, VM_E_INVALID);
  const char* type = XMLDataTypeName(m_type);
  VmXMLNode* node = nullptr;
  uint32_t rc = VM_OK;
  switch (m_layout) {
    case XML_LayoutScheme::element:
    case XML_LayoutScheme::typedElement:
      rc = AddChildOrRoot(m_log, name, document, parent, &node);
      if (!rc && m_layout == XML_LayoutScheme::typedElement && type)
        rc = AddAttrib(m_log, node, "type", type);
      // An unset element is still written, only without a text node.
      if (!rc && m_text) rc = AddText(m_log, node, m_text);
      break;
    case XML_LayoutScheme::attribute:
      if (!parent) return Report(m_log, VM_E_INVALID);
      if (!m_text) return VM_OK;  // an unset attribute is not written at all
      rc = AddAttrib(m_log, parent, name, m_text);
      // An attribute has no node of its own, so the caller receives the element that carries it.
      node = parent;
      break;
    case XML_LayoutScheme::cimProperty:
    case XML_LayoutScheme::cimArray:
      rc = ExportProperty(name, document, parent, &node);
      break;
    default:
      return VM_E_NOT_SUPPORTED;
  }
  if (rc) return Report(m_log, rc);
  *out = node;
  return VM_OK;
}

// ---------------------------------------------------------------------------
// Element classes

uint32_t AddElement(OMVL::CLog* log, const char* name, VmXMLDoc* document, VmXMLNode* parent,
                    VmXMLNode** node) {
  // The document wins when both are given, and one of them must be there: with neither, the null
  // parent would be dereferenced. XMLElementEntry::Export makes sure of that beforehand.
  const uint32_t rc = document ? document->AddRoot(VmNodeType::element, name, nullptr, node)
                               : parent->AddNode(VmNodeType::element, name, nullptr, node);
  if (rc) return Report(log, rc);
  return VM_OK;
}

uint32_t XMLElementEntry::Export(const char* name, uint32_t flags, VmXMLDoc* document,
                                 VmXMLNode* parent, VmXMLNode** out) {
  // With nowhere to write, this succeeds without doing anything and leaves the caller's `*out`
  // untouched.
  if (!document && !parent) return VM_OK;
  VmXMLNode* local = nullptr;
  if (!out) out = &local;
  *out = nullptr;
  // The element must exist first, because the members are added beneath it.
  if (const uint32_t rc = AddElement(m_log, name, document, parent, out)) return Report(m_log, rc);
  if (const uint32_t rc = ExportMembers(flags, *out)) return Report(m_log, rc);
  return VM_OK;
}

// The members are written in the order of the list, which becomes their order in the file. The
// document is passed as null on purpose: AddElement prefers a document, so a member class would
// otherwise become a root instead of a child of `self`.
uint32_t XMLElementEntry::ExportAll(uint32_t flags, VmXMLNode* self,
                                    std::initializer_list<Member> members) {
  for (const Member& m : members)
    if (const uint32_t rc = m.entry->Export(m.name, flags, nullptr, self, nullptr))
      return Report(m_log, rc);
  return VM_OK;
}

// ---------------------------------------------------------------------------
// Lists

XMLList::~XMLList() { Clear(); }

// Appends a new entry that the list owns; the pointer handed out is valid until the entry is
// removed or the list ends.
uint32_t XMLList::Add(XMLEntry** out) {
  if (out) *out = nullptr;
  // The item is allocated before the entry, so a failure of CreateData leaves just a plain block
  // to give back.
  auto* item = static_cast<Item*>(m_mem->Malloc(sizeof(Item)));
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

// Numbers count from 0 in list order, so they shift down when an earlier entry is removed. A
// number past the end gives null.
XMLList::Item* XMLList::ItemAt(uint32_t number) const {
  Item* item = m_first;
  for (uint32_t i = 0; item && i < number; ++i) item = item->next;
  return item;
}

XMLEntry* XMLList::GetByNumber(uint32_t number) const {
  Item* item = ItemAt(number);
  return item ? item->entry : nullptr;
}

// Entries without an id are skipped, and among equal ids the first in the list is found.
XMLList::Item* XMLList::GetItemById(const char* id) const {
  if (!id) return nullptr;
  for (Item* item = m_first; item; item = item->next) {
    const char* own = item->entry->GetID();
    if (own && Strcmp(own, id) == 0) return item;
  }
  return nullptr;
}

XMLEntry* XMLList::GetByID(const char* id) const {
  Item* item = GetItemById(id);
  return item ? item->entry : nullptr;
}

void XMLList::Remove(Item* item) {
  // Lets the removals by id and by number pass on a failed lookup unchecked.
  if (!item) return;
  if (item->prev)
    item->prev->next = item->next;
  else
    m_first = item->next;
  if (item->next) item->next->prev = item->prev;
  // The entry is an object ended by delete, while the item is a bare block of the memory manager;
  // the two must not be swapped.
  delete item->entry;
  m_mem->Free(item);
  --m_count;
}

void XMLList::RemoveByID(const char* id) { Remove(GetItemById(id)); }
void XMLList::RemoveByNumber(uint32_t number) { Remove(ItemAt(number)); }

// Compares addresses only, so `entry` is never dereferenced unless it is in the list. It returns
// right after the removal, because the loop's step would read the freed item.
void XMLList::RemoveByPtr(XMLEntry* entry) {
  for (Item* item = m_first; item; item = item->next)
    if (item->entry == entry) return Remove(item);
}

void XMLList::Clear() {
  while (m_first) Remove(m_first);
}

XMLEntry* XMLList::GetNextItem(void*& cursor) const {
  auto* item = static_cast<Item*>(cursor);
  if (!item) return nullptr;
  // Advanced before the entry is returned, so the caller may remove that entry and go on. Removing
  // the one after it would leave the cursor pointing at freed memory.
  cursor = item->next;
  return item->entry;
}

void XMLList::CalcNumID(uint32_t base, char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return;
  char text[kNumberDigits + 1] = {};
  // The first guess is the count plus `base`, which may be taken after removals. With base 1 and
  // ids 1, 2, 3 of which 1 was removed, the count is 2: "3" is tried, found in use, and "4" is the
  // result.
  uint32_t n = m_count + base;
  for (;;) {
    const uint32_t digits = Num2Str(n, text, kNumberDigits, 1, 10, false);
    text[digits] = 0;
    // At the largest value the search ends instead of wrapping round to 0.
    if (!GetByID(text) || n == UINT32_MAX) break;
    ++n;
  }
  uint32_t length = Strlen(text);
  // Room is kept for the terminator; `size` is not 0 here, so this cannot wrap. A 32-bit number
  // has at most ten digits, so only a small buffer shortens it: size 3 turns "1234" into "12".
  if (length > size - 1) length = size - 1;
  if (length > kIdDigits) length = kIdDigits;
  Strncpy(buffer, text, length);
  // Needed because Strncpy never writes a terminator.
  buffer[length] = 0;
}

// The list has no element of its own: its entries are written side by side under the same name,
// and an empty list writes nothing. `out` is passed to each in turn, so it ends up with what the
// last one stored.
uint32_t XMLList::Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                         VmXMLNode** out) {
  for (Item* item = m_first; item; item = item->next)
    if (const uint32_t rc = item->entry->Export(name, flags, document, parent, out))
      return Report(m_log, rc);
  return VM_OK;
}

// ---------------------------------------------------------------------------
// CIM instances

uint32_t XMLCIMInstance::Export(const char* name, uint32_t flags, VmXMLDoc* document,
                                VmXMLNode* parent, VmXMLNode** out) {
  // Wraps the instance in a VALUE.OBJECT element. What `out` receives is the inner node, not the
  // wrapper.
  VmXMLNode* local = nullptr;
  if (!out) out = &local;
  *out = nullptr;
  if (!document && !parent) return VM_OK;
  if (!name) return Report(m_log, VM_E_INVALID);
  VmXMLNode* object = nullptr;
  if (const uint32_t rc = AddChildOrRoot(m_log, "VALUE.OBJECT", document, parent, &object))
    return Report(m_log, rc);
  // The flags go on the wrapper, so with kXmlInline set everything inside VALUE.OBJECT is written
  // on one line.
  object->SetFlags(flags);
  // The document is withheld so that the instance lands under the wrapper and not beside it as
  // another root.
  if (const uint32_t rc = m_instance->Export("INSTANCE", flags, nullptr, object, out))
    return Report(m_log, rc);
  // An export may succeed without making a node, as an empty list or an unset attribute does.
  // There would then be nothing to carry CLASSNAME.
  if (!*out) return Report(m_log, VM_E_INVALID);
  // `name` becomes the class name here, while the element itself is always called INSTANCE. The
  // attribute follows those the instance's own export has added.
  if (const uint32_t rc = AddAttrib(m_log, *out, "CLASSNAME", name)) return Report(m_log, rc);
  return VM_OK;
}

}  // namespace VM
