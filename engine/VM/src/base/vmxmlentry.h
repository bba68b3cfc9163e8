// SPDX-License-Identifier: GPL-2.0-or-later
// Schema entries: the objects an XML-based writer holds its document in.
// Each entry appends its node under its parent's node when exported, so one
// export of the root builds the whole document tree that the serializer
// then writes. Entries are only written, never read back.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmbase.h"
#include "engine/VM/src/base/vmxml.h"

namespace VM {

// The type of a leaf: codes 1 to 5 for the writers' own schemas, 6 to 20
// the CIM types; any other code writes no type attribute.
enum class XML_DataType : uint32_t {
  none = 0,
  integer = 1,
  string = 2,
  boolean = 3,
  bool_ = 4,
  bytes = 5,
  cimString = 6,
  uint8 = 7,
  sint8 = 8,
  uint16 = 9,
  sint16 = 10,
  uint32 = 11,
  sint32 = 12,
  uint64 = 13,
  sint64 = 14,
  cimBoolean = 15,
  real32 = 16,
  real64 = 17,
  datetime = 18,
  ref = 19,
  char16 = 20,
};

// How a leaf is written.
enum class XML_LayoutScheme : uint32_t {
  element = 0,       // element `name` holding the text
  attribute = 1,     // attribute `name` of the parent element
  typedElement = 2,  // element `name` with "type" and the text
  cimProperty = 3,   // PROPERTY with NAME, TYPE and a VALUE
  cimArray = 4,      // PROPERTY.ARRAY with NAME, TYPE and VALUE.ARRAY/VALUE
};

// The name a type is written under; null for none.
const char* DataTypeName(XML_DataType type);

class XMLEntry;

// A member of an element class: the entry and the name it is written under.
struct ExportMember {
  XMLEntry* entry;
  const char* name;
};

class XMLEntry : public LogBased {
 public:
  using LogBased::LogBased;
  ~XMLEntry() override = default;

  virtual bool IsSpecified() { return true; }
  // Appends the entry's node as the last child of `parent`, else as a root
  // of `document`; `out` (may be null) receives the node that stands for
  // the entry. `flags` travel unchanged to every member.
  virtual uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                          VmXMLNode** out) = 0;
  virtual const char* GetID() { return nullptr; }
  virtual uint32_t SetID(const char* id);

 protected:
  // The element an element class writes: a root of `document` when given,
  // else the last child of `parent`.
  uint32_t CreateElement(const char* name, VmXMLDoc* document, VmXMLNode* parent,
                         VmXMLNode** element);
  // The element-class export: a new element `name` holding `members` in
  // order; nothing without a document or a parent.
  uint32_t ExportMembers(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                         VmXMLNode** out, const ExportMember* members, uint32_t count);
};

class XMLBaseEntry : public XMLEntry {
 public:
  XMLBaseEntry(OMVL::CLog* log, OMVL::CMemoryManager* mem, XML_DataType type,
               XML_LayoutScheme layout, bool propagated = false)
      : XMLEntry(log, mem), m_type(type), m_layout(layout), m_propagated(propagated) {}
  ~XMLBaseEntry() override;

  bool IsSpecified() override { return m_text != nullptr; }
  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;
  virtual uint32_t Import(const char* name, VmXMLNode* node);

  // A copy of `text`; null makes the entry unset again.
  uint32_t SetText(const char* text);
  const char* GetText() const { return m_text; }
  bool Compare(const char* text) const;
  uint64_t GetNumber() const;
  uint32_t SetNumber(uint64_t value);

 private:
  uint32_t ExportElement(const char* name, VmXMLDoc* document, VmXMLNode* parent, bool typed,
                         VmXMLNode** out);
  uint32_t ExportProperty(const char* name, VmXMLDoc* document, VmXMLNode* parent, bool array,
                          VmXMLNode** out);

  XML_DataType m_type;
  XML_LayoutScheme m_layout;
  char* m_text = nullptr;
  bool m_propagated;
};

class XMLAttribEntry : public XMLBaseEntry {
 public:
  XMLAttribEntry(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLBaseEntry(log, mem, XML_DataType::none, XML_LayoutScheme::attribute) {}
};

// An owning list of entries of one class, kept in the order added.
class XMLList : public XMLEntry {
 public:
  using XMLEntry::XMLEntry;
  ~XMLList() override;

  // Every item under the list's own name, in order; the list writes no
  // element of its own.
  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;
  // One new entry of the item class; null when memory is short.
  virtual XMLEntry* CreateData() = 0;

  uint32_t Add(XMLEntry** out);
  uint32_t GetSize() const { return m_count; }
  XMLEntry* GetByNumber(uint32_t index) const;
  XMLEntry* GetByID(const char* id) const;
  void RemoveByID(const char* id);
  void RemoveByNumber(uint32_t index);
  void RemoveByPtr(XMLEntry* entry);
  void Clear();
  // A decimal identifier no item uses yet, from the item count plus `base`.
  void CalcNumID(uint32_t base, char* buffer, uint32_t size) const;

 private:
  struct Item {
    XMLEntry* entry;
    Item* next;
    Item* prev;
  };
  Item* ItemAt(uint32_t index) const;
  Item* ItemById(const char* id) const;
  void Remove(Item* item);

  Item* m_first = nullptr;
  uint32_t m_count = 0;
};

// The CIM-XML frame of one instance: VALUE.OBJECT holding INSTANCE with
// CLASSNAME; the instance entry writes INSTANCE and its properties.
class XMLCIMInstance : public XMLEntry {
 public:
  XMLCIMInstance(OMVL::CLog* log, OMVL::CMemoryManager* mem, XMLEntry* instance)
      : XMLEntry(log, mem), m_instance(instance) {}

  bool IsSpecified() override { return m_instance->IsSpecified(); }
  // `name` is the CIM class name; `flags` become VALUE.OBJECT's node flags.
  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;

 private:
  XMLEntry* m_instance;  // a member of the concrete class, not owned
};

}  // namespace VM
