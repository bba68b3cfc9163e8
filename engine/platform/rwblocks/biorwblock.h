// SPDX-License-Identifier: GPL-2.0-or-later
// The core of the engine's RW blocks over disks: maps block requests of a
// window of sectors onto the raw sector I/O, or onto the disk object when
// the disk's sectors live in a virtual image. Block 0 is the window's
// first sector; the block size is a power of two not below the sector
// size. Every transfer and verify must lie inside the window.
#pragma once
#include <cstdint>

struct dprms_;
class CDiskBase;

class CBIORWBlock {
 public:
  enum MODES : uint32_t {
    MODE_READ = 1,
    MODE_WRITE = 2,
    MODE_READ_WRITE = 3,
  };

  explicit CBIORWBlock(bool readOnly) : m_mode(readOnly ? MODE_READ : MODE_READ_WRITE) {}

  // A window of sectors [start, end) of the disk of params. The block size
  // starts at one sector. disk, when it is a virtual image, takes the
  // transfers.
  virtual uint32_t Create(dprms_* params, const uint64_t& start, const uint64_t& end,
                          CDiskBase* disk);
  // mode: MODE_READ or MODE_WRITE; refused unless the block's mode allows
  // it.
  virtual uint32_t ReadWriteBlocks(const uint64_t& firstBlock, void* buffer, uint32_t count,
                                   MODES mode);
  virtual uint32_t GetMode() { return m_mode; }
  virtual void SetMode(uint32_t mode) { m_mode = mode; }
  // Makes the writes of the window's disk durable (all of the disk's, not
  // only this window's: the disk is one file to the system).
  virtual uint32_t Flush();
  virtual uint32_t GetBlockSize();
  // A size that is not a power of two from 1 KiB to 32 MiB gives 512.
  virtual void SetBlockSize(uint32_t size);
  virtual uint64_t GetNumberOfBlocks();
  virtual uint32_t GetSectorSize();
  // The surface test over the blocks' sectors.
  virtual uint32_t Verify(const uint64_t& firstBlock, uint32_t count);
  virtual bool IsInited();

  // Moves the window to start, up to one sector before the disk's last.
  uint32_t SetPoolStart(const uint64_t& start);
  // The disk sector where block 0 of the window lies.
  uint64_t GetWindowStart() const { return m_windowStart; }
  // The descriptor the window's transfers use and the byte offset of block
  // 0 on it, for a reader on another thread while this block writes; false
  // for a read-only block and where the transfers go elsewhere (a virtual
  // image) or must pass through the sector layer. The disk is opened for
  // writing now, so the descriptor stays as it is until the disk is
  // unlocked or the table closed.
  bool GetHostFile(int* fd, uint64_t* offset);
  // A floating window also reaches blocks outside itself, before it (block
  // numbers that wrap below 0) or after it, as far as the disk goes: a
  // volume being moved is addressed through the window on its old place.
  void SetFloating(bool on) { m_floating = on; }

 private:
  // The absolute first sector and the sector count of a block range, or
  // false when the range does not lie inside the window.
  bool ToSectors(uint64_t firstBlock, uint32_t count, uint64_t* sector, uint32_t* sectors) const;

  uint32_t m_mode;
  uint8_t m_blockExp = 0;
  uint8_t m_sectorExp = 0;
  dprms_* m_params = nullptr;
  uint64_t m_windowStart = 0;
  uint64_t m_lastSector = 0;
  uint64_t m_windowLength = 0;
  bool m_floating = false;
  CDiskBase* m_imageDisk = nullptr;
};
