// SPDX-License-Identifier: GPL-2.0-or-later
// The sparse bitmap behind a bad-block map.
#pragma once
#include <cstdint>

#include "engine/platform/disks/badblocks.h"

namespace BadBlockMap {

class CDynamicBitMapImpl : public CDynamicBitMap {
 public:
  static constexpr uint32_t kBucketExponent = 14;
  static constexpr uint64_t kBucketBits = 1ull << kBucketExponent;
  static constexpr uint32_t kBucketBytes = kBucketBits / 8;

  explicit CDynamicBitMapImpl(uint64_t bits);
  ~CDynamicBitMapImpl() override;
  CDynamicBitMapImpl(const CDynamicBitMapImpl&) = delete;
  CDynamicBitMapImpl& operator=(const CDynamicBitMapImpl&) = delete;

  uint64_t size() override;
  void setSize(uint64_t bits) override;
  void clear() override;
  bool getBit(uint64_t bit) override;
  void setBit(uint64_t bit, bool value) override;
  void setBits(uint64_t first, uint64_t count, bool value) override;
  bool operator[](uint64_t bit) override;
  uint64_t count(uint64_t first, uint64_t last) override;
  uint32_t find(uint64_t first, uint64_t last, uint64_t& runFirst, uint64_t& runLast) override;

  // Buckets that exist (for tests of the memory use).
  uint32_t bucketCount() const { return m_buckets.count; }

  struct CListItem {
    CListItem* prev = nullptr;
    CListItem* next = nullptr;
    uint64_t index = 0;
    uint8_t* bits = nullptr;  // kBucketBytes, zero-filled when made
  };

  // Items in ascending bucket index; the cursor is the item last found or
  // inserted, so work that moves through the disk in order stays near it.
  struct CBucketList {
    CListItem* head = nullptr;
    CListItem* tail = nullptr;
    CListItem* cursor = nullptr;
    uint32_t count = 0;

    CListItem* lookup(uint64_t index);
    CListItem* insert(uint64_t index);      // null when it cannot be allocated
    CListItem* lowerBound(uint64_t index);  // first item at or after index
    void clear();
  };

 private:
  uint32_t m_bucketCount;
  uint32_t m_bucketExponent = kBucketExponent;
  uint64_t m_inBucketMask = kBucketBits - 1;
  CBucketList m_buckets;
};

}  // namespace BadBlockMap
