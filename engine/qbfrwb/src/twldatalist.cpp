// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/twldatalist.h"

#include <cstring>

#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfstrings.h"
#include "prim/byteorder.h"

namespace QBF {

namespace {
constexpr uint32_t kTraceLimit = 4096;
constexpr uint32_t kRowBytes = 16;
}  // namespace

TwlDataList::Node* TwlDataList::NewNode(uint32_t size) {
  auto* node = static_cast<Node*>(malloc(sizeof(Node) + size));
  if (!node) return nullptr;
  node->prev = node->next = nullptr;
  return node;
}

void TwlDataList::Append(Node* node) {
  node->prev = m_tail;
  (m_tail ? m_tail->next : m_head) = node;
  m_tail = node;
  ++m_count;
}

TwlDataList::Node* TwlDataList::At(uint32_t index) const {
  Node* n = m_head;
  for (uint32_t i = 0; n && i < index; ++i) n = n->next;
  return n;
}

uint32_t TwlDataList::Add(uint32_t tag, uint32_t length, const void* data) {
  if (!data) length = 0;
  if (length > UINT32_MAX - kItemHeadSize)
    return Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
  const uint32_t size = kItemHeadSize + length;
  Node* node = NewNode(size);
  if (!node) return Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
  uint8_t* item = node->Bytes();
  le::put<uint32_t>(item, size);
  le::put<uint32_t>(item + 4, 0);
  le::put<uint32_t>(item + 8, tag);
  if (length) std::memcpy(item + kItemHeadSize, data, length);
  Append(node);
  return 0;
}

void TwlDataList::Get(uint32_t index, uint32_t* tag, uint32_t* length, const void** data) const {
  if (tag) *tag = 0;
  if (length) *length = 0;
  if (data) *data = nullptr;
  const Node* n = At(index);
  if (!n) return;
  const uint8_t* item = n->Bytes();
  if (tag) *tag = le::u32(item + 8);
  if (length) *length = le::u32(item) - kItemHeadSize;
  if (data) *data = item + kItemHeadSize;
}

void TwlDataList::Delete(uint32_t index) {
  Node* n = At(index);
  if (!n) return;
  (n->prev ? n->prev->next : m_head) = n->next;
  (n->next ? n->next->prev : m_tail) = n->prev;
  --m_count;
  free(n);
}

void TwlDataList::DeleteAll() {
  while (m_head) {
    Node* next = m_head->next;
    free(m_head);
    m_head = next;
  }
  m_tail = nullptr;
  m_count = 0;
}

uint64_t TwlDataList::CalcSize() const {
  uint64_t size = 4;
  for (const Node* n = m_head; n; n = n->next) size += le::u32(n->Bytes());
  return size;
}

uint32_t TwlDataList::Load(OMVL::IFile* file, uint64_t limit) {
  if (!file) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  if (limit == 0) {
    if (const uint32_t rc = file->GetSize(&limit)) {
      Fail(m_log, rc, kUnitHeader, __LINE__);
      return Fail(m_log, JRV_E_INTERNAL, kUnitHeader, __LINE__);
    }
  }
  // Every size read is held to the bytes left before it is allocated; an
  // item shorter than its head or a list without its closing 0 is no list.
  for (uint64_t offset = 0;;) {
    if (offset > limit || limit - offset < 4)
      return Fail(m_log, JRV_E_ARCHIVE_UNSUPPORTED, kUnitHeader, __LINE__);
    uint8_t word[4];
    if (const uint32_t rc = file->ReadBytes(offset, word, 4)) {
      Fail(m_log, rc, kUnitHeader, __LINE__);
      return Fail(m_log, JRV_E_INTERNAL, kUnitHeader, __LINE__);
    }
    const uint32_t size = le::u32(word);
    if (size == 0) return 0;
    if (size < kItemHeadSize || size > limit - offset)
      return Fail(m_log, JRV_E_ARCHIVE_UNSUPPORTED, kUnitHeader, __LINE__);
    Node* node = NewNode(size);
    if (!node) return Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
    std::memcpy(node->Bytes(), word, 4);
    if (const uint32_t rc = file->ReadBytes(offset + 4, node->Bytes() + 4, size - 4)) {
      free(node);
      Fail(m_log, rc, kUnitHeader, __LINE__);
      return Fail(m_log, JRV_E_INTERNAL, kUnitHeader, __LINE__);
    }
    Append(node);
    offset += size;
  }
}

uint32_t TwlDataList::Save(OMVL::IFile* file) const {
  if (!file) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  uint64_t offset = 0;
  uint32_t rc = 0;
  for (const Node* n = m_head; n && rc == 0; n = n->next) {
    const uint32_t size = le::u32(n->Bytes());
    rc = file->WriteBytes(offset, n->Bytes(), size);
    offset += size;
  }
  const uint8_t end[4] = {0, 0, 0, 0};
  if (rc == 0) rc = file->WriteBytes(offset, end, 4);
  if (rc == 0) rc = file->Flush();
  if (rc) {
    Fail(m_log, rc, kUnitHeader, __LINE__);
    return Fail(m_log, JRV_E_INTERNAL, kUnitHeader, __LINE__);
  }
  return 0;
}

bool TraceRows(OMVL::CMemoryManager* mm, OMVL::CLog* log, const uint8_t* data, uint32_t count,
               const char* firstLabel) {
  auto* row = static_cast<char*>(mm->Malloc(kRowBytes * 4));
  if (!row) return false;
  for (uint32_t at = 0; at < count; at += kRowBytes) {
    const uint32_t n = count - at < kRowBytes ? count - at : kRowBytes;
    row[DumpBytes(data + at, row, n)] = 0;
    if (at == 0) {
      log->AddMessage(firstLabel, row);
    } else {
      log->AddMessage("%s", row);
    }
  }
  mm->Free(row);
  return true;
}

void TwlDataList::TraceInfo() const {
  if (!m_log) return;
  uint32_t i = 0;
  for (const Node* n = m_head; n; n = n->next, ++i) {
    const uint8_t* item = n->Bytes();
    const uint32_t size = le::u32(item);
    m_log->AddMessage("----------- Part %03u ------------", i);
    m_log->AddMessage("Size:              0x%08x", size);
    m_log->AddMessage("Version:           0x%08x", le::u32(item + 4));
    m_log->AddMessage("Tag:               0x%08x", le::u32(item + 8));
    const uint32_t length = size - kItemHeadSize;
    if (length) {
      const uint32_t shown = length < kTraceLimit ? length : kTraceLimit;
      if (!TraceRows(m_pMemMgr, m_log, item + kItemHeadSize, shown, "Data::              %s")) {
        m_log->AddMessage("!!! CANNOT TRACE DATA !!!");
      } else if (length > kTraceLimit) {
        m_log->AddMessage("...............................................");
      }
    }
    m_log->AddMessage("---------------------------------");
  }
}

}  // namespace QBF
