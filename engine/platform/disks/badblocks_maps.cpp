// SPDX-License-Identifier: GPL-2.0-or-later
#include <new>

#include "engine/platform/disks/badblocks.h"
#include "engine/platform/disks/badblocks_bitmap.h"

namespace BadBlockMap {
namespace {

class CBadBlockMapImpl : public CBadBlockMap, public CDynamicBitMapImpl {
 public:
  CBadBlockMapImpl(uint32_t diskNo, uint64_t sectors)
      : CDynamicBitMapImpl(sectors), m_diskNo(diskNo) {}

  uint64_t size() override { return CDynamicBitMapImpl::size(); }
  void setSize(uint64_t bits) override { CDynamicBitMapImpl::setSize(bits); }
  void clear() override { CDynamicBitMapImpl::clear(); }
  bool getBit(uint64_t bit) override { return CDynamicBitMapImpl::getBit(bit); }
  void setBit(uint64_t bit, bool value) override { CDynamicBitMapImpl::setBit(bit, value); }
  void setBits(uint64_t first, uint64_t count, bool value) override {
    CDynamicBitMapImpl::setBits(first, count, value);
  }
  bool operator[](uint64_t bit) override { return CDynamicBitMapImpl::getBit(bit); }
  uint64_t count(uint64_t first, uint64_t last) override {
    return CDynamicBitMapImpl::count(first, last);
  }
  uint32_t find(uint64_t first, uint64_t last, uint64_t& runFirst, uint64_t& runLast) override {
    return CDynamicBitMapImpl::find(first, last, runFirst, runLast);
  }

  uint32_t diskNo() override { return m_diskNo; }
  void logError(int) override { ++m_errorRunLength; }
  void logSuccess() override { m_errorRunLength = 0; }
  uint32_t errorRunLength() override { return m_errorRunLength; }

 private:
  uint32_t m_diskNo;
  uint32_t m_errorRunLength = 0;
};

class CBadBlockMapsImpl : public CBadBlockMaps {
 public:
  CBadBlockMapsImpl(CBadBlockMap** slots, uint32_t capacity)
      : m_capacity(capacity), m_maps(slots) {}
  ~CBadBlockMapsImpl() override {
    for (uint32_t i = 0; i < m_capacity; ++i) delete m_maps[i];
    delete[] m_maps;
  }
  CBadBlockMapsImpl(const CBadBlockMapsImpl&) = delete;
  CBadBlockMapsImpl& operator=(const CBadBlockMapsImpl&) = delete;

  uint64_t size() override { return m_capacity; }
  uint32_t count() override { return m_count; }

  int indexOf(uint32_t diskNo) override {
    for (uint32_t i = 0; i < m_count; ++i)
      if (m_maps[i] && m_maps[i]->diskNo() == diskNo) return static_cast<int>(i);
    return -1;
  }

  CBadBlockMap* itemByIndex(uint64_t index) override {
    return index < m_count ? m_maps[index] : nullptr;
  }

  CBadBlockMap* item(uint32_t diskNo) override {
    const int i = indexOf(diskNo);
    return i < 0 ? nullptr : m_maps[i];
  }

  CBadBlockMap* operator[](uint32_t diskNo) override { return item(diskNo); }

  // A full set gives its last slot to the new disk.
  CBadBlockMap* createBadBlockMap(uint32_t diskNo, uint64_t sectors) override {
    int slot = indexOf(diskNo);
    if (slot < 0) {
      if (m_capacity == 0) return nullptr;
      slot = static_cast<int>(m_count < m_capacity ? m_count++ : m_count - 1);
    }
    auto* map = new (std::nothrow) CBadBlockMapImpl(diskNo, sectors);
    delete m_maps[slot];
    m_maps[slot] = map;
    return map;
  }

  bool enabled() override { return m_enabled; }
  bool setEnabled(bool value) override {
    const bool old = m_enabled;
    m_enabled = value;
    return old;
  }
  bool mustRetry() override { return m_mustRetry; }
  bool setMustRetry(bool value) override {
    const bool old = m_mustRetry;
    m_mustRetry = value;
    return old;
  }

 private:
  bool m_enabled = false;
  bool m_mustRetry = false;
  uint32_t m_count = 0;
  uint32_t m_capacity;
  CBadBlockMap** m_maps;
};

}  // namespace

CBadBlockMaps* CreateBadBlockMaps(uint32_t capacity) {
  auto** slots = new (std::nothrow) CBadBlockMap*[capacity]();
  if (!slots) return nullptr;
  auto* maps = new (std::nothrow) CBadBlockMapsImpl(slots, capacity);
  if (!maps) delete[] slots;
  return maps;
}

}  // namespace BadBlockMap
