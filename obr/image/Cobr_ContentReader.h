// SPDX-License-Identifier: GPL-2.0-or-later
// Where the bytes of one file of an image come from, one 2048-byte logical
// block at a time, counted from the start of the content. Every file node
// of a builder's tree owns one; the files section asks it for each block
// while the image is read out, so an image is never held in memory.
#pragma once
#include <cstdint>

#include "obr/ObrImageRecords.h"
#include "obr/os/Cobr_Base.h"

class OBR_EXPORT Cobr_ContentReader : public Cobr_Base {
 public:
  // Fills the 2048 bytes of block `lba`; `info`, when given, learns the
  // source's name.
  virtual int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info);
  // Low half of the size in bytes; the high half through `high`.
  virtual uint32_t GetSizeInUCHARs(uint32_t* high);
  virtual uint32_t GetSizeInLBs();
};

// Blocks of 2048 bytes that a size of high:low bytes needs, rounded up and
// computed over the whole 64-bit size.
uint32_t ObrBlocksForSize(uint32_t low, uint32_t high);
