// SPDX-License-Identifier: GPL-2.0-or-later
// Typed intrusive lists over OMVL::list_head for the object models of the
// dynamic-disk and LVM2 readers. Every object lives in memory of the
// caller's memory manager, so the lists own nothing: a link knows its
// object, a list walks links.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"

namespace FDISK {

template <class T>
struct ObjLink {
  OMVL::list_head node;  // first, so that a node is its link
  T* owner;

  void Init(T* o) {
    node.init();
    owner = o;
  }
  bool Linked() const { return !node.is_empty(); }
  void Unlink() { node.remove(); }
};

template <class T>
struct ObjList {
  OMVL::list_head head;

  void Init() { head.init(); }
  bool Empty() const { return head.is_empty(); }
  uint32_t Count() const { return head.count(); }

  static T* Of(const OMVL::list_head* n) { return reinterpret_cast<const ObjLink<T>*>(n)->owner; }
  T* First() const { return head.next == &head ? nullptr : Of(head.next); }
  T* Last() const { return head.prev == &head ? nullptr : Of(head.prev); }
  T* Next(const ObjLink<T>& link) const {
    return link.node.next == &head ? nullptr : Of(link.node.next);
  }
  T* Prev(const ObjLink<T>& link) const {
    return link.node.prev == &head ? nullptr : Of(link.node.prev);
  }
  void PushBack(ObjLink<T>& link) { OMVL::list_head::insert_before(&link.node, &head); }
  void PushFront(ObjLink<T>& link) { OMVL::list_head::insert_after(&link.node, &head); }
  static void InsertBefore(ObjLink<T>& link, ObjLink<T>& pos) {
    OMVL::list_head::insert_before(&link.node, &pos.node);
  }
  static void InsertAfter(ObjLink<T>& link, ObjLink<T>& pos) {
    OMVL::list_head::insert_after(&link.node, &pos.node);
  }
  bool Contains(const ObjLink<T>& link) const {
    for (const OMVL::list_head* p = head.next; p != &head; p = p->next)
      if (p == &link.node) return true;
    return false;
  }
};

}  // namespace FDISK
