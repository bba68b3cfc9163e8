// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/items/item.h"

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/fdiskmanager.h"

namespace FDISK {

// Keeps the partition tree as doubly linked child lists: a parent holds its first and last child,
// a child its parent and both neighbours. LinkInto and Unlink do the relinking for the other
// methods. A link takes no reference; a new item starts with one, which ReleaseAll gives back once
// the item is out of the tree, children before parents. The Release that brings the count to zero
// runs Destroy, whose destructor frees the notifier nodes and detaches any children left.
CItem::CItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : m_mm(mm),
      m_ref(1),
      m_notifiers(nullptr),
      m_manager(manager),
      m_parent(nullptr),
      m_firstChild(nullptr),
      m_lastChild(nullptr),
      m_prev(nullptr),
      m_next(nullptr),
      m_changed(0) {
  if (parent) LinkInto(parent, nullptr);
}

CItem::~CItem() {
  while (m_notifiers) {
    NotifyNode* node = m_notifiers;
    m_notifiers = node->next;
    m_mm->Free(node);
  }
  Unlink();
  // Children someone still holds must not point at freed memory.
  while (m_firstChild) m_firstChild->Unlink();
}

void CItem::Destroy() {
  // The manager pointer is copied first, since m_mm may not be read once the destructor has run.
  OMVL::CMemoryManager* mm = m_mm;
  this->~CItem();
  mm->Free(this);
}

// Answers the count before the increment: 1 on a new item that then holds two references. Release
// answers the count after its decrement.
uint32_t CItem::AddRef() { return m_ref++; }

uint32_t CItem::Release() {
  if (m_ref == 0) return 0;
  if (--m_ref) return m_ref;
  Destroy();
  return 0;
}

uint32_t CItem::GetRef() { return m_ref; }
CItem* CItem::GetChild() { return m_firstChild; }
CItem* CItem::GetParent() { return m_parent; }
CItem* CItem::GetNext() { return m_parent ? m_next : nullptr; }
CItem* CItem::GetPrev() { return m_parent ? m_prev : nullptr; }
IFDiskManager* CItem::GetFDiskManager() { return m_manager; }
CDiskRWBlock* CItem::GetDiskRWBlock() { return nullptr; }

uint32_t CItem::AddNotify(IFDiskNotify* notify) {
  auto* node = static_cast<NotifyNode*>(m_mm->Malloc(sizeof(NotifyNode)));
  if (!node) {
    FDISK_UNIT_ERROR(kItemUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  node->notify = notify;
  node->next = m_notifiers;
  m_notifiers = node;
  return FDISK_OK;
}

// Walks the links rather than the nodes, so the head needs no case of its own. One match goes per
// call, the latest added; a notifier added twice needs two calls.
uint32_t CItem::RemoveNotify(IFDiskNotify* notify) {
  for (NotifyNode** at = &m_notifiers; *at; at = &(*at)->next) {
    if ((*at)->notify != notify) continue;
    NotifyNode* node = *at;
    *at = node->next;
    m_mm->Free(node);
    return FDISK_OK;
  }
  return FDISK_E_INVALID_PARAMETER;
}

uint32_t CItem::CreateRWBlock(CVolumeRWBlock** block, bool) {
  if (block) *block = nullptr;
  return OMVL::OMVL_E_BAD_PARAMETER;
}

uint32_t CItem::NotifyAll(FDISK_NOTIFICATION code, void* data) {
  uint32_t called = 0;
  for (NotifyNode* node = m_notifiers; node;) {
    NotifyNode* next = node->next;  // a notifier may remove itself
    node->notify->Notify(code, data);
    ++called;
    node = next;
  }
  return called;
}

uint32_t CItem::ReleaseAll(bool notify, bool keep) {
  uint32_t released = 0;
  for (CItem* child = m_firstChild; child;) {
    // Read before the call, which unlinks the child and may free it.
    CItem* next = child->m_next;
    released += child->ReleaseAll(notify, false);
    child = next;
  }
  // The kept item counts too: with two childless children the answer is 3, though only two were
  // released.
  if (keep) return released + 1;
  if (notify) NotifyAll(FDISK_NOTIFY_RELEASED, nullptr);
  // Unlinking comes before Release, because an item held elsewhere survives it and must not stay
  // in the list. After Release only the local count is used, as the item may be gone.
  Unlink();
  Release();
  return released + 1;
}

void CItem::Unlink() {
  if (!m_parent) return;
  if (m_prev)
    m_prev->m_next = m_next;
  else
    m_parent->m_firstChild = m_next;
  if (m_next)
    m_next->m_prev = m_prev;
  else
    m_parent->m_lastChild = m_prev;
  m_parent = nullptr;
  m_prev = m_next = nullptr;
}

void CItem::LinkInto(CItem* parent, CItem* next) {
  Unlink();
  m_parent = parent;
  m_next = next;
  // Read after Unlink, which may just have changed next->m_prev or the parent's m_lastChild.
  m_prev = next ? next->m_prev : parent->m_lastChild;
  if (m_prev)
    m_prev->m_next = this;
  else
    parent->m_firstChild = this;
  if (next)
    next->m_prev = this;
  else
    parent->m_lastChild = this;
}

void CItem::LinkBefore(CItem* sibling) {
  if (sibling && sibling != this && sibling->m_parent) LinkInto(sibling->m_parent, sibling);
}

void CItem::LinkAfter(CItem* sibling) {
  // When this item already follows sibling, sibling->m_next is the item itself and would link it
  // to itself. In A, B, C, placing B after A passes C instead, and the order stays.
  if (sibling && sibling != this && sibling->m_parent)
    LinkInto(sibling->m_parent, sibling->m_next == this ? m_next : sibling->m_next);
}

uint32_t PutU32(void* out, uint32_t outSize, uint32_t* returned, uint32_t value) {
  if (!out || outSize < 4) return FDISK_E_INSUFFICIENT_BUFFER;
  le::put<uint32_t>(out, value);
  if (returned) *returned = 4;
  return FDISK_OK;
}

}  // namespace FDISK
