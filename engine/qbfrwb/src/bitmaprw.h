// SPDX-License-Identifier: GPL-2.0-or-later
// The sector layers a local virtual drive is stacked from: one over an
// image of the image library, one over an archive set, one holding a
// single prepared sector 0 for a drive that lives only in memory, and the
// difference layer that reads each sector from the upper layer when the
// upper layer holds it and from the lower one otherwise. Sizes count the
// layer's own sectors; every operation answers a code of the file-system
// library's family.
#pragma once
#include <cstdint>

namespace VDRIVE {

class IBitmapRW {
 public:
  // Releases the layer and whatever it owns.
  virtual void Destroy() = 0;
  virtual uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) = 0;
  virtual uint32_t WriteSectors(uint64_t first, const void* buffer, uint32_t count) = 0;
  virtual uint32_t Flush() = 0;
  virtual bool IsReadOnly() = 0;
  virtual uint64_t GetNumberOfSectors() = 0;
  virtual uint32_t GetSectorSize() = 0;
  // From `first`, how many sectors (at most count) share one allocation
  // state, and that state.
  virtual uint32_t QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run,
                                     bool& allocated) = 0;

  IBitmapRW(const IBitmapRW&) = delete;
  IBitmapRW& operator=(const IBitmapRW&) = delete;

 protected:
  IBitmapRW() = default;
  virtual ~IBitmapRW() = default;
};

// The base of the leaf layers, which own nothing below them.
class CBitmapRW : public IBitmapRW {
 public:
  void Destroy() override { delete this; }
};

// Reads from the upper layer what it holds and the rest from the lower
// one; writes, flushes and the sizes are the upper layer's. Owns both.
class CDiffRW final : public IBitmapRW {
 public:
  CDiffRW(IBitmapRW* upper, IBitmapRW* lower) : m_upper(upper), m_lower(lower) {}

  void Destroy() override;
  uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) override;
  uint32_t WriteSectors(uint64_t first, const void* buffer, uint32_t count) override {
    return m_upper->WriteSectors(first, buffer, count);
  }
  uint32_t Flush() override { return m_upper->Flush(); }
  bool IsReadOnly() override { return m_upper->IsReadOnly(); }
  uint64_t GetNumberOfSectors() override { return m_upper->GetNumberOfSectors(); }
  uint32_t GetSectorSize() override { return m_upper->GetSectorSize(); }
  uint32_t QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run,
                             bool& allocated) override;

 private:
  ~CDiffRW() override = default;

  IBitmapRW* m_upper;
  IBitmapRW* m_lower;
};

// A drive that exists only in memory: sector 0 is the held sector, every
// other sector reads as zeros, and writes are accepted and dropped. The
// sector buffer stays its owner's.
class CDummyRW final : public CBitmapRW {
 public:
  CDummyRW(const void* sector, uint64_t sectors, uint32_t sectorSize)
      : m_sector(sector), m_sectors(sectors), m_sectorSize(sectorSize) {}

  uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) override;
  uint32_t WriteSectors(uint64_t first, const void* buffer, uint32_t count) override;
  uint32_t Flush() override { return 0; }
  bool IsReadOnly() override { return false; }
  uint64_t GetNumberOfSectors() override { return m_sectors; }
  uint32_t GetSectorSize() override { return m_sectorSize; }
  uint32_t QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run,
                             bool& allocated) override;

 private:
  ~CDummyRW() override = default;

  const void* m_sector;
  uint64_t m_sectors;
  uint32_t m_sectorSize;
};

// A difference layer over the two (engine codes): on success it owns both,
// on failure the caller keeps them.
uint32_t CreateDiffBitmapRW(IBitmapRW* upper, IBitmapRW* lower, IBitmapRW** out);

}  // namespace VDRIVE
