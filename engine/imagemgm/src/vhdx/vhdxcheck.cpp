// SPDX-License-Identifier: GPL-2.0-or-later
// The layout check of VHDX images: both headers (CRC-32C, and sequence
// numbers that tell the current one), both copies of the region table as a
// new open reads them, a log that holds nothing more to replay, and every
// entry of the block allocation table held to the reader's rules at once
// (the reader checks an entry only when its block is used), with no two
// blocks over each other.
#include <algorithm>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vhdx/vhdxdisk.h"

namespace VIM {

using namespace VHDX;

namespace {
#define VIM_SOURCE "vhdxcheck"

// A used block as one sortable word: its place in MiB above a sector
// bitmap flag and the data block it stands for (the first of its chunk
// for a sector bitmap).
constexpr uint64_t kBitmapFlag = uint64_t{1} << 31;
uint64_t UsedKey(uint64_t offset, uint64_t block, bool bitmap) {
  return (offset / kMiB) << 32 | (bitmap ? kBitmapFlag : 0) | block;
}
uint64_t KeyBlock(uint64_t key) { return key & (kBitmapFlag - 1); }

}  // namespace

uint32_t ImDiskVhdx::CheckHead(uint64_t fileSize, VimLayoutCheck* check) {
  MmBuffer<Header> headers(m_mm, 2 * sizeof(Header));
  if (!headers.p) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  for (uint32_t i = 0; i < 2; ++i) {
    bool valid = false;
    if (const uint32_t rc = m_headers->ReadSpecifiedHeader(static_cast<HeaderManager::HeaderId>(i),
                                                           &headers.p[i], &valid))
      return rc;
    if (!valid) return VimLayoutDamage(check, VimLayoutPart::Head, 0);
  }
  // Equal numbers name no current header.
  if (headers.p[0].SequenceNumber == headers.p[1].SequenceNumber)
    return VimLayoutDamage(check, VimLayoutPart::Head, 0);
  RegionTableComposite regions(m_mm, Log());
  const uint32_t rc = regions.Init(m_imageFile, false, fileSize);
  if (rc == VIM_E_INVALID_IMAGE || (rc == 0 && regions.HasDamagedCopy()))
    return VimLayoutDamage(check, VimLayoutPart::Head, 0);
  if (rc != 0) return rc;
  bool empty = false;
  if (const uint32_t r = m_logRegion->IsLogEmpty(&empty)) return r;
  if (!empty) return VimLayoutDamage(check, VimLayoutPart::Log, 0);
  return 0;
}

uint32_t ImDiskVhdx::CheckBlocks(uint64_t fileSize, VimLayoutCheck* check) {
  const uint64_t payload = m_bat->GetDataBlockCount();
  const uint64_t bitmaps = m_bat->GetSectorBitmapBlockCount();
  const uint32_t perBlock = m_blocks->GetCapacityOfNativeBlock();
  const uint64_t sectors = m_blocks->GetCapacity();
  auto bytesOf = [&](uint64_t key) -> uint64_t {
    if (key & kBitmapFlag) return kMiB;
    return BlockAddressSpaceToDiskAddressSpaceConverter::GetBlockActualCapacity(KeyBlock(key),
                                                                                sectors, perBlock) *
           m_sectorSize;
  };
  MmBuffer<uint64_t> used(m_mm, (payload + bitmaps) * sizeof(uint64_t) + 1);
  if (!used.p) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  uint64_t count = 0;
  for (uint64_t block = 0; block < payload; ++block) {
    BatTableEntry entry{};
    if (const uint32_t rc = m_bat->GetEntryForDataBlock(block, entry)) return rc;
    switch (entry.State()) {
      case PAYLOAD_BLOCK_NOT_PRESENT:
      case PAYLOAD_BLOCK_UNDEFINED:
      case PAYLOAD_BLOCK_ZERO:
      case PAYLOAD_BLOCK_UNMAPPED:
        continue;
      case PAYLOAD_BLOCK_FULLY_PRESENT:
      case PAYLOAD_BLOCK_PARTIALLY_PRESENT: {
        const uint64_t key = UsedKey(entry.FileOffset(), block, false);
        if (!m_reserved.Fits(entry.FileOffset(), bytesOf(key), fileSize))
          return VimLayoutDamage(check, VimLayoutPart::Entry, block);
        used.p[count++] = key;
        continue;
      }
      default:
        return VimLayoutDamage(check, VimLayoutPart::Entry, block);
    }
  }
  const uint64_t chunk = m_bat->GetChunkRatio();
  for (uint64_t part = 0; part < bitmaps; ++part) {
    BatTableEntry entry{};
    const uint32_t rc = m_bat->GetEntryForSBBlock(part, entry);
    if (rc == VIM_E_INVALID_IMAGE)
      return VimLayoutDamage(check, VimLayoutPart::Entry, part * chunk);
    if (rc != 0) return rc;
    if (entry.State() == SB_BLOCK_NOT_PRESENT) continue;
    if (entry.State() != SB_BLOCK_PRESENT || !m_reserved.Fits(entry.FileOffset(), kMiB, fileSize))
      return VimLayoutDamage(check, VimLayoutPart::Entry, part * chunk);
    used.p[count++] = UsedKey(entry.FileOffset(), part * chunk, true);
  }
  std::sort(used.p, used.p + count);
  for (uint64_t i = 1; i < count; ++i)
    if (((used.p[i] >> 32) - (used.p[i - 1] >> 32)) * kMiB < bytesOf(used.p[i - 1]))
      return VimLayoutDamage(check, VimLayoutPart::Entry, KeyBlock(used.p[i]));
  return 0;
}

uint32_t ImDiskVhdx::CheckLayout(VimLayoutCheck* check) {
  if (!m_imageFile || !m_headers || !m_logRegion || !m_bat || !m_blocks || !check)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  uint64_t fileSize = 0;
  if (const uint32_t rc = m_imageFile->GetSize(&fileSize)) return VIM_FAIL(Log(), rc);
  if (const uint32_t rc = CheckHead(fileSize, check)) return rc;
  return CheckBlocks(fileSize, check);
}

}  // namespace VIM

#undef VIM_SOURCE
