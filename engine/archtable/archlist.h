// SPDX-License-Identifier: GPL-2.0-or-later
// ArchiveDirectory::list: the one container of the archive database. A
// circular doubly linked list with a sentinel node that holds its elements
// by value. Its nodes come from a pool that belongs to the element type:
// every list of one element type takes its nodes from, and gives them back
// to, the same pool, which carves them from page-sized buffers and keeps
// them until the last list of that type is gone. Then every buffer goes
// back to the C library at once.
//
// What must hold: the ring passes the sentinel once; an empty list's
// sentinel points to itself both ways; `length` counts the element nodes.
// A node that could not be had leaves the list unchanged: the shortage
// shows only in size(). A list of pointers never destroys what they point
// to.
//
// One engine thread uses the database at a time; the pools are not locked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ArchiveDirectory {

// Storage for U from the C library, zero-filled.
template <class U>
class Allocator {
 public:
  U* allocate(size_t n) { return static_cast<U*>(std::calloc(n, sizeof(U))); }
  void deallocate(U* p) { std::free(p); }
  U* address(U& x) { return &x; }
  static size_t init_page_size() { return sizeof(U) >= 4096 ? 1 : 4096 / sizeof(U); }
  static size_t max_size() {
    const uint64_t n = 0xFFFFFFFFull / sizeof(U);
    return n ? static_cast<size_t>(n) : 1;
  }
};

template <class T>
void construct(T* p, const T& value) {
  ::new (static_cast<void*>(p)) T(value);
}
template <class T>
void destroy(T* p) {
  p->~T();
}

// A node's element lives in raw storage: only element nodes ever hold a
// constructed T, the sentinel's storage is never touched.
template <class T>
struct list_node_of {
  list_node_of* next;
  list_node_of* prev;
  alignas(T) unsigned char storage[sizeof(T)];
  T& data() { return *std::launder(reinterpret_cast<T*>(storage)); }
  const T& data() const { return *std::launder(reinterpret_cast<const T*>(storage)); }
};

template <class T>
class list {
 public:
  using list_node = list_node_of<T>;
  struct list_node_buffer {
    list_node_buffer* next_buffer;
    list_node* buffer;
  };

  class iterator {
   public:
    iterator() = default;
    explicit iterator(list_node* n) : m_node(n) {}
    list_node* node() const { return m_node; }
    bool operator==(const iterator& o) const { return m_node == o.m_node; }
    bool operator!=(const iterator& o) const { return m_node != o.m_node; }
    T& operator*() const { return m_node->data(); }
    T* operator->() const { return &m_node->data(); }
    iterator& operator++() {
      m_node = m_node->next;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      m_node = m_node->next;
      return old;
    }
    iterator& operator--() {
      m_node = m_node->prev;
      return *this;
    }
    iterator operator--(int) {
      iterator old = *this;
      m_node = m_node->prev;
      return old;
    }

   private:
    list_node* m_node = nullptr;
  };

  class const_iterator {
   public:
    const_iterator() = default;
    explicit const_iterator(const list_node* n) : m_node(n) {}
    const_iterator(const iterator& it) : m_node(it.node()) {}  // NOLINT: widening is intended
    const list_node* node() const { return m_node; }
    bool operator==(const const_iterator& o) const { return m_node == o.m_node; }
    bool operator!=(const const_iterator& o) const { return m_node != o.m_node; }
    const T& operator*() const { return m_node->data(); }
    const T* operator->() const { return &m_node->data(); }
    const_iterator& operator++() {
      m_node = m_node->next;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      m_node = m_node->next;
      return old;
    }
    const_iterator& operator--() {
      m_node = m_node->prev;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator old = *this;
      m_node = m_node->prev;
      return old;
    }

   private:
    const list_node* m_node = nullptr;
  };

  list() { init(); }
  explicit list(const T& x) {
    init();
    insert(begin(), x);
  }
  list(const list& other) {
    init();
    insert(end(), other.begin(), other.end());
  }
  ~list() {
    clean();
    if (head) free_node(head);
    if (--number_of_lists == 0) deallocate_buffers();
  }

  list& operator=(const list& other) {
    if (this == &other) return *this;
    iterator first1 = begin();
    const_iterator first2 = other.begin();
    while (first1 != end() && first2 != other.end()) {
      *first1 = *first2;
      ++first1;
      ++first2;
    }
    if (first2 == other.end())
      erase(first1, end());
    else
      insert(end(), first2, other.end());
    return *this;
  }

  // A list without a sentinel (no memory at all) behaves as an empty list
  // into which nothing can be inserted.
  iterator begin() { return iterator(head ? head->next : nullptr); }
  iterator end() { return iterator(head); }
  const_iterator begin() const { return const_iterator(head ? head->next : nullptr); }
  const_iterator end() const { return const_iterator(head); }
  T& front() { return *begin(); }
  const T& front() const { return *begin(); }
  T& back() { return *iterator(head->prev); }
  const T& back() const { return *const_iterator(head->prev); }
  bool is_end(const iterator& it) const { return it.node() == head; }
  bool is_end(const const_iterator& it) const { return it.node() == head; }
  bool empty() const { return length == 0; }
  size_t size() const { return length; }
  size_t max_size() const { return Allocator<list_node>::max_size(); }

  iterator insert(iterator p, const T& x) {
    if (!head || !p.node()) return iterator();
    list_node* n = give_node();
    if (!n) return iterator();
    construct(&n->data(), x);
    list_node* at = p.node();
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
    ++length;
    return iterator(n);
  }
  void insert(iterator p, const_iterator first, const_iterator last) {
    for (; first != last; ++first) insert(p, *first);
  }
  void push_front(const T& x) { insert(begin(), x); }
  void push_back(const T& x) { insert(end(), x); }
  list& operator<<(const T& x) {
    push_back(x);
    return *this;
  }

  // The end position and a default iterator are refused: the ring stays whole.
  void erase(iterator p) {
    list_node* n = p.node();
    if (!n || n == head) return;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    destroy(&n->data());
    free_node(n);
    --length;
  }
  void erase(iterator first, iterator last) {
    while (first != last && !is_end(first)) erase(first++);
  }
  void clean() { erase(begin(), end()); }
  void pop_front() { erase(begin()); }
  void pop_back() {
    if (!empty()) erase(iterator(head->prev));
  }

  void unique() {
    if (empty()) return;
    iterator first = begin();
    iterator next = first;
    while (++next != end()) {
      if (*next == *first) {
        erase(next);
        next = first;
      } else {
        first = next;
      }
    }
  }

  // Splices [first, last) before p by relinking; no element is copied and
  // neither list's length changes (callers that move between lists adjust
  // nothing; the database only splices within one list).
  void transfer(iterator p, iterator first, iterator last) {
    if (first == last || p == last) return;
    list_node* pn = p.node();
    list_node* fn = first.node();
    list_node* ln = last.node();
    list_node* beforeLast = ln->prev;
    list_node* beforeFirst = fn->prev;
    list_node* beforeP = pn->prev;
    beforeLast->next = pn;
    beforeFirst->next = ln;
    beforeP->next = fn;
    pn->prev = beforeLast;
    ln->prev = beforeFirst;
    fn->prev = beforeP;
  }

  // The pool of this element type.
  static list_node* give_node() {
    if (free_list) {
      list_node* n = free_list;
      free_list = n->next;
      return n;
    }
    if (next_avail == last) add_new_buffer();
    if (!next_avail) return nullptr;
    return next_avail++;
  }
  static void free_node(list_node* n) {
    n->next = free_list;
    free_list = n;
  }
  static void add_new_buffer() {
    list_node_buffer* record = buffer_allocator.allocate(1);
    if (!record) {
      next_avail = nullptr;
      last = nullptr;
      return;
    }
    record->buffer = list_node_allocator.allocate(buffer_size());
    record->next_buffer = buffer_list;
    buffer_list = record;
    next_avail = record->buffer;
    last = record->buffer ? record->buffer + buffer_size() : nullptr;
  }
  static void deallocate_buffers() {
    while (buffer_list) {
      list_node_buffer* record = buffer_list;
      buffer_list = record->next_buffer;
      list_node_allocator.deallocate(record->buffer);
      buffer_allocator.deallocate(record);
    }
    free_list = nullptr;
    next_avail = nullptr;
    last = nullptr;
  }
  static size_t buffer_size() { return Allocator<list_node>::init_page_size(); }

  // Pool state, for the tests of the container.
  static size_t live_lists() { return number_of_lists; }
  static bool has_buffers() { return buffer_list != nullptr; }

 private:
  void init() {
    ++number_of_lists;
    head = give_node();
    if (head) {
      head->next = head;
      head->prev = head;
    }
  }

  list_node* head = nullptr;
  size_t length = 0;

  static inline list_node_buffer* buffer_list = nullptr;
  static inline list_node* free_list = nullptr;
  static inline list_node* next_avail = nullptr;
  static inline list_node* last = nullptr;
  static inline size_t number_of_lists = 0;
  static inline Allocator<list_node_buffer> buffer_allocator{};
  static inline Allocator<list_node> list_node_allocator{};
  static inline Allocator<T> value_allocator{};
};

}  // namespace ArchiveDirectory
