// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/wiper/rwoperation.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/msghandler.h"
#include "mirel/mirel.h"

namespace WIPER {

namespace {

// Carries out a wipe pass chunk by chunk: a fill writes the mask's bytes, a verification reads
// sectors back and compares them with the same bytes. Init must succeed first, as it sets the
// sector size and the buffers that the calls use. A mask that does not change is rendered once
// there; a changing one is asked for its next bytes on each call, so chunks have to come in the
// same order in both passes.
constexpr uint32_t kBufferSectors = 8192;
constexpr uint32_t kSmallestBuffer = 512;
constexpr uint32_t kWritingMaskMessage = 1024;
constexpr uint32_t kVerifyingMessage = 1025;
constexpr uint32_t kVerifyFailedQuestionMessage = 29;
constexpr uint32_t kVerifyFailedQuestionStyle = 0x4000000;

// A failure after the user chose to stop is the stop, not an I/O error.
uint32_t AsBreakIfBroken(uint32_t status) {
  return status != 0 && BrokenOp.load() ? JRV_E_BROKEN_BY_USER : status;
}

}  // namespace

// Halves the byte size until an allocation succeeds, then rounds down to whole sectors: 8192
// sectors of 512 bytes ask for 4 MiB, and if only half can be had, sectors becomes 4096.
std::unique_ptr<char[]> CRWOperation::AllocateBuffer(uint32_t sectorSize, uint32_t& sectors) {
  uint64_t size = static_cast<uint64_t>(sectorSize) * sectors;
  while (size >= kSmallestBuffer && size >= sectorSize) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (buffer) {
      sectors = static_cast<uint32_t>(size / sectorSize);
      return buffer;
    }
    size /= 2;
  }
  sectors = 0;
  return nullptr;
}

uint32_t CRWOperation::Init(OMVL::CRWBlock* block, WIPEMASKS::IMaskBuilder* mask) {
  if (!block || !mask) return JRV_E_BAD_PARAMETER;
  m_block = block;
  m_mask = mask;
  m_sectorSize = block->GetSectorSize();
  if (m_sectorSize == 0) return JRV_E_BAD_PARAMETER;
  m_sectorsPerBuffer = kBufferSectors;
  m_buffer = AllocateBuffer(m_sectorSize, m_sectorsPerBuffer);
  if (!m_buffer) return JRV_E_NO_MEMORY;
  m_maskChanges = mask->IsMaskChanges();
  if (m_maskChanges) return 0;
  // One rendering serves each later chunk, which starts again at the buffer's first byte. A 3-byte
  // pattern could not be reused so, because 512 is not a multiple of 3; it counts as a changing
  // mask.
  return mask->GetMask(m_buffer.get(), m_sectorsPerBuffer * m_sectorSize);
}

// The caller keeps count within GetAcceptableBlockSize, as the buffer holds no more. For a
// changing mask the sectors are read first, since the complement is made in place from the disk's
// own data.
uint32_t CFillOperation::operator()(uint64_t first, uint32_t count) {
  OMVL::CRWBlock::CBlockSize blockSize(m_block, m_sectorSize);
  if (m_maskChanges) {
    const uint32_t read = m_block->ReadBlocks(first, m_buffer.get(), count);
    if (read != 0) return AsBreakIfBroken(read);
    const uint32_t made = m_mask->GetMask(m_buffer.get(), count * m_sectorSize);
    if (made != 0) return AsBreakIfBroken(made);
  }
  const uint32_t written = m_block->WriteBlocks(first, m_buffer.get(), count);
  if (written != 0) return AsBreakIfBroken(MapOMVLError(written));
  return 0;
}

// A mask that needs the disk's data costs a read and a write of each chunk, hence 2.0.
double CFillOperation::GetWriteAccessRatio() const {
  return m_mask && m_mask->IsFilledBufferRequired() ? 2.0 : 1.0;
}

const char* CFillOperation::GetOperationDescription() {
  static char text[512];
  std::snprintf(text, sizeof text, getMessage(kWritingMaskMessage),
                m_mask && m_mask->GetDescription() ? m_mask->GetDescription() : "");
  return text;
}

uint32_t CVerifyOperation::Init(OMVL::CRWBlock* block, WIPEMASKS::IMaskBuilder* mask) {
  const uint32_t status = CRWOperation::Init(block, mask);
  if (status != 0) return status;
  // A copy goes in, so the second buffer starts from the size the first one got. If it comes out
  // smaller, say 4096 sectors against 8192, the chunk limit drops to 4096 and a chunk fits both.
  uint32_t sectors = m_sectorsPerBuffer;
  m_verifyBuffer = AllocateBuffer(m_sectorSize, sectors);
  if (!m_verifyBuffer) return JRV_E_NO_MEMORY;
  m_sectorsPerBuffer = sectors;
  return 0;
}

uint32_t CVerifyOperation::operator()(uint64_t first, uint32_t count) {
  // Rounds down: at a ratio of 0.1 a chunk of 8192 sectors has its first 819 read back, and one of
  // 9 sectors has none.
  const auto checked = static_cast<uint32_t>(static_cast<float>(count) * m_ratio);
  if (m_maskChanges) {
    // The expected bytes of the whole chunk, so that the mask's stream stays
    // in step with the fill pass even when only part of it is read back.
    const uint32_t made = m_mask->GetMask(m_buffer.get(), count * m_sectorSize);
    if (made != 0) return made;
  }
  OMVL::CRWBlock::CBlockSize blockSize(m_block, m_sectorSize);
  // Must stay below the mask step: a chunk too short to be checked still moves the mask's stream
  // on.
  if (checked == 0) return 0;
  const uint32_t read = m_block->ReadBlocks(first, m_verifyBuffer.get(), checked);
  if (read != 0) return AsBreakIfBroken(read);
  if (std::memcmp(m_buffer.get(), m_verifyBuffer.get(),
                  static_cast<size_t>(checked) * m_sectorSize) == 0)
    return 0;
  LogMismatches(first, count, checked);
  MESSAGE_BOX_QUESTION question{getMessage(kVerifyFailedQuestionMessage),
                                kVerifyFailedQuestionStyle};
  // Only the answer 0 stops the wipe; after any other the mismatch stays in the log and the pass
  // goes on.
  if (CallCritAns(CRITANS_MESSAGE_BOX, &question) == 0) return JRV_E_BROKEN_BY_USER;
  return 0;
}

// Joins neighbouring bad sectors into half-open ranges. With first 100 and sectors 2, 3 and 6 of
// the chunk differing, it logs [0x66, 0x68) and [0x6A, 0x6B), each beside the range of the whole
// chunk, unchecked sectors included.
void CVerifyOperation::LogMismatches(uint64_t first, uint32_t count, uint32_t checked) const {
  auto differs = [&](uint32_t i) {
    const size_t at = static_cast<size_t>(i) * m_sectorSize;
    return std::memcmp(m_buffer.get() + at, m_verifyBuffer.get() + at, m_sectorSize) != 0;
  };
  uint32_t i = 0;
  while (i < checked) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    uint32_t end = i + 1;
    while (end < checked && differs(end)) ++end;
    logprintf(
        "Wipe verify on range [0x%llX, 0x%llX) failed on range [0x%llX, 0x%llX)\n",
        static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + count),
        static_cast<unsigned long long>(first + i), static_cast<unsigned long long>(first + end));
    i = end;
  }
}

const char* CVerifyOperation::GetOperationDescription() { return getMessage(kVerifyingMessage); }

}  // namespace WIPER
