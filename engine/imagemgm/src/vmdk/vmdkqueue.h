// SPDX-License-Identifier: GPL-2.0-or-later
// VmdkExtentQueue: the extents of an image being opened or created, in
// descriptor order, before the disk's extent array is sized. Destroying the
// queue frees its nodes and leaves their extents alone.
#pragma once
#include <cstdint>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imdisk.h"

namespace VIM {

class VmdkExtentQueue : public ImBase {
 public:
  VmdkExtentQueue(OMVL::CMemoryManager* mm, OMVL::CLog* log) : ImBase(mm, log) {}
  ~VmdkExtentQueue() override {
    while (Pop()) {
    }
  }

  uint32_t Push(ImExtent* extent) {
    auto* node = static_cast<Node*>(m_mm->Malloc(sizeof(Node)));
    if (!node) return VIM_E_NO_MEMORY;
    node->extent = extent;
    if (!m_head) {
      node->next = node->prev = node;
      m_head = node;
    } else {
      Node* tail = m_head->prev;
      node->prev = tail;
      node->next = m_head;
      tail->next = node;
      m_head->prev = node;
    }
    return 0;
  }

  ImExtent* Pop() {
    if (!m_head) return nullptr;
    Node* node = m_head;
    if (node->next == node) {
      m_head = nullptr;
    } else {
      node->prev->next = node->next;
      node->next->prev = node->prev;
      m_head = node->next;
    }
    ImExtent* extent = node->extent;
    m_mm->Free(node);
    return extent;
  }

  bool IsEmpty() const { return m_head == nullptr; }

 private:
  struct Node {
    ImExtent* extent;
    Node* next;
    Node* prev;
  };
  Node* m_head = nullptr;  // its prev is the tail
};

}  // namespace VIM
