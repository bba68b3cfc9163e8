// SPDX-License-Identifier: GPL-2.0-or-later
// The two places of the Hyper-V 2012 document whose element names are made
// at run time: the device elements of the root, each under a name of its
// own, and lists whose items are named by a prefix and an index (vdev001,
// controller0, drive0).
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmxmlentry.h"

namespace VM {

inline constexpr uint32_t kDynamicNameSize = 256;

class DynamicXmlNode : public LogBased {
 public:
  DynamicXmlNode(OMVL::CLog* log, OMVL::CMemoryManager* mem) : LogBased(log, mem) {}
  ~DynamicXmlNode() override;

  // Adds `entry` (the node owns it from now on) under `name`, or puts it in
  // the place of the entry already held under that name.
  uint32_t AddEntry(const char* name, XMLEntry* entry);
  // Every entry under `parent`, newest first.
  uint32_t Export(uint32_t flags, VmXMLDoc* document, VmXMLNode* parent);
  // Deletes every entry.
  void Clear();

 private:
  struct Record {
    char name[kDynamicNameSize];
    XMLEntry* entry;
    Record* next;
  };
  Record* m_first = nullptr;  // the newest record
};

class XmlListWithIndexes : public XMLList {
 public:
  struct IndexAppendingScheme {
    uint32_t width;  // digits of the index
    uint8_t radix;
    bool upperCase;
    uint32_t firstIndex;
  };

  XmlListWithIndexes(OMVL::CLog* log, OMVL::CMemoryManager* mem, IndexAppendingScheme scheme)
      : XMLList(log, mem), m_scheme(scheme) {}

  // Each item under `name` followed by its index; no element for the list.
  uint32_t Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                  VmXMLNode** out) override;

 private:
  IndexAppendingScheme m_scheme;
};

}  // namespace VM
