// SPDX-License-Identifier: GPL-2.0-or-later
// The tagged index file over an RW block.
//
// What holds after a cut at any write: every record whose append returned
// is read back whole, and a record cut short is never seen. The file is
// made of blocks of the RW block's size. Block 0 is the header; each record
// starts on a block of its own with a frame (its length, the CRC of its
// data, the CRC of the frame) and ends in padding. A reader walks the
// frames from block 1: a frame that does not check ends the file (an
// append cut in its frame; the next append writes over it), a frame that
// checks over data that does not is skipped (an append or a rewrite cut in
// the data), so records behind it stay readable.
//
// Everything read from the block is outside input: lengths are bounded by
// the block's size before any use.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "prim/byteorder.h"
#include "prim/crc32.h"

namespace OMVL {
namespace {

constexpr char kFileMagic[4] = {'V', 'X', 'I', 'X'};
constexpr char kFrameMagic[4] = {'V', 'X', 'I', 'R'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderBytes = 16;  // magic, version, block size, CRC of the first 12
constexpr uint32_t kFrameBytes = 16;   // magic, data length, data CRC, CRC of the first 12
// Index files hold small records; a larger block or file is not one.
constexpr uint32_t kMinBlock = 512, kMaxBlock = 64u << 10;
constexpr uint64_t kMaxFileBytes = 256ull << 20;

struct Record {
  uint64_t block;   // where its frame lies
  uint32_t length;  // of its data
  uint32_t crc;     // of its data
  bool whole;       // the data checks
};

uint64_t BlocksFor(uint64_t bytes, uint32_t blockSize) {
  return (bytes + blockSize - 1) / blockSize;
}

class IndexFile final : public CIndexFile, public CMemBased {
 public:
  IndexFile(CMemoryManager* mm, CRWBlock* block, bool writable)
      : CMemBased(mm), m_block(block), m_writable(writable) {}

  uint32_t Open();

  void Release() override {
    if (m_writable) m_block->Flush();
    delete this;
  }
  uint32_t Rewind() override {
    m_cursor = kBeforeFirst;
    return OMVL_OK;
  }
  uint32_t FindNext(const char tag[4], uint32_t* length) override;
  uint32_t Read(void* buffer, uint32_t size, uint32_t* read) override;
  uint32_t Append(const void* data, uint32_t length, uint32_t flags, uint32_t* written) override;
  uint32_t Rewrite(const void* data, uint32_t length, uint32_t* written) override;
  uint32_t Verify(uint64_t* offset) override;

 private:
  static constexpr size_t kBeforeFirst = SIZE_MAX;

  uint32_t ReadBytes(uint64_t block, void* out, size_t bytes);
  uint32_t WriteFrame(uint64_t block, const void* data, uint32_t length);
  uint32_t MakeHeader();
  bool IsEmpty();
  uint32_t Walk();

  CRWBlock* m_block;
  bool m_writable;
  uint32_t m_blockSize = 0;
  uint64_t m_blocks = 0;
  uint64_t m_end = 1;  // the first block after the last frame that checks
  std::vector<Record> m_records;
  std::vector<char> m_tags;  // four bytes per record: its first data bytes
  size_t m_cursor = kBeforeFirst;
};

uint32_t IndexFile::ReadBytes(uint64_t block, void* out, size_t bytes) {
  const uint64_t count = BlocksFor(bytes, m_blockSize);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[count * m_blockSize]);
  if (!buffer) return OMVL_E_NO_MEMORY;
  if (uint32_t rc = m_block->ReadBlocks(block, buffer.get(), static_cast<uint32_t>(count)))
    return rc;
  std::memcpy(out, buffer.get(), bytes);
  return OMVL_OK;
}

// The frame and its data, padded with zeros, in one write.
uint32_t IndexFile::WriteFrame(uint64_t block, const void* data, uint32_t length) {
  const uint64_t count = BlocksFor(uint64_t{kFrameBytes} + length, m_blockSize);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[count * m_blockSize]());
  if (!buffer) return OMVL_E_NO_MEMORY;
  std::memcpy(buffer.get(), kFrameMagic, 4);
  le::put<uint32_t>(buffer.get() + 4, length);
  le::put<uint32_t>(buffer.get() + 8, crc32::Compute(data, length));
  le::put<uint32_t>(buffer.get() + 12, crc32::Compute(buffer.get(), 12));
  if (length) std::memcpy(buffer.get() + kFrameBytes, data, length);
  return m_block->WriteBlocks(block, buffer.get(), static_cast<uint32_t>(count));
}

uint32_t IndexFile::MakeHeader() {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[m_blockSize]());
  if (!buffer) return OMVL_E_NO_MEMORY;
  std::memcpy(buffer.get(), kFileMagic, 4);
  le::put<uint32_t>(buffer.get() + 4, kVersion);
  le::put<uint32_t>(buffer.get() + 8, m_blockSize);
  le::put<uint32_t>(buffer.get() + 12, crc32::Compute(buffer.get(), 12));
  if (uint32_t rc = m_block->WriteBlocks(0, buffer.get(), 1)) return rc;
  if (uint32_t rc = m_block->Flush()) return rc;
  m_blocks = std::max<uint64_t>(m_blocks, 1);
  return OMVL_OK;
}

// Shorter than a block is not always empty: a block that counts bytes
// tells.
bool IndexFile::IsEmpty() {
  CRWBlock::CBlockSize bytes(m_block, 1);
  return m_block->GetBlockSize() != 1 || m_block->GetNumberOfBlocks() == 0;
}

uint32_t IndexFile::Open() {
  const uint32_t bs = m_block->GetBlockSize();
  if (bs < kMinBlock || bs > kMaxBlock || (bs & (bs - 1))) return OMVL_E_BAD_PARAMETER;
  m_blockSize = bs;
  m_blocks = m_block->GetNumberOfBlocks();
  if (m_blocks > kMaxFileBytes / bs) return OMVL_E_BAD_PARAMETER;
  if (m_blocks == 0) return m_writable && IsEmpty() ? MakeHeader() : OMVL_E_NOT_FOUND;
  uint8_t header[kHeaderBytes];
  if (uint32_t rc = ReadBytes(0, header, sizeof header)) return rc;
  // A block that is not an index file is never written over.
  if (std::memcmp(header, kFileMagic, 4) != 0 || le::u32(header + 4) != kVersion ||
      le::u32(header + 8) != bs || le::u32(header + 12) != crc32::Compute(header, 12))
    return OMVL_E_UNKNOWN_FS;
  return Walk();
}

uint32_t IndexFile::Walk() {
  uint64_t at = 1;
  std::vector<uint8_t> data;
  while (at < m_blocks) {
    uint8_t frame[kFrameBytes];
    if (uint32_t rc = ReadBytes(at, frame, sizeof frame)) return rc;
    if (std::memcmp(frame, kFrameMagic, 4) != 0 || le::u32(frame + 12) != crc32::Compute(frame, 12))
      break;
    const uint32_t length = le::u32(frame + 4);
    const uint64_t blocks = BlocksFor(uint64_t{kFrameBytes} + length, m_blockSize);
    if (blocks > m_blocks - at) break;  // its data was never all written
    data.resize(kFrameBytes + length);
    if (uint32_t rc = ReadBytes(at, data.data(), data.size())) return rc;
    Record r{at, length, le::u32(frame + 8), false};
    r.whole = crc32::Compute(data.data() + kFrameBytes, length) == r.crc;
    char tag[4] = {};
    std::memcpy(tag, data.data() + kFrameBytes, std::min<uint32_t>(length, 4));
    m_records.push_back(r);
    m_tags.insert(m_tags.end(), tag, tag + 4);
    at += blocks;
  }
  m_end = at;
  return OMVL_OK;
}

uint32_t IndexFile::FindNext(const char tag[4], uint32_t* length) {
  if (!tag) return OMVL_E_BAD_PARAMETER;
  size_t i = m_cursor == kBeforeFirst ? 0 : m_cursor + 1;
  for (; i < m_records.size(); ++i) {
    const Record& r = m_records[i];
    if (r.whole && r.length >= 4 && std::memcmp(&m_tags[4 * i], tag, 4) == 0) break;
  }
  m_cursor = i < m_records.size() ? i : m_records.size();
  if (i >= m_records.size()) return OMVL_E_NOT_FOUND;
  if (length) *length = m_records[i].length;
  return OMVL_OK;
}

uint32_t IndexFile::Read(void* buffer, uint32_t size, uint32_t* read) {
  if (read) *read = 0;
  if (m_cursor == kBeforeFirst || m_cursor >= m_records.size()) return OMVL_E_NOT_FOUND;
  const Record& r = m_records[m_cursor];
  if (!buffer || size < r.length) return OMVL_E_BUFFER_TOO_SMALL;
  std::vector<uint8_t> data(kFrameBytes + r.length);
  if (uint32_t rc = ReadBytes(r.block, data.data(), data.size())) return rc;
  // The block may have changed under us since the walk.
  if (crc32::Compute(data.data() + kFrameBytes, r.length) != r.crc) return OMVL_E_READ_DATA;
  std::memcpy(buffer, data.data() + kFrameBytes, r.length);
  if (read) *read = r.length;
  return OMVL_OK;
}

uint32_t IndexFile::Append(const void* data, uint32_t length, uint32_t flags, uint32_t* written) {
  if (written) *written = 0;
  if (!m_writable) return OMVL_E_ACCESS_DENIED;
  if (!data && length) return OMVL_E_BAD_PARAMETER;
  const uint64_t blocks = BlocksFor(uint64_t{kFrameBytes} + length, m_blockSize);
  if (blocks > kMaxFileBytes / m_blockSize - m_end) return OMVL_E_NO_SPACE;
  if (uint32_t rc = WriteFrame(m_end, data, length)) return rc;
  if ((flags & INDEX_APPEND_FLUSH) != 0)
    if (uint32_t rc = m_block->Flush()) return rc;
  char tag[4] = {};
  std::memcpy(tag, data, std::min<uint32_t>(length, 4));
  m_records.push_back(Record{m_end, length, crc32::Compute(data, length), true});
  m_tags.insert(m_tags.end(), tag, tag + 4);
  m_end += blocks;
  m_blocks = std::max(m_blocks, m_end);
  if (written) *written = length;
  return OMVL_OK;
}

uint32_t IndexFile::Rewrite(const void* data, uint32_t length, uint32_t* written) {
  if (written) *written = 0;
  if (!m_writable) return OMVL_E_ACCESS_DENIED;
  if (m_cursor == kBeforeFirst || m_cursor >= m_records.size()) return OMVL_E_NOT_FOUND;
  Record& r = m_records[m_cursor];
  // Only at its own length: a longer record would run over the next one.
  if (!data || length != r.length) return OMVL_E_BAD_PARAMETER;
  if (uint32_t rc = WriteFrame(r.block, data, length)) return rc;
  if (uint32_t rc = m_block->Flush()) return rc;
  r.crc = crc32::Compute(data, length);
  std::memcpy(&m_tags[4 * m_cursor], data, std::min<uint32_t>(length, 4));
  if (written) *written = length;
  return OMVL_OK;
}

uint32_t IndexFile::Verify(uint64_t* offset) {
  if (offset) *offset = 0;
  std::vector<uint8_t> data;
  for (const Record& r : m_records) {
    data.resize(kFrameBytes + r.length);
    uint32_t rc = ReadBytes(r.block, data.data(), data.size());
    if (rc == OMVL_OK && (!r.whole || crc32::Compute(data.data() + kFrameBytes, r.length) != r.crc))
      rc = OMVL_E_READ_DATA;
    if (rc != OMVL_OK) {
      if (offset) *offset = r.block * m_blockSize;
      return rc;
    }
  }
  return OMVL_OK;
}

}  // namespace

CIndexFile* ITE_GetIndexFile(CMemoryManager* mm, CRWBlock* block, uint32_t mode) {
  if (!mm || !block) return nullptr;
  const bool writable = mode != INDEX_MODE_READ;
  if (writable && block->IsReadOnly()) return nullptr;
  auto* index = new (mm) IndexFile(mm, block, writable);
  if (!index) return nullptr;
  if (index->Open() != OMVL_OK) {
    delete index;
    return nullptr;
  }
  return index;
}

}  // namespace OMVL
