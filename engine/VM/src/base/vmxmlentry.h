// SPDX-License-Identifier: GPL-2.0-or-later
// Schema entries: the objects an XML-based writer holds its document in.
// Each entry adds its node under its parent's node when exported, so one
// export of the root builds the whole document tree that the serializer
// then writes. Entries are only written, never read back.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmbase.h"
#include "engine/VM/src/base/vmxml.h"

namespace VM {

// The type of a leaf, written as its "type" attribute where the layout asks
// for one; a code without a name writes none.
enum class XML_DataType : uint32_t { none = 0, integer = 1, string = 2, boolean = 3, bool_ = 4 };

// How a leaf is written.
enum class XML_LayoutScheme : uint32_t {
  element = 0,       // element `name` holding the text
  attribute = 1,     // attribute `name` of the parent element
  typedElement = 2,  // element `name` with the attribute "type" and the text
};

// The name a type is written under; null for none.
const char* DataTypeName(XML_DataType type);

class XMLEntry : public LogBased {
 public:
  using LogBased::LogBased;
  ~XMLEntry() override = default;

  virtual bool IsSpecified() { return true; }
  // Adds the entry's node under `parent`, else as a root of `document`;
  // `out` (may be null) receives the node that stands for the entry.
  // `flags` travel unchanged to every member.
  virtual uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                          VmXMLNode** out) = 0;
  virtual const char* GetID() { return nullptr; }
  virtual uint32_t SetID(const char* id);
};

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

  // A copy of `text`; null makes the entry unset again.
  uint32_t SetText(const char* text);
  const char* GetText() const { return m_text; }
  uint64_t GetNumber() const;
  uint32_t SetNumber(uint64_t value);

 private:
  XML_DataType m_type;
  XML_LayoutScheme m_layout;
  char* m_text = nullptr;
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
  void RemoveByPtr(XMLEntry* entry);
  void Clear();

 private:
  struct Item {
    XMLEntry* entry;
    Item* next;
  };
  Item* m_first = nullptr;
  uint32_t m_count = 0;
};

}  // namespace VM
