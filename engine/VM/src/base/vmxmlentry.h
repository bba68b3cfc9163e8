// SPDX-License-Identifier: GPL-2.0-or-later
// Schema entries: the objects an XML writer holds its document in. Each
// entry appends its own node to a document tree when exported and hands
// that node to its members, so one export of the root builds the whole
// tree for the serializer. Entries are only ever written; Import fails.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "engine/VM/src/base/vmbase.h"
#include "engine/VM/src/base/vmxml.h"

namespace VM {

// The schema or CIM type of a leaf: the name a "type" or "TYPE" attribute
// carries (XMLDataTypeName). Codes 1-5 serve the writers' own schemas, 6-20
// are the CIM-XML types; 0 or a code without a row writes no type.
// clang-format off
enum class XML_DataType : uint32_t {
  none = 0, integer = 1, string = 2, boolean = 3, boolShort = 4, bytes = 5, cimString = 6,
  uint8 = 7, sint8 = 8, uint16 = 9, sint16 = 10, uint32 = 11, sint32 = 12, uint64 = 13,
  sint64 = 14, cimBoolean = 15, real32 = 16, real64 = 17, datetime = 18, ref = 19, char16 = 20,
};
// clang-format on

// How a leaf is written: 0 an element holding the text, 1 an attribute of
// the parent, 2 an element with a "type" attribute, 3 a CIM "PROPERTY", 4 a
// CIM "PROPERTY.ARRAY" with one value.
enum class XML_LayoutScheme : uint32_t {
  element = 0,
  attribute = 1,
  typedElement = 2,
  cimProperty = 3,
  cimArray = 4,
};

// The name of a data type, or null for none.
const char* XMLDataTypeName(XML_DataType type);

class XMLEntry : public LogBased {
 public:
  using LogBased::LogBased;

  virtual bool IsSpecified() { return true; }
  // Appends the entry's node named `name` as the last child of `parent`,
  // or as a root of `document`; `out` (may be null) receives it. `flags`
  // goes down unchanged to every member.
  virtual uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                          VmXMLNode** out) = 0;
  virtual const char* GetID() { return nullptr; }
  virtual uint32_t SetID(const char* id);
};

// A typed leaf: its value is a text, unset (null) until given one.
class XMLBaseEntry : public XMLEntry {
 public:
  XMLBaseEntry(OMVL::CLog* log, OMVL::CMemoryManager* mem, XML_DataType type,
               XML_LayoutScheme layout)
      : XMLEntry(log, mem), m_type(type), m_layout(layout) {}
  ~XMLBaseEntry() override;

  bool IsSpecified() override { return m_text != nullptr; }
  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;
  virtual uint32_t Import(const char* name, VmXMLNode* node);

  // A null text unsets the entry; without memory the old text stays.
  uint32_t SetText(const char* text);
  const char* GetText() const { return m_text; }
  // Both set and equal byte for byte.
  bool Compare(const char* text) const;
  // The text as a decimal number; 0 when unset or not a number.
  uint64_t GetNumber() const;
  uint32_t SetNumber(uint64_t value);

 protected:
  XML_DataType m_type;
  XML_LayoutScheme m_layout;
  char* m_text = nullptr;
  bool m_propagated = false;  // an unset CIM property says "PROPAGATED"

 private:
  uint32_t ExportProperty(const char* name, VmXMLDoc* document, VmXMLNode* parent,
                          VmXMLNode** node);
};

// An untyped attribute of the parent element.
class XMLAttribEntry : public XMLBaseEntry {
 public:
  XMLAttribEntry(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLBaseEntry(log, mem, XML_DataType::none, XML_LayoutScheme::attribute) {}
};

// Makes the element of an element class: a root of `document` when there
// is one (the document wins), else the last child of `parent`.
uint32_t AddElement(OMVL::CLog* log, const char* name, VmXMLDoc* document, VmXMLNode* parent,
                    VmXMLNode** node);

// The element classes' export: their element, then their members in order,
// each under its own name; nothing without a document or a parent.
class XMLElementEntry : public XMLEntry {
 public:
  using XMLEntry::XMLEntry;
  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;

 protected:
  struct Member {
    const char* name;
    XMLEntry* entry;
  };
  // Exports the members under `self`; the first failure ends it.
  virtual uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) = 0;
  uint32_t ExportAll(uint32_t flags, VmXMLNode* self, std::initializer_list<Member> members);
};

// An owning list of entries of one class, written one element per item
// under the list's name, in the order they were added.
class XMLList : public XMLEntry {
 public:
  using XMLEntry::XMLEntry;
  ~XMLList() override;

  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;
  // A new entry of the list's class, or null when memory is short.
  virtual XMLEntry* CreateData() = 0;

  struct Item {
    XMLEntry* entry;
    Item* next;
    Item* prev;
  };

  uint32_t Add(XMLEntry** out);
  uint32_t GetSize() const { return m_count; }
  XMLEntry* GetByNumber(uint32_t number) const;
  XMLEntry* GetByID(const char* id) const;
  Item* GetItemById(const char* id) const;
  void RemoveByID(const char* id);
  void RemoveByNumber(uint32_t number);
  void RemoveByPtr(XMLEntry* entry);
  void Clear();
  // A cursor over the items; valid while the list does not change.
  void* GetEnumerator() const { return m_first; }
  XMLEntry* GetNextItem(void*& cursor) const;
  // A decimal identifier no item has yet, counting up from size + base;
  // at most size - 1 characters (and 15) and a terminator.
  void CalcNumID(uint32_t base, char* buffer, uint32_t size) const;

 private:
  Item* ItemAt(uint32_t number) const;
  void Remove(Item* item);

  Item* m_first = nullptr;
  uint32_t m_count = 0;
};

// A list whose items are `T`, made from the list's log and memory manager.
template <class T>
class XMLListOf : public XMLList {
 public:
  using XMLList::XMLList;
  XMLEntry* CreateData() override { return new (m_mem) T(m_log, m_mem); }
  T* At(uint32_t number) const { return static_cast<T*>(GetByNumber(number)); }
  T* ByID(const char* id) const { return static_cast<T*>(GetByID(id)); }
};

// The CIM-XML frame of one instance: "VALUE.OBJECT" holding the instance
// entry's "INSTANCE" element, which gets the class name.
class XMLCIMInstance : public XMLEntry {
 public:
  XMLCIMInstance(OMVL::CLog* log, OMVL::CMemoryManager* mem, XMLEntry* instance)
      : XMLEntry(log, mem), m_instance(instance) {}

  bool IsSpecified() override { return m_instance && m_instance->IsSpecified(); }
  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;

 protected:
  XMLEntry* m_instance;  // not owned: a member of the derived class
};

}  // namespace VM
