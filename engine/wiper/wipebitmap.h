// SPDX-License-Identifier: GPL-2.0-or-later
// Which sectors of a disk object a wipe overwrites (state 0, free) and which
// it keeps (state 1, used). The wiper walks the runs of free sectors; the
// bitmaps over partitions, disks and extended partitions are built by the
// model (engine/stub1/wipe/wipe_bitmap.h) and handed out by CreateWipeBitmap.
#pragma once
#include <cstdint>

class IWipeBitmap {
 public:
  enum State : uint32_t {
    Free = 0,  // overwritten by a wipe
    Used = 1,  // holds data or structure: kept
  };

  // The run of elements in `state` that holds `address`, or the next such
  // run after it, from its first element. 0 when a run was found, 1 when
  // none remains (start and count then untouched past the end).
  virtual uint32_t GetContinuesBlock(uint64_t address, uint64_t& start, uint64_t& count,
                                     State state) = 0;
  virtual uint64_t GetElementsNumber(State state) = 0;
  virtual uint32_t Init() = 0;
  virtual State GetElementState(uint64_t address) const = 0;
  // The object's size in elements (sectors).
  virtual uint64_t GetMaxAddress() const = 0;
  virtual ~IWipeBitmap() = default;
};

// The base of every bitmap: the general run search and the cached counts.
class CWipeBitmap : public IWipeBitmap {
 public:
  uint32_t GetContinuesBlock(uint64_t address, uint64_t& start, uint64_t& count,
                             State state) override;
  uint64_t GetElementsNumber(State state) override;

  bool IsBitmapFake() const { return m_fake; }
  bool IsCheckRequired() const { return m_checkRequired; }
  bool IsOnlyFreeSpaceWipe() const { return m_freeOnly; }

 protected:
  CWipeBitmap(bool fake, bool checkRequired, bool freeOnly)
      : m_fake(fake), m_checkRequired(checkRequired), m_freeOnly(freeOnly) {}

  static constexpr uint64_t kUnknown = ~0ULL;

 private:
  bool m_fake;
  bool m_checkRequired;
  bool m_freeOnly;
  uint64_t m_count[2] = {kUnknown, kUnknown};
};

// Flags of CreateWipeBitmap.
enum : uint32_t {
  WIPE_BITMAP_FREE_ONLY = 1,   // only free clusters of formatted partitions
  WIPE_BITMAP_FAKE = 2,        // an estimate from the used size (time estimates)
  WIPE_BITMAP_CHECK = 4,       // check each file system before reading its bitmap
  WIPE_BITMAP_KEEP_FIRST = 8,  // keep sector 0 of a disk
};
