// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/files/hiddenfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/platform/omvl/hostservices.h"
#include "unitext/unitext.h"

namespace {

// A name slot holds at most this many units including its terminator.
constexpr uint32_t kNameUnits = 18;

uint32_t QueryArea(OMVL::CRWBlock* v, OMVL::CMemoryManager* mm, uint64_t s, OMVL::ARCH_HDR** h) {
  return OMVL::QueryRestore(v, mm, s, h);
}
uint32_t CreateArea(OMVL::CRWBlock* v, OMVL::CMemoryManager* mm, uint64_t s, uint32_t i,
                    OMVL::ARCH_HDR* h, OMVL::CRWBlock** f) {
  return OMVL::CreateArcRwBlock(v, mm, s, i, h, f);
}
uint32_t DestroyArea(OMVL::CRWBlock* f) { return OMVL::DestroyArcRwBlock(f); }

}  // namespace

// Handed out by reference, so a replaced pointer takes effect for every later call, including the
// destroy of a block that is already open.
CHiddenFile::AreaApi& CHiddenFile::Api() {
  static AreaApi api{&QueryArea, &CreateArea, &DestroyArea};
  return api;
}

// The qualified name fixes the call to this class's own version, which releases a block and cache
// still open.
CHiddenFile::~CHiddenFile() { CHiddenFile::CloseFile(); }

uint32_t CHiddenFile::Create(OMVL::CRWBlock* volumeBlock, const uint64_t& volumeStart) {
  m_volumeBlock = volumeBlock;
  m_volumeStart = volumeStart;
  m_strings = OMVL_GetStringsService();
  // Cleared before the query: after a failed Create the header stays null and OpenCreateFile
  // refuses every name.
  m_header = nullptr;
  OMVL::ARCH_HDR* header = nullptr;
  if (Api().query(volumeBlock, OMVL_GetMemoryManager(), volumeStart, &header) != 0 || !header)
    return 1;
  m_header = header;
  return 0;
}

uint32_t CHiddenFile::FileCount() const {
  uint32_t count;
  // Copied as bytes, so the read makes no demand on the alignment of the count within the header.
  std::memcpy(&count, reinterpret_cast<const uint8_t*>(m_header) + kCountOffset, sizeof count);
  return count;
}

// The index is not checked here; the search keeps it below FileCount(). Slots are 36 bytes apart,
// 18 units of two bytes, so slot 2 starts at 64 + 72 = 136.
const void* CHiddenFile::NameOf(uint32_t index) const {
  return reinterpret_cast<const uint8_t*>(m_header) + kNamesOffset + kNameStride * index;
}

uint32_t CHiddenFile::OpenCreateFile(const char* name, uint32_t, uint32_t, uint32_t) {
  // The earlier file is closed first, so it is gone even when the new name is not found.
  CloseFile();
  if (!m_header || !m_strings || !name) return NAFILE_FAIL;
  const size_t len = std::strlen(name);
  // A UTF-8 byte yields at most one UTF-16 unit: a 10-byte name needs no more than 22 bytes with
  // its terminator.
  auto* wide = static_cast<char16_t*>(std::malloc(2 * len + 2));
  if (!wide) return NAFILE_FAIL;
  const int units = utf8stoutf16s(wide, name, static_cast<uint32_t>(len + 1));
  if (units < 0) {
    std::free(wide);
    return NAFILE_FAIL;
  }
  wide[units] = u'\0';
  const uint32_t count = FileCount();
  for (uint32_t i = 0; i < count; ++i) {
    // The slot is copied and terminated so that a damaged area cannot make
    // the compare run past it.
    char16_t slot[kNameUnits + 1] = {};
    std::memcpy(slot, NameOf(i), kNameUnits * sizeof(char16_t));
    if (m_strings->strcmp(OMVL::STR_TYPE_UTF16, wide, slot) == 0) {
      OpenIndex(i);
      break;
    }
  }
  std::free(wide);
  // CloseFile left the block null, so it is set now only if a name matched and OpenIndex
  // succeeded.
  return m_fileBlock ? 0 : NAFILE_FAIL;
}

// The block and its cache are published together: whenever m_fileBlock is set, m_cache is valid,
// and the other methods test only the block.
bool CHiddenFile::OpenIndex(uint32_t index) {
  OMVL::CRWBlock* block = nullptr;
  if (Api().create(m_volumeBlock, OMVL_GetMemoryManager(), m_volumeStart, index, m_header,
                   &block) != 0 ||
      !block)
    return false;
  const uint32_t size = block->GetBlockSize();
  m_cache = size ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
  if (!m_cache) {
    // Without a cache no read could be served.
    Api().destroy(block);
    return false;
  }
  m_fileBlock = block;
  m_position = 0;
  // Positions are split by shifting, which relies on a block size that is a power of two: with 512
  // bytes the shift is 9, and position 1300 lies in block 2.
  m_blockShift = static_cast<uint8_t>(OMVL::Log2(size));
  m_cachedBlock = kNoBlock;
  // The result may be ignored: after a failure no block is marked as cached, and the first read
  // tries again.
  LoadBlock(0);
  return true;
}

bool CHiddenFile::LoadBlock(uint64_t block) {
  if (m_fileBlock->ReadBlocks(block, m_cache, 1) != 0) {
    // The cache may hold part of the failed read: it names no block now.
    m_cachedBlock = kNoBlock;
    return false;
  }
  m_cachedBlock = block;
  return true;
}

// May be called repeatedly. The header and volume stay bound, so another file of the area can be
// opened afterwards.
uint32_t CHiddenFile::CloseFile() {
  if (m_fileBlock) {
    Api().destroy(m_fileBlock);
    m_fileBlock = nullptr;
    m_position = 0;
    std::free(m_cache);
    m_cache = nullptr;
    m_cachedBlock = kNoBlock;
  }
  return 0;
}

// Copies block by block through the cache. With 512-byte blocks, 100 bytes from position 500 take
// 12 from block 0 and 88 from block 1. On a failed load the bytes copied so far stay in the buffer
// and the position stays behind them, but the result is 1.
uint32_t CHiddenFile::ReadFile(void* buffer, uint32_t length) {
  if (!m_fileBlock) return length ? 1 : 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  const uint64_t first = m_position >> m_blockShift;
  // A read ending exactly on a block boundary also visits the next block, with nothing to take
  // from it; if that load fails, the read still succeeds, because only the copied count decides.
  const uint64_t last = (m_position + length) >> m_blockShift;
  for (uint64_t b = first; b <= last; ++b) {
    if (b != m_cachedBlock && !LoadBlock(b)) break;
    const uint64_t blockEnd = (b + 1) << m_blockShift;
    const uint32_t take =
        static_cast<uint32_t>(std::min<uint64_t>(length - copied, blockEnd - m_position));
    std::memcpy(out + copied, m_cache + (m_position - (b << m_blockShift)), take);
    copied += take;
    m_position += take;
  }
  return copied == length ? 0 : 1;
}

uint32_t CHiddenFile::ReadFileEx(void* buffer, uint32_t length, uint64_t offset) {
  // Like ReadFile: nothing open is a failed read, not an empty success.
  if (!m_fileBlock) return length ? 1 : 0;
  // This moves the shared position, so a following ReadFile continues where this read ended.
  m_position = offset;
  return ReadFile(buffer, length);
}

uint32_t CHiddenFile::WriteFile(const void*, uint32_t) { return NAFILE_FAIL; }
uint32_t CHiddenFile::WriteFileEx(const void*, uint32_t, uint64_t) { return NAFILE_FAIL; }

uint64_t CHiddenFile::GetFilePointer() { return m_fileBlock ? m_position : 0; }

uint32_t CHiddenFile::SetFilePointer(uint64_t offset) {
  // The offset is not compared with the file size; without an open file it is dropped and the call
  // still returns 0.
  if (m_fileBlock) m_position = offset;
  return 0;
}

uint64_t CHiddenFile::GetFileSize() {
  if (!m_fileBlock) return 0;
  // Counted in whole blocks: three blocks of 512 bytes give 1536.
  return m_fileBlock->GetNumberOfBlocks() * m_fileBlock->GetBlockSize();
}

uint32_t CHiddenFile::SetFileSize(uint64_t) { return NAFILE_FAIL; }
uint32_t CHiddenFile::InternalMakeDir(const char*, int) { return NAFILE_FAIL; }
