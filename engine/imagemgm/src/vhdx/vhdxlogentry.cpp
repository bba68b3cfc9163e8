// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxlogentry.h"

#include <cstddef>
#include <cstring>

namespace VIM::VHDX {

// Holds a log entry's descriptors in a circular linked list that copies the sector of each data
// record, and checks a record before it is stored. Append takes a record by value and replaces its
// data pointer with the list's own copy, so the caller keeps its buffer and must free it if it
// allocated one. Lookups by index walk the links from the head, and removal unlinks a node before
// freeing it with its sector. A record's type decides whether its union holds a length or a
// pointer, so the type must be set correctly before the union is used.
bool Validate(const DescriptorInfoInternal& info) {
  if (info.fileOffset % kLogSectorSize != 0) return false;
  if (info.type == LogDescriptorType::Zero) return info.zeroLength % kLogSectorSize == 0;
  if (info.type == LogDescriptorType::Data) return info.data != nullptr;
  return true;
}

// The head must be linked to itself before any use, because the walks end when they come back to
// it.
LogDescriptorsListInternal::LogDescriptorsListInternal(OMVL::CMemoryManager* mm, OMVL::CLog* log)
    : ImBase(mm, log) {
  m_head.init();
}

LogDescriptorsListInternal::~LogDescriptorsListInternal() { Empty(); }

// Steps back from the embedded link to the start of its node. The list head has no node around it
// and must not be passed.
LogDescriptorsListInternal::Node* LogDescriptorsListInternal::NodeOf(OMVL::list_head* link) {
  return reinterpret_cast<Node*>(reinterpret_cast<char*>(link) - offsetof(Node, link));
}

const LogDescriptorsListInternal::Node* LogDescriptorsListInternal::NodeOf(
    const OMVL::list_head* link) {
  return reinterpret_cast<const Node*>(reinterpret_cast<const char*>(link) - offsetof(Node, link));
}

// Walks from the front, so a loop that fetches entries by index costs time quadratic in their
// number.
OMVL::list_head* LogDescriptorsListInternal::LinkAt(uint32_t index) const {
  uint32_t i = 0;
  for (OMVL::list_head* p = m_head.next; p != &m_head; p = p->next, ++i)
    if (i == index) return p;
  return nullptr;
}

// The type is tested first: in a zero record the same union bytes hold a length, and freeing them
// as a pointer would corrupt memory.
void LogDescriptorsListInternal::FreeNode(Node* node) {
  if (node->info.type == LogDescriptorType::Data && node->info.data) m_mm->Free(node->info.data);
  m_mm->Free(node);
}

bool LogDescriptorsListInternal::AppendDescriptor(DescriptorInfoInternal info, bool atEnd) {
  if (!Validate(info)) return false;
  auto* node = static_cast<Node*>(AllocZeroed(m_mm, sizeof(Node)));
  if (!node) return false;
  node->info = info;
  if (info.type == LogDescriptorType::Data) {
    // Until this line the node still holds the caller's pointer. If the allocation fails, the node
    // alone is freed and the caller's buffer is untouched.
    node->info.data = static_cast<uint8_t*>(m_mm->Malloc(kLogSectorSize));
    if (!node->info.data) {
      m_mm->Free(node);
      return false;
    }
    std::memcpy(node->info.data, info.data, kLogSectorSize);
  }
  if (atEnd)
    OMVL::list_head::insert_before(&node->link, &m_head);
  else
    OMVL::list_head::insert_after(&node->link, &m_head);
  return true;
}

bool LogDescriptorsListInternal::AppendDataDescriptor(uint64_t fileOffset, const void* data,
                                                      bool atEnd) {
  DescriptorInfoInternal info{};
  info.type = LogDescriptorType::Data;
  info.fileOffset = fileOffset;
  // Only read: the list keeps a copy.
  info.data = static_cast<uint8_t*>(const_cast<void*>(data));
  return AppendDescriptor(info, atEnd);
}

const DescriptorInfoInternal* LogDescriptorsListInternal::GetDescriptorsListEntry(
    uint32_t index) const {
  const OMVL::list_head* link = LinkAt(index);
  return link ? &NodeOf(link)->info : nullptr;
}

bool LogDescriptorsListInternal::RemoveDescriptor(uint32_t index) {
  OMVL::list_head* link = LinkAt(index);
  if (!link) return false;
  link->remove();
  FreeNode(NodeOf(link));
  return true;
}

uint32_t LogDescriptorsListInternal::GetDescriptorsCount() const { return m_head.count(); }

uint32_t LogDescriptorsListInternal::GetDataDescriptorsCount() const {
  uint32_t n = 0;
  for (const OMVL::list_head* p = m_head.next; p != &m_head; p = p->next)
    if (NodeOf(p)->info.type == LogDescriptorType::Data) ++n;
  return n;
}

// The next link is taken from the head each time, since the node just freed can no longer be
// followed.
void LogDescriptorsListInternal::Empty() {
  while (!m_head.is_empty()) {
    OMVL::list_head* link = m_head.next;
    link->remove();
    FreeNode(NodeOf(link));
  }
}

void LogEntryInternal::Empty() {
  descriptors.Empty();
  tail = 0;
  sequenceNumber = 0;
  logGuid = _GUID{};
  flushedFileOffset = 0;
  lastFileOffset = 0;
}

}  // namespace VIM::VHDX
