// SPDX-License-Identifier: GPL-2.0-or-later
// Bad-block maps: per disk, one bit per sector, set when the sector failed
// to read or write. Disks are large and bad sectors few, so the bitmap is
// sparse: buckets of 16,384 bits come into being when a bit in them is
// first written.
#pragma once
#include <cstdint>

namespace BadBlockMap {

class CDynamicBitMap {
 public:
  virtual uint64_t size() = 0;
  virtual void setSize(uint64_t bits) = 0;
  virtual void clear() = 0;
  virtual bool getBit(uint64_t bit) = 0;
  virtual void setBit(uint64_t bit, bool value) = 0;
  virtual void setBits(uint64_t first, uint64_t count, bool value) = 0;
  virtual bool operator[](uint64_t bit) = 0;
  // Set bits from first to last inclusive.
  virtual uint64_t count(uint64_t first, uint64_t last) = 0;
  // The first run of set bits inside first..last inclusive: its length, 0
  // (with runFirst = last + 1, runLast = last) when there is none.
  virtual uint32_t find(uint64_t first, uint64_t last, uint64_t& runFirst, uint64_t& runLast) = 0;
  virtual ~CDynamicBitMap() = default;
};

class CBadBlockMap : public CDynamicBitMap {
 public:
  virtual uint32_t diskNo() = 0;
  virtual void logError(int code) = 0;
  virtual void logSuccess() = 0;
  virtual uint32_t errorRunLength() = 0;
};

class CBadBlockMaps {
 public:
  virtual uint64_t size() = 0;
  virtual uint32_t count() = 0;
  virtual int indexOf(uint32_t diskNo) = 0;
  virtual CBadBlockMap* itemByIndex(uint64_t index) = 0;
  virtual CBadBlockMap* item(uint32_t diskNo) = 0;
  virtual CBadBlockMap* operator[](uint32_t diskNo) = 0;
  virtual CBadBlockMap* createBadBlockMap(uint32_t diskNo, uint64_t sectors) = 0;
  virtual bool enabled() = 0;
  virtual bool setEnabled(bool value) = 0;
  virtual bool mustRetry() = 0;
  virtual bool setMustRetry(bool value) = 0;
  virtual ~CBadBlockMaps() = default;
};

// A new set with capacity empty slots and both switches off; null when it
// cannot be allocated.
CBadBlockMaps* CreateBadBlockMaps(uint32_t capacity);

}  // namespace BadBlockMap
