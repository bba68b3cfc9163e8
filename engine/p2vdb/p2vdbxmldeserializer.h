// SPDX-License-Identifier: GPL-2.0-or-later
// The reader of the P2V hardware database file: typed readers over a
// libxml2 tree, one per value, list, mask and record, each a function
// object that returns false (after one line in the database log) instead
// of throwing, so that a bad value leaves one line per level, innermost
// first. ReadXmlConfig reads a whole file into one P2vParameters_xml_t.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <libxml/tree.h>

#include "engine/p2vdb/fromstrextractor.h"
#include "engine/p2vdb/p2vdblog.h"
#include "engine/p2vdb/p2vdbrecords.h"
#include "engine/p2vdb/p2vxmllookup.h"

inline constexpr const char* kP2vDbReaderUnit = "engine/p2vdb/p2vdbxmldeserializer";

// A failed reader's line, with the place of the check.
#define P2VDB_READ_FAILED() \
  P2vDbPlacedLine(kP2vDbReaderUnit, __LINE__, "%s", kP2vDbDeserializationFailed)

// ---- enumerations ------------------------------------------------------

struct P2vEnumName {
  const char* name;
  uint32_t value;
};

// A whole text that is one name of the table, in any case of its letters
// and without blanks around it.
class EnumExtractorFromStr {
 public:
  bool operator()(const char* text, uint32_t& value) const;

 protected:
  EnumExtractorFromStr(const P2vEnumName* names, size_t count) : m_names(names), m_count(count) {}

 private:
  const P2vEnumName* m_names;
  size_t m_count;
};

#define P2VDB_ENUM_EXTRACTOR(Name)     \
  struct Name : EnumExtractorFromStr { \
    Name();                            \
  }
P2VDB_ENUM_EXTRACTOR(OsIdExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmHypervisorIdExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VirtualDiskTemplateIdExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VirtualDiskVendorIdExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VirtualDiskAttributeExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmDeviceTypeExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(WizzardTargetExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(WizzardDiskOptionExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmConfigFormatIdExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmFlagExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmNetworkTypeExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmProcessorDeviceSubtypeExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmIdeDeviceSubtypeExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmScsiDeviceSubtypeExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmSataDeviceSubtypeExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmNetworkDeviceSubtypeExtractorFromStr);
P2VDB_ENUM_EXTRACTOR(VmFloppyDeviceSubtypeExtractorFromStr);
#undef P2VDB_ENUM_EXTRACTOR

// ---- one value ---------------------------------------------------------

// The value of an element (its text) or of an attribute, through E. Only
// the node's first child is read, whatever its kind.
template <class T, class N, class E>
class SimpleTypeDeserializer {
 public:
  SimpleTypeDeserializer() = default;                                             // required
  explicit SimpleTypeDeserializer(T def) : m_default(def), m_hasDefault(true) {}  // optional

  bool operator()(const N* node, T& value) const {
    if (node == nullptr || node->children == nullptr) {
      if (!m_hasDefault) return Failed();
      value = m_default;
      return true;
    }
    const xmlChar* text = node->children->content;
    if (text == nullptr) return Failed();
    if (!E()(reinterpret_cast<const char*>(text), value)) return Failed();
    return true;
  }

 private:
  static bool Failed() {
    P2VDB_READ_FAILED();
    return false;
  }
  T m_default{};
  bool m_hasDefault = false;
};

// Which children of a container are items: those of one name, or all.
struct FindFilter {
  static constexpr size_t kNameBytes = 256;
  char name[kNameBytes] = {};
  bool active = false;

  FindFilter() = default;
  explicit FindFilter(const char* itemName) {
    if (itemName == nullptr || itemName[0] == '\0') return;
    std::strncpy(name, itemName, kNameBytes - 1);
    active = true;
  }
  bool Passes(const xmlNode* node) const {
    if (node->type != XML_ELEMENT_NODE) return false;
    return !active || (node->name != nullptr &&
                       xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0);
  }
};

// ---- lists and masks ---------------------------------------------------

// The items of a container, one record each, in document order. A failed
// item fails the list; the items before it stay. A list past the bound
// fails too.
template <class T, class D>
class ListDeserializer {
 public:
  explicit ListDeserializer(const char* itemName) : m_filter(itemName) {}

  bool operator()(const xmlNode* container, PtrsList<T>& list) const {
    if (container == nullptr) return Failed();
    list.clear();
    list.setNoDelete(false);
    for (const xmlNode* child = container->children; child != nullptr; child = child->next) {
      if (!m_filter.Passes(child)) continue;
      if (list.getCount() >= kP2vDbMaxListItems) return Failed();
      T* record = new T();
      if (!D()(child, *record)) {
        delete record;
        return Failed();
      }
      list.addToTail(record);
    }
    return true;
  }

 private:
  static bool Failed() {
    P2VDB_READ_FAILED();
    return false;
  }
  FindFilter m_filter;
};

// The OR of the flags a container's items name.
template <class E>
class FlagsMaskDeserializer {
 public:
  explicit FlagsMaskDeserializer(const char* itemName) : m_filter(itemName) {}

  bool operator()(const xmlNode* container, uint32_t& mask) const {
    if (container == nullptr) return Failed();
    mask = 0;
    uint32_t items = 0;
    for (const xmlNode* child = container->children; child != nullptr; child = child->next) {
      if (!m_filter.Passes(child)) continue;
      if (++items > kP2vDbMaxListItems) return Failed();
      uint32_t flag = 0;
      if (!SimpleTypeDeserializer<uint32_t, xmlNode, E>()(child, flag)) return Failed();
      mask |= flag;
    }
    return true;
  }

 private:
  static bool Failed() {
    P2VDB_READ_FAILED();
    return false;
  }
  FindFilter m_filter;
};

// ---- records -----------------------------------------------------------

// One reader per record type; each reads its fields in a fixed order and
// stops at the first that fails.
template <class T>
struct ComplexTypeDeserializer {
  bool operator()(const xmlNode* element, T& record) const;
};

template <>
bool ComplexTypeDeserializer<P2vOs_xml_t>::operator()(const xmlNode*, P2vOs_xml_t&) const;
template <>
bool ComplexTypeDeserializer<VirtualDiskTemplate_xml_t>::operator()(
    const xmlNode*, VirtualDiskTemplate_xml_t&) const;
template <>
bool ComplexTypeDeserializer<VmDeviceType_xml_t>::operator()(const xmlNode*,
                                                             VmDeviceType_xml_t&) const;
template <>
bool ComplexTypeDeserializer<OsDevices_xml_t>::operator()(const xmlNode*, OsDevices_xml_t&) const;
template <>
bool ComplexTypeDeserializer<HypervisorVersionInfo_xml_t>::operator()(
    const xmlNode*, HypervisorVersionInfo_xml_t&) const;
template <>
bool ComplexTypeDeserializer<HypervisorInfo_xml_t>::operator()(const xmlNode*,
                                                               HypervisorInfo_xml_t&) const;
template <>
bool ComplexTypeDeserializer<P2vParameters_xml_t>::operator()(const xmlNode*,
                                                              P2vParameters_xml_t&) const;

// The items of a device of a type with subtypes, read with E.
template <class E>
struct DeviceSubtypeDeserializator {
  bool operator()(const xmlNode* element, VmDeviceSubtype_xml_t& record) const;
};

// ---- the file ----------------------------------------------------------

// Reads the file at `path` into `parameters` (whose lists are empty):
// JRV_OK (0) when the whole file was read, 0x1100A for every failure, when
// `parameters` may hold a part of the file that the caller discards.
uint32_t ReadXmlConfig(const char* path, P2vParameters_xml_t& parameters);
// The same over bytes already in memory (at most kP2vDbMaxFileBytes).
uint32_t ReadXmlConfigFromMemory(const char* bytes, size_t size, P2vParameters_xml_t& parameters);
