// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/badblocks_bitmap.h"

#include <algorithm>
#include <bit>
#include <new>

namespace BadBlockMap {
namespace {

using Item = CDynamicBitMapImpl::CListItem;

bool BitOf(const Item* item, uint64_t offset) {
  return (item->bits[offset >> 3] >> (offset & 7)) & 1;
}

}  // namespace

// ---- bucket list -------------------------------------------------------

Item* CDynamicBitMapImpl::CBucketList::lookup(uint64_t index) {
  Item* p = cursor;
  if (!p) return nullptr;
  if (p->index > index) {
    while (p && p->index > index) p = p->prev;
  } else {
    while (p && p->index < index) p = p->next;
  }
  if (!p || p->index != index) return nullptr;
  cursor = p;
  return p;
}

Item* CDynamicBitMapImpl::CBucketList::insert(uint64_t index) {
  auto* item = new (std::nothrow) Item;
  if (!item) return nullptr;
  item->bits = new (std::nothrow) uint8_t[kBucketBytes]();
  if (!item->bits) {
    delete item;
    return nullptr;
  }
  item->index = index;
  if (!cursor) {
    head = tail = item;
  } else if (cursor->index < index) {
    // Towards the tail: link in front of the first item above index.
    Item* p = cursor;
    while (p && p->index < index) p = p->next;
    item->next = p;
    item->prev = p ? p->prev : tail;
    (item->prev ? item->prev->next : head) = item;
    (p ? p->prev : tail) = item;
  } else {
    // Towards the head: link behind the first item below index.
    Item* p = cursor;
    while (p && p->index > index) p = p->prev;
    item->prev = p;
    item->next = p ? p->next : head;
    (item->next ? item->next->prev : tail) = item;
    (p ? p->next : head) = item;
  }
  cursor = item;
  ++count;
  return item;
}

Item* CDynamicBitMapImpl::CBucketList::lowerBound(uint64_t index) {
  Item* p = cursor;
  if (!p) return nullptr;
  if (p->index >= index) {
    while (p->prev && p->prev->index >= index) p = p->prev;
  } else {
    while (p && p->index < index) p = p->next;
  }
  if (p) cursor = p;
  return p;
}

void CDynamicBitMapImpl::CBucketList::clear() {
  for (Item* p = head; p;) {
    Item* next = p->next;
    delete[] p->bits;
    delete p;
    p = next;
  }
  head = tail = cursor = nullptr;
  count = 0;
}

// ---- bitmap ------------------------------------------------------------

CDynamicBitMapImpl::CDynamicBitMapImpl(uint64_t bits)
    : m_bucketCount(
          static_cast<uint32_t>((bits >> kBucketExponent) + ((bits & (kBucketBits - 1)) != 0))) {}

CDynamicBitMapImpl::~CDynamicBitMapImpl() { m_buckets.clear(); }

uint64_t CDynamicBitMapImpl::size() {
  return static_cast<uint64_t>(m_bucketCount) << m_bucketExponent;
}

void CDynamicBitMapImpl::setSize(uint64_t bits) {
  m_bucketCount = static_cast<uint32_t>(bits >> m_bucketExponent);
}

void CDynamicBitMapImpl::clear() { m_buckets.clear(); }

bool CDynamicBitMapImpl::getBit(uint64_t bit) {
  const uint64_t index = bit >> m_bucketExponent;
  if (index >= m_bucketCount) return false;
  const Item* item = m_buckets.lookup(index);
  return item && BitOf(item, bit & m_inBucketMask);
}

void CDynamicBitMapImpl::setBit(uint64_t bit, bool value) {
  const uint64_t index = bit >> m_bucketExponent;
  if (index >= m_bucketCount) return;
  Item* item = m_buckets.lookup(index);
  if (!item) item = m_buckets.insert(index);
  if (!item) return;
  const uint64_t offset = bit & m_inBucketMask;
  const auto mask = static_cast<uint8_t>(1u << (offset & 7));
  if (value)
    item->bits[offset >> 3] |= mask;
  else
    item->bits[offset >> 3] &= static_cast<uint8_t>(~mask);
}

void CDynamicBitMapImpl::setBits(uint64_t first, uint64_t count, bool value) {
  for (uint64_t i = 0; i < count; ++i) setBit(first + i, value);
}

bool CDynamicBitMapImpl::operator[](uint64_t bit) { return getBit(bit); }

uint64_t CDynamicBitMapImpl::count(uint64_t first, uint64_t last) {
  if (m_bucketCount == 0) return 0;
  last = std::min(last, size() - 1);
  if (first > last) return 0;
  uint64_t total = 0;
  for (Item* item = m_buckets.lowerBound(first >> m_bucketExponent);
       item && item->index <= (last >> m_bucketExponent); item = item->next) {
    const uint64_t base = item->index << m_bucketExponent;
    uint64_t b = std::max(first, base) - base;
    const uint64_t e = std::min(last, base + m_inBucketMask) - base;
    for (; b <= e && (b & 7) != 0; ++b) total += BitOf(item, b);
    for (; b + 7 <= e; b += 8) total += static_cast<uint64_t>(std::popcount(item->bits[b >> 3]));
    for (; b <= e; ++b) total += BitOf(item, b);
  }
  return total;
}

uint32_t CDynamicBitMapImpl::find(uint64_t first, uint64_t last, uint64_t& runFirst,
                                  uint64_t& runLast) {
  const uint64_t given = last;
  if (m_bucketCount != 0) {
    last = std::min(last, size() - 1);
    for (Item* item = first <= last ? m_buckets.lowerBound(first >> m_bucketExponent) : nullptr;
         item && item->index <= (last >> m_bucketExponent); item = item->next) {
      const uint64_t base = item->index << m_bucketExponent;
      uint64_t b = std::max(first, base) - base;
      const uint64_t e = std::min(last, base + m_inBucketMask) - base;
      while (b <= e) {
        if ((b & 7) == 0 && b + 7 <= e && item->bits[b >> 3] == 0) {
          b += 8;
          continue;
        }
        if (!BitOf(item, b)) {
          ++b;
          continue;
        }
        // A run may go on into the next bucket when that one exists and
        // starts with a set bit.
        runFirst = base + b;
        uint64_t end = runFirst;
        const Item* at = item;
        while (end < last) {
          const uint64_t next = end + 1;
          if ((next >> m_bucketExponent) != at->index) {
            at = at->next;
            if (!at || at->index != (next >> m_bucketExponent)) break;
          }
          if (!BitOf(at, next & m_inBucketMask)) break;
          end = next;
        }
        runLast = end;
        return static_cast<uint32_t>(end - runFirst + 1);
      }
    }
  }
  runFirst = given + 1;
  runLast = given;
  return 0;
}

}  // namespace BadBlockMap
