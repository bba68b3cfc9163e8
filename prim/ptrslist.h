// SPDX-License-Identifier: GPL-2.0-or-later
// Doubly linked list of pointers to heap objects.
//
// The list owns its items (deletes them on clear and destruction) unless
// setNoDelete(true) turned it into a list of references. Items are never
// copied or compared by value, except by sortedInsert, which orders by the
// element type's operator>.
//
// Iterator's ++ and -- move the iterator in place and hand back the moved
// iterator itself, so `it++` already stands at the next node.
#pragma once

#include <cstdint>
#include <new>

template <class T>
class PtrsList {
 public:
  struct _Node {
    explicit _Node(T* item) : next(nullptr), prev(nullptr), item(item) {}
    _Node* next;
    _Node* prev;
    T* item;
  };

  class Iterator {
   public:
    Iterator() : m_node(nullptr) {}
    explicit Iterator(_Node* node) : m_node(node) {}

    bool isValid() const { return m_node != nullptr; }
    bool operator!() const { return m_node == nullptr; }
    T* get() const { return m_node ? m_node->item : nullptr; }
    T* operator->() const { return m_node->item; }
    T& operator*() const { return *m_node->item; }

    Iterator& operator++(int) {
      m_node = m_node->next;
      return *this;
    }
    Iterator& operator--(int) {
      m_node = m_node->prev;
      return *this;
    }

    bool isFirst() const { return m_node->prev == nullptr; }
    bool isLast() const { return m_node->next == nullptr; }

   private:
    friend class PtrsList;
    _Node* m_node;
  };

  PtrsList() : m_first(nullptr), m_last(nullptr), m_count(0), m_noDelete(false) {}
  ~PtrsList() { clear(); }

  PtrsList(const PtrsList&) = delete;
  PtrsList& operator=(const PtrsList&) = delete;

  void setNoDelete(bool noDelete) { m_noDelete = noDelete; }
  uint32_t getCount() const { return m_count; }
  bool isEmpty() const { return m_count == 0; }

  Iterator begin() const { return Iterator(m_first); }
  // The last node itself, where a backward walk starts; not a past-the-end
  // position.
  Iterator end() const { return Iterator(m_last); }

  Iterator getAt(uint32_t index) const {
    if (index >= m_count) return Iterator();
    _Node* n = m_first;
    for (uint32_t i = 0; i < index; ++i) n = n->next;
    return Iterator(n);
  }

  bool isInList(const T* item) const { return Find(item) != nullptr; }

  Iterator addToHead(T* item) {
    _Node* n = new (std::nothrow) _Node(item);
    if (!n) return Iterator();
    ++m_count;
    if (!m_first) {
      m_first = m_last = n;
    } else {
      m_first->prev = n;
      n->next = m_first;
      m_first = n;
    }
    return Iterator(n);
  }

  Iterator addToTail(T* item) {
    _Node* n = new (std::nothrow) _Node(item);
    if (!n) return Iterator();
    ++m_count;
    if (!m_last) {
      m_first = m_last = n;
    } else {
      m_last->next = n;
      n->prev = m_last;
      m_last = n;
    }
    return Iterator(n);
  }

  Iterator insertBefore(Iterator& pos, T* item) {
    if (!pos.m_node) return addToTail(item);
    if (!pos.m_node->prev) return addToHead(item);
    _Node* n = new (std::nothrow) _Node(item);
    if (!n) return Iterator();
    ++m_count;
    _Node* before = pos.m_node->prev;
    n->prev = before;
    n->next = pos.m_node;
    before->next = n;
    pos.m_node->prev = n;
    return Iterator(n);
  }

  // Stable: a new item goes behind every item equal to it.
  Iterator sortedInsert(T* item) {
    Iterator it = begin();
    for (uint32_t step = 0; step < m_count; ++step) {
      if (*it.m_node->item > *item) break;
      it++;
    }
    return insertBefore(it, item);
  }

  // Gives the item back to the caller, owning list or not; `it` moves on to
  // the node that followed.
  T* remove(Iterator& it) {
    _Node* n = it.m_node;
    T* item = n->item;
    it.m_node = n->next;
    Unlink(n);
    delete n;
    return item;
  }

  // Deletes the item found even in a no-delete list: the caller asked for
  // this very object to go.
  bool remove(T* item) {
    _Node* n = Find(item);
    if (!n) return false;
    Iterator it(n);
    delete remove(it);
    return true;
  }

  void clear() {
    _Node* n = m_first;
    while (n) {
      _Node* next = n->next;
      if (!m_noDelete && n->item) delete n->item;
      delete n;
      n = next;
    }
    m_first = m_last = nullptr;
    m_count = 0;
  }

 private:
  _Node* Find(const T* item) const {
    for (_Node* n = m_first; n; n = n->next)
      if (n->item == item) return n;
    return nullptr;
  }

  void Unlink(_Node* n) {
    if (n->prev)
      n->prev->next = n->next;
    else
      m_first = n->next;
    if (n->next)
      n->next->prev = n->prev;
    else
      m_last = n->prev;
    --m_count;
  }

  _Node* m_first;
  _Node* m_last;
  uint32_t m_count;
  bool m_noDelete;
};
