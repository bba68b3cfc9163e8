// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/qvhd/qvhdblock.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/bitarray.h"
#include "engine/imagemgm/src/base/crc32calc.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "prim/random.h"

namespace VIM {

namespace {

#define VIM_SOURCE "qvhdblock"
constexpr uint32_t kBlockHead = sizeof(QvhdRecordHead);
constexpr uint32_t kRecordHeader = sizeof(QvhdBlockRecord);
constexpr uint32_t kPackingHeader = 32;  // its fields and two bytes after the blob

uint32_t BlockRoundUp4K(uint64_t n) { return static_cast<uint32_t>((n + 4095) / 4096 * 4096); }

// A scratch buffer from the memory manager, given back on every path.
struct Scratch {
  Scratch(OMVL::CMemoryManager* m, uint64_t n)
      : mm(m), p(static_cast<uint8_t*>(n ? m->Malloc(n) : nullptr)) {}
  ~Scratch() {
    if (p) mm->Free(p);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  OMVL::CMemoryManager* mm;
  uint8_t* p;
};

}  // namespace

const uint32_t* GetCrcTable() {
  static const struct Table {
    uint32_t t[256];
    Table() { Crc32Calculator::GenerateCrc32Table(0xEDB88320u, t); }
  } table;
  return table.t;
}

void CalcBlockCrc(uint8_t* record, bool withData) {
  auto* head = reinterpret_cast<QvhdRecordHead*>(record);
  head->HeadChecksum = Crc32Calculator::CalcucateChecksum(GetCrcTable(), record, 24, 0);
  head->DataChecksum = withData ? Crc32Calculator::CalcucateChecksum(
                                      GetCrcTable(), record + kBlockHead, head->DataLength, 0)
                                : 0;
}

bool CheckBlockCrc(const uint8_t* record, uint32_t length, bool withData) {
  if (!record || length < kBlockHead) return false;
  const auto* head = reinterpret_cast<const QvhdRecordHead*>(record);
  const uint32_t headSum = head->HeadChecksum, dataSum = head->DataChecksum;
  if (headSum != 0 && headSum != Crc32Calculator::CalcucateChecksum(GetCrcTable(), record, 24, 0))
    return false;
  if (!withData || dataSum == 0) return true;
  if (head->DataLength > length - kBlockHead) return false;
  return dataSum == Crc32Calculator::CalcucateChecksum(GetCrcTable(), record + kBlockHead,
                                                       head->DataLength, 0);
}

bool CheckSectorSize(uint32_t size) {
  return size == 512 || size == 1024 || size == 2048 || size == 4096;
}

bool CheckBlockSize(uint32_t size) {
  return size >= 4096 && size <= 16777216 && (size & (size - 1)) == 0;
}

// ---- The block ----

QvhdBlock::~QvhdBlock() {
  if (m_buffer) m_mm->Free(m_buffer);
}

void QvhdBlock::SetRecordFlags(uint32_t flags) {
  Record()->Flags = (Record()->Flags & 0xFF000000u) | (flags & 0xFFFFFFu);
}

uint32_t QvhdBlock::KeyBlobSize(uint32_t* size) {
  *size = 0;
  if (!m_cipher) return 0;
  if (m_cipher->GetBlobKey(nullptr, 0, size) != 0) return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
  return 0;
}

uint32_t QvhdBlock::Init(uint64_t block, uint32_t sectorSize, uint32_t blockSize,
                         uint32_t blockFlags, uint64_t filePosition, bool zeroAll) {
  if (!CheckSectorSize(sectorSize) || !CheckBlockSize(blockSize) || blockSize < sectorSize)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_blockFlags = blockFlags;
  m_filePosition = filePosition;
  m_changed = false;
  if (!m_buffer || sectorSize != m_sectorSize || blockSize != m_blockSize) {
    const uint32_t sectors = blockSize / sectorSize;
    const uint32_t bitmap = (sectors + 31) / 32 * 4;
    uint64_t used = uint64_t{bitmap} + blockSize + 64;
    if (blockFlags & QVHD_BLOCK_PACKING_HEADER) {
      uint32_t blob = 0;
      if (const uint32_t rc = KeyBlobSize(&blob)) return rc;
      if (blob > kQvhdMaxKeyBlob) return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
      if (m_cipher)
        used += uint64_t{blob} + kPackingHeader;
      else if (m_compressor)
        used += kPackingHeader;
    }
    const uint32_t size = BlockRoundUp4K(used + 32);
    if (m_buffer && size != m_bufferSize) {
      m_mm->Free(m_buffer);
      m_buffer = nullptr;
    }
    if (!m_buffer) m_buffer = static_cast<uint8_t*>(m_mm->Malloc(size));
    if (!m_buffer) {
      m_bufferSize = 0;
      return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
    }
    m_sectorSize = sectorSize;
    m_blockSize = blockSize;
    m_bitmapSize = bitmap;
    m_usedLength = static_cast<uint32_t>(used);
    m_bufferSize = size;
  }
  std::memset(m_buffer, 0, zeroAll ? m_bufferSize : kRecordHeader);
  QvhdBlockRecord& r = *Record();
  std::memcpy(r.Head.Signature, kQvhdBlockSignature, 4);
  r.Head.DataLength = m_usedLength;
  r.Head.Ordinal = static_cast<uint32_t>(block + 1);
  r.Head.RecordSize = m_bufferSize;
  r.BlockNumber = block;
  SetRecordFlags(QVHD_RECORD_NEW | QVHD_RECORD_BITMAP);
  return 0;
}

bool QvhdBlock::IsSparsed(uint32_t first, uint32_t count) const {
  if (!m_buffer || first >= Sectors()) return false;
  count = std::min(count, Sectors() - first);
  return GetFreeBitPos(Bitmap(), first, count) < count;
}

uint32_t QvhdBlock::GetData(uint32_t offset, uint32_t length, void* to, bool presentOnly) const {
  if (!m_buffer || !to || offset > m_blockSize || length > m_blockSize - offset)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  auto* out = static_cast<uint8_t*>(to);
  if (!presentOnly) {
    std::memcpy(out, Data() + offset, length);
    return 0;
  }
  const uint32_t first = offset / m_sectorSize;
  const uint32_t count = (length + m_sectorSize - 1) / m_sectorSize;
  for (uint32_t s = first; s < first + count;) {
    const uint32_t start = s + GetUsedBitPos(Bitmap(), s, first + count - s);
    if (start >= first + count) break;
    const uint32_t run = GetFreeBitPos(Bitmap(), start, first + count - start);
    const uint64_t from = uint64_t{start} * m_sectorSize;
    const uint64_t bytes = std::min<uint64_t>(uint64_t{run} * m_sectorSize, offset + length - from);
    std::memcpy(out + (from - offset), Data() + from, bytes);
    s = start + run;
  }
  return 0;
}

uint32_t QvhdBlock::SetData(uint32_t offset, uint32_t length, const void* from) {
  if (!m_buffer || !from || offset > m_blockSize || length > m_blockSize - offset)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_changed = true;
  SetRecordFlags(RecordFlags() & ~(QVHD_RECORD_NEW | QVHD_RECORD_WRITTEN_MARK));
  std::memcpy(Data() + offset, from, length);
  if (length > 0)
    SetBits(Bitmap(), offset / m_sectorSize, (length + m_sectorSize - 1) / m_sectorSize, m_mm);
  return 0;
}

uint32_t QvhdBlock::PutPackingHeader(uint8_t* dst, uint32_t* at, uint32_t* length) {
  *length = 0;
  if (!(m_blockFlags & QVHD_BLOCK_PACKING_HEADER) || (!m_cipher && !m_compressor)) return 0;
  uint32_t blob = 0;
  if (const uint32_t rc = KeyBlobSize(&blob)) return rc;
  if (blob > kQvhdMaxKeyBlob) return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
  const uint32_t n = blob + kPackingHeader;
  std::memset(dst + *at, 0, n);
  if (m_cipher) {
    uint32_t got = 0;
    if (m_cipher->GetBlobKey(dst + *at + 30, blob, &got) != 0 || got != blob)
      return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
  }
  QvhdPackingHeader h{};
  h.Magic = kQvhdPackingMagic;
  h.Length = static_cast<uint16_t>(n);
  h.SectorSize = m_sectorSize;
  h.BlockSize = m_blockSize;
  h.OwnerTag = m_ownerTag;
  h.OwnerOptions = m_ownerOptions;
  h.KeyBlobSize = static_cast<uint16_t>(blob);
  std::memcpy(dst + *at, &h, sizeof h);
  *at += n;
  *length = n;
  return 0;
}

uint32_t QvhdBlock::PutPayload(uint8_t* dst, uint32_t at, uint32_t* n) {
  uint32_t p = at;
  if (GetFreeBitPos(Bitmap(), 0, Sectors()) == Sectors()) {
    std::memcpy(dst + p, Data(), m_blockSize);
    p += m_blockSize;
  } else {
    std::memcpy(dst + p, Bitmap(), m_bitmapSize);
    p += m_bitmapSize;
    for (uint32_t s = 0; s < Sectors();) {
      const uint32_t start = s + GetUsedBitPos(Bitmap(), s, Sectors() - s);
      if (start >= Sectors()) break;
      const uint32_t run = GetFreeBitPos(Bitmap(), start, Sectors() - start);
      std::memcpy(dst + p, Data() + uint64_t{start} * m_sectorSize, uint64_t{run} * m_sectorSize);
      p += run * m_sectorSize;
      s = start + run;
    }
    auto* r = reinterpret_cast<QvhdBlockRecord*>(dst);
    r->Flags = r->Flags | QVHD_RECORD_BITMAP | QVHD_RECORD_COMPACTED;
  }
  *n = p - at;
  if (!m_compressor || *n == 0) return 0;
  Scratch scratch(m_mm, uint64_t{*n} + *n / 20);
  if (!scratch.p) return VIM_E_NO_MEMORY;
  uint32_t c = 0;
  if (m_compressor->Compress(dst + at, *n, scratch.p, *n + *n / 20, &c) == 0 &&
      c<*n&& * n - c> m_sectorSize) {
    std::memcpy(dst + at, scratch.p, c);
    *n = c;
    auto* r = reinterpret_cast<QvhdBlockRecord*>(dst);
    r->Flags = r->Flags | QVHD_RECORD_COMPRESSED;
  }
  return 0;
}

uint32_t QvhdBlock::PackBlock(uint8_t* dst, uint32_t dstSize, uint32_t* packed) {
  if (!m_buffer || !dst || !packed || dstSize < m_bufferSize)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (m_blockFlags & QVHD_BLOCK_RAW) {
    std::memcpy(dst, m_buffer, m_bufferSize);
    *packed = m_bufferSize;
    return 0;
  }
  std::memcpy(dst, m_buffer, kRecordHeader);
  auto* r = reinterpret_cast<QvhdBlockRecord*>(dst);
  r->Flags = r->Flags & 0xFF000000u;
  uint32_t at = kRecordHeader, header = 0;
  if (const uint32_t rc = PutPackingHeader(dst, &at, &header)) return rc;
  r->PackingHeaderLength = header;
  uint32_t n = 0;
  if (const uint32_t rc = PutPayload(dst, at, &n)) return rc;
  r->PayloadLength = n;
  uint32_t total = at + n;
  if (m_cipher && n > 0) {
    if ((m_ownerOptions & QVHD_OPTION_RECORD_IV) &&
        (!prim::FillRandom(r->Reserved3, sizeof r->Reserved3) ||
         m_cipher->SetIV(dst + kQvhdRecordIvAt, kQvhdRecordIvSize) != 0))
      return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
    if ((m_ownerOptions & QVHD_OPTION_BLOCK_IV) && m_cipher->SetIV(dst + 32, 8) != 0)
      return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
    uint32_t e = 0;
    if (const uint32_t rc = m_cipher->Encrypt(dst + at, n, &e)) return VIM_FAIL(m_log, rc);
    if (e > dstSize - at) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    total = at + e;
    r->Flags = r->Flags | QVHD_RECORD_ENCIPHERED;
  }
  r->Head.DataLength = total - kBlockHead;
  *packed = total;
  return 0;
}

uint32_t QvhdBlock::ReadPayload(const uint8_t* from, uint32_t available) {
  const uint32_t flags = RecordFlags();
  const auto fill = static_cast<uint8_t>(Record()->Flags >> 24);
  uint32_t p = 0;
  if (flags & QVHD_RECORD_BITMAP) {
    if (available < m_bitmapSize) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    std::memcpy(Bitmap(), from, m_bitmapSize);
    p += m_bitmapSize;
  } else {
    std::memset(Bitmap(), 0xFF, m_bitmapSize);
  }
  // Bits past the block's sectors mean nothing; they never count.
  if (Sectors() % 32 != 0) ClearBits(Bitmap(), Sectors(), m_bitmapSize * 8 - Sectors(), m_mm);
  const bool filled = (flags & QVHD_RECORD_FILL) != 0;
  if (!(flags & QVHD_RECORD_COMPACTED)) {
    if (filled) {
      std::memset(Data(), fill, m_blockSize);
      return 0;
    }
    if (available - p < m_blockSize) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    std::memcpy(Data(), from + p, m_blockSize);
    return 0;
  }
  std::memset(Data(), 0, m_blockSize);
  for (uint32_t s = 0; s < Sectors();) {
    const uint32_t start = s + GetUsedBitPos(Bitmap(), s, Sectors() - s);
    if (start >= Sectors()) break;
    const uint32_t run = GetFreeBitPos(Bitmap(), start, Sectors() - start);
    const uint32_t bytes = run * m_sectorSize;
    uint8_t* to = Data() + uint64_t{start} * m_sectorSize;
    if (filled) {
      std::memset(to, fill, bytes);
    } else {
      if (available - p < bytes) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
      std::memcpy(to, from + p, bytes);
      p += bytes;
    }
    s = start + run;
  }
  return 0;
}

uint32_t QvhdBlock::UnpackBlock(uint8_t* record, uint32_t length) {
  if (!m_buffer || !record) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Every length the record states is bounded by what was read.
  if (length < kRecordHeader) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const auto& stored = *reinterpret_cast<const QvhdBlockRecord*>(record);
  const uint32_t dataLength = stored.Head.DataLength;
  const uint32_t header = stored.PackingHeaderLength;
  if (dataLength > length - kBlockHead || dataLength < kRecordHeader - kBlockHead ||
      header > dataLength - (kRecordHeader - kBlockHead))
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const uint32_t payload = dataLength - (kRecordHeader - kBlockHead) - header;
  uint8_t* from = record + kRecordHeader + header;
  if (header != 0 && (header < 2 || le::get<uint16_t>(record + kRecordHeader) != kQvhdPackingMagic))
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const uint32_t storedFlags = stored.Flags & 0xFFFFFFu;
  std::memcpy(m_buffer, record, kRecordHeader);
  QvhdBlockRecord& r = *Record();
  r.Flags = (stored.Flags & 0xFF000000u) | storedFlags;
  uint32_t available = payload;
  if (storedFlags & QVHD_RECORD_ENCIPHERED) {
    if (!m_cipher) return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
    if ((m_ownerOptions & QVHD_OPTION_RECORD_IV) &&
        m_cipher->SetIV(record + kQvhdRecordIvAt, kQvhdRecordIvSize) != 0)
      return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
    if ((m_ownerOptions & QVHD_OPTION_BLOCK_IV) && m_cipher->SetIV(record + 32, 8) != 0)
      return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
    uint32_t done = 0;
    if (m_cipher->Decrypt(from, payload, &done) != 0) return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
    available = std::min(payload, static_cast<uint32_t>(stored.PayloadLength));
  }
  Scratch scratch(m_mm, (storedFlags & QVHD_RECORD_COMPRESSED) ? m_bufferSize : 0);
  if (storedFlags & QVHD_RECORD_COMPRESSED) {
    if (!m_compressor) return VIM_FAIL(m_log, VIM_E_NO_COMPRESSION);
    if (!scratch.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
    const uint32_t packed = std::min(available, static_cast<uint32_t>(stored.PayloadLength));
    uint32_t out = 0;
    // Inflated into the block's own size at most.
    if (m_compressor->Decompress(from, packed, scratch.p, m_bufferSize, &out) != 0 ||
        out > m_bufferSize)
      return VIM_FAIL(m_log, VIM_E_NO_COMPRESSION);
    from = scratch.p;
    available = out;
  }
  if (const uint32_t rc = ReadPayload(from, available)) return rc;
  // In memory: the unpacked form.
  r.Flags = QVHD_RECORD_BITMAP;
  r.Head.DataLength = m_bitmapSize + m_blockSize + 64 + header;
  r.Head.RecordSize = m_bufferSize;
  r.PayloadLength = 0;
  return 0;
}

uint32_t QvhdBlock::GetAllocRange(uint32_t sector, uint32_t* count, bool* present) const {
  if (!m_buffer || !count || !present) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (sector >= Sectors()) return VIM_FAIL(m_log, VIM_E_CANNOT_OPEN);
  *present = GetBit(Bitmap(), sector) != 0;
  const uint32_t left = Sectors() - sector;
  *count = *present ? GetFreeBitPos(Bitmap(), sector, left) : GetUsedBitPos(Bitmap(), sector, left);
  if (*count == 0 || *count > left)
    VIM_TRACE(m_log, "GetAllocRange ERROR block=0x%llx off=0x%x pos=0x%x\n",
              static_cast<unsigned long long>(GetBlockNumber()), sector, *count);
  return 0;
}

uint64_t QvhdBlock::GetBlockNumber() const {
  return m_buffer ? Record()->BlockNumber : ~uint64_t{0};
}

void QvhdBlock::InvalidateBlock() {
  if (m_buffer) Record()->BlockNumber = ~uint64_t{0};
}

uint32_t QvhdBlock::SetFlags(uint32_t flags, bool changed) {
  if (!m_buffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (flags != 0) SetRecordFlags(flags);
  m_changed = changed;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
