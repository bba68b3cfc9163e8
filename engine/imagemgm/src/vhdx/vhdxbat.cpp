// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxbat.h"

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM::VHDX {

namespace {
#define VIM_SOURCE "vhdxbat"
constexpr uint32_t kWindow = 2048;
}  // namespace

uint32_t VhdxBat::Init(OMVL::IFile* file, uint64_t batOffset, uint64_t batLength, uint64_t diskSize,
                       uint32_t blockSize, uint32_t logicalSectorSize, bool hasParent) {
  uint64_t total = 0;
  m_hasParent = hasParent;
  if (!CalculateBatMetric(diskSize, blockSize, logicalSectorSize, hasParent, &total,
                          &m_payloadBlocks, &m_sectorBitmapBlocks, &m_chunkRatio) ||
      total > batLength / 8) {
    m_payloadBlocks = m_sectorBitmapBlocks = m_chunkRatio = 0;
    m_hasParent = false;
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  }
  return ImAllocTable::Init(file, batOffset, 8, total, kWindow);
}

uint32_t VhdxBat::GetEntryForDataBlock(uint64_t block, uint64_t* entry) {
  if (block >= m_payloadBlocks || !entry) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint8_t raw[8];
  if (const uint32_t rc = Read(block + block / m_chunkRatio, raw)) return VIM_FAIL(m_log, rc);
  *entry = le::u64(raw);
  return 0;
}

uint32_t VhdxBat::SetEntryForDataBlock(uint64_t block, uint64_t entry) {
  if (block >= m_payloadBlocks) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint8_t raw[8];
  le::put<uint64_t>(raw, entry);
  if (const uint32_t rc = Write(block + block / m_chunkRatio, raw)) return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t VhdxBat::GetEntryForSBBlock(uint64_t part, uint64_t* entry) {
  if (part >= m_sectorBitmapBlocks || !entry) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint8_t raw[8];
  if (const uint32_t rc = Read(part + (part + 1) * m_chunkRatio, raw)) return VIM_FAIL(m_log, rc);
  *entry = le::u64(raw);
  if (!m_hasParent && BatEntryState(*entry) != SB_BLOCK_NOT_PRESENT)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

uint32_t VhdxBat::SetEntryForSBBlock(uint64_t part, uint64_t entry) {
  if (part >= m_sectorBitmapBlocks || !m_hasParent) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint8_t raw[8];
  le::put<uint64_t>(raw, entry);
  if (const uint32_t rc = Write(part + (part + 1) * m_chunkRatio, raw)) return VIM_FAIL(m_log, rc);
  return 0;
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
