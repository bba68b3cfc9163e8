// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_table.h"

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "prim/byteorder.h"

namespace omvl::fat {

// Reads one FAT copy into the caller's buffer and leaves the table itself alone, so copies can be
// compared. Sizes over 2 GiB are refused before memory is requested.
uint32_t FatTable::ReadCopy(const BlockDev& dev, const Geometry& g, uint32_t copy,
                            std::vector<uint8_t>* bytes) {
  if (copy >= g.numFats) return OMVL::OMVL_E_BAD_PARAMETER;
  uint64_t size = g.fatBytes();
  if (size > (uint64_t(1) << 31)) return OMVL::OMVL_E_NO_MEMORY;
  try {
    bytes->assign(size, 0);
  } catch (...) {
    return OMVL::OMVL_E_NO_MEMORY;
  }
  return dev.read(g.fatOffset(copy), bytes->data(), bytes->size());
}

// Every entry starts as 0, the reserved entries 0 and 1 included. No sector is marked dirty, so
// only a Flush with `all` writes the untouched ones.
uint32_t FatTable::Blank(const Geometry& g) {
  if (g.fatBytes() > (uint64_t(1) << 31)) return OMVL::OMVL_E_NO_MEMORY;
  try {
    bytes_.assign(g.fatBytes(), 0);
  } catch (...) {
    return OMVL::OMVL_E_NO_MEMORY;
  }
  return Init(g);
}

uint32_t FatTable::Load(const BlockDev& dev, const Geometry& g, uint32_t copy) {
  uint32_t rc = ReadCopy(dev, g, copy, &bytes_);
  if (rc) return rc;
  return Init(g);
}

uint32_t FatTable::Init(const Geometry& g) {
  g_ = g;
  // One flag per sector of a single FAT; the copies on disk share them.
  dirty_.assign(g.fatSize, false);
  anyDirty_ = false;
  switch (g.type) {
    case FatType::Fat12:
      endMark_ = 0xFFF;
      badMark_ = 0xFF7;
      break;
    case FatType::Fat16:
      endMark_ = 0xFFFF;
      badMark_ = 0xFFF7;
      break;
    case FatType::Fat32:
      endMark_ = 0x0FFFFFFF;
      badMark_ = 0x0FFFFFF7;
      break;
  }
  // Rounded down, so a FAT12 entry's second byte stays inside the buffer: 512 bytes give 341
  // entries, and the last, 340, uses bytes 510 and 511. This can exceed the volume's cluster
  // count.
  capacity_ = uint64_t(bytes_.size()) * 8 / g.fatBits();
  return 0;
}

uint32_t FatTable::Get(uint32_t c) const {
  if (c >= capacity_) return 0;
  switch (g_.type) {
    case FatType::Fat12: {
      // Two entries share three bytes: cluster 2 is the low 12 bits at offset 3, cluster 3 the
      // high 12 bits at offset 4.
      uint64_t off = uint64_t(c) + c / 2;
      uint32_t v = bytes_[off] | (uint32_t(bytes_[off + 1]) << 8);
      return (c & 1) ? (v >> 4) : (v & 0xFFF);
    }
    case FatType::Fat16:
      return le::u16(&bytes_[uint64_t(c) * 2]);
    case FatType::Fat32:
      return le::u32(&bytes_[uint64_t(c) * 4]) & 0x0FFFFFFF;
  }
  return 0;
}

void FatTable::Set(uint32_t c, uint32_t value) {
  if (c >= capacity_) return;
  switch (g_.type) {
    case FatType::Fat12: {
      uint64_t off = uint64_t(c) + c / 2;
      value &= 0xFFF;
      if (c & 1) {
        // The low nibble belongs to entry c - 1 and must survive.
        bytes_[off] = uint8_t((bytes_[off] & 0x0F) | ((value & 0x0F) << 4));
        bytes_[off + 1] = uint8_t(value >> 4);
      } else {
        bytes_[off] = uint8_t(value);
        bytes_[off + 1] = uint8_t((bytes_[off + 1] & 0xF0) | (value >> 8));
      }
      MarkDirty(off);
      // An entry can straddle sectors: with 512-byte sectors, entry 341 occupies bytes 511 and
      // 512.
      MarkDirty(off + 1);
      break;
    }
    case FatType::Fat16:
      le::put<uint16_t>(&bytes_[uint64_t(c) * 2], uint16_t(value));
      MarkDirty(uint64_t(c) * 2);
      break;
    case FatType::Fat32: {
      uint8_t* p = &bytes_[uint64_t(c) * 4];
      // The top four bits are reserved in FAT32 and keep their stored value.
      uint32_t keep = le::u32(p) & 0xF0000000;
      le::put<uint32_t>(p, keep | (value & 0x0FFFFFFF));
      MarkDirty(uint64_t(c) * 4);
      break;
    }
  }
}

void FatTable::MarkDirty(uint64_t byteOffset) {
  uint64_t sector = byteOffset / g_.bytesPerSector;
  if (sector < dirty_.size()) dirty_[sector] = true;
  anyDirty_ = true;
}

uint32_t FatTable::Flush(BlockDev& dev, bool all) {
  if (!anyDirty_ && !all) return 0;
  const uint32_t bps = g_.bytesPerSector;
  for (uint32_t copy = 0; copy < g_.numFats; ++copy) {
    if (!g_.mirrored() && copy != g_.activeFat()) continue;
    size_t s = 0;
    while (s < dirty_.size()) {
      if (!all && !dirty_[s]) {
        ++s;
        continue;
      }
      // Adjacent dirty sectors go out in one write.
      size_t e = s;
      while (e < dirty_.size() && (all || dirty_[e])) ++e;
      uint32_t rc = dev.write(g_.fatOffset(copy) + uint64_t(s) * bps, &bytes_[size_t(s) * bps],
                              (e - s) * bps);
      if (rc) return rc;
      s = e;
    }
  }
  // Cleared only after every copy is written, so a failed Flush can be repeated in full.
  dirty_.assign(dirty_.size(), false);
  anyDirty_ = false;
  return 0;
}

}  // namespace omvl::fat
