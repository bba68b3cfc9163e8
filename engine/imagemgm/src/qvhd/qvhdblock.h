// SPDX-License-Identifier: GPL-2.0-or-later
// QVHD block records: the 32-byte head every QVHD and DVHD record starts
// with (signature, size, ordinal, data length, a CRC-32 of the head and one
// of the data), and the block record "Qbd:" that holds one block of the
// virtual disk: its sector bitmap and the present sectors, stored whole or
// compacted, optionally compressed and enciphered. QvhdBlock is one block
// in memory: it records writes, packs itself into its stored form and
// unpacks itself from there.
//
// A stored record is untrusted: its lengths are bounded by the bytes that
// were read before any of them is used, every read of the payload stays
// inside it, and a compressed payload is inflated into the block's own
// buffer, never past it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "compat/omvl/services/omvl_compress.h"
#include "compat/omvl/services/omvl_crypt.h"
#include "engine/imagemgm/src/base/imbase.h"
#include "prim/byteorder.h"

namespace VIM {

#pragma pack(push, 1)
struct QvhdRecordHead {
  char Signature[4];
  le::U32 RecordSize;  // bytes the record takes in its file
  le::U32 Ordinal;     // 1 for a single record; a block's number + 1
  le::U32 Reserved1;
  le::U32 DataLength;  // bytes after the head that belong to the record
  le::U32 Reserved2;
  le::U32 HeadChecksum;  // CRC-32 of bytes 0-23; 0: none
  le::U32 DataChecksum;  // CRC-32 of the data; 0: none
};

struct QvhdBlockRecord {
  QvhdRecordHead Head;  // "Qbd:"
  le::U64 BlockNumber;
  uint8_t Reserved3[8];
  le::U32 Flags;  // bits 0-23 record flags, 24-31 fill byte
  uint8_t Reserved4[36];
  le::U32 PackingHeaderLength;
  le::U32 PayloadLength;  // after compression, before encipherment
};

struct QvhdPackingHeader {
  le::U16 Magic;   // 0x6452
  le::U16 Length;  // key blob size + 32
  le::U32 SectorSize;
  le::U32 BlockSize;
  le::U32 OwnerTag;
  le::U32 OwnerOptions;
  uint8_t Reserved[8];
  le::U16 KeyBlobSize;
};
#pragma pack(pop)
static_assert(sizeof(QvhdRecordHead) == 32 && offsetof(QvhdRecordHead, DataChecksum) == 28);
static_assert(sizeof(QvhdBlockRecord) == 96 && offsetof(QvhdBlockRecord, Flags) == 48 &&
              offsetof(QvhdBlockRecord, PackingHeaderLength) == 88);
static_assert(sizeof(QvhdPackingHeader) == 30);

inline constexpr char kQvhdBlockSignature[4] = {'Q', 'b', 'd', ':'};
inline constexpr uint16_t kQvhdPackingMagic = 0x6452;
inline constexpr uint32_t kQvhdMaxKeyBlob = 2048;

// Record flags.
inline constexpr uint32_t QVHD_RECORD_NEW = 0x01;
inline constexpr uint32_t QVHD_RECORD_FILL = 0x08;
inline constexpr uint32_t QVHD_RECORD_BITMAP = 0x10;
inline constexpr uint32_t QVHD_RECORD_COMPACTED = 0x20;
inline constexpr uint32_t QVHD_RECORD_COMPRESSED = 0x40;
inline constexpr uint32_t QVHD_RECORD_ENCIPHERED = 0x80;
inline constexpr uint32_t QVHD_RECORD_WRITTEN_MARK = 0x20000;

// Block flags (the owner's, given at Init).
inline constexpr uint32_t QVHD_BLOCK_RAW = 0x2;
inline constexpr uint32_t QVHD_BLOCK_PACKING_HEADER = 0x10000;
inline constexpr uint32_t QVHD_BLOCK_LOADED = 0x20000;
// Owner options: the block number is the cipher's initialisation vector.
inline constexpr uint32_t QVHD_OPTION_BLOCK_IV = 0x10000;
// Owner options: every packing of the record draws a fresh random nonce
// into bytes 40-47, and the cipher's IV is the block number and that nonce
// (bytes 32-47), so no two records of one block share a keystream.
inline constexpr uint32_t QVHD_OPTION_RECORD_IV = 0x20000;
inline constexpr uint32_t kQvhdRecordIvAt = 32;
inline constexpr uint32_t kQvhdRecordIvSize = 16;

// The head checksum, and with data the data checksum (else 0 there).
void CalcBlockCrc(uint8_t* record, bool withData);
// false when a stored checksum (not 0) differs, or when the data the head
// claims does not lie inside the `length` bytes given.
bool CheckBlockCrc(const uint8_t* record, uint32_t length, bool withData);
const uint32_t* GetCrcTable();
bool CheckSectorSize(uint32_t size);
bool CheckBlockSize(uint32_t size);

class QvhdBlock : public ImBase {
 public:
  QvhdBlock(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::ICompress* compressor,
            OMVL::ICrypt* cipher, uint32_t ownerTag, uint32_t ownerOptions)
      : ImBase(mm, log),
        m_compressor(compressor),
        m_cipher(cipher),
        m_ownerTag(ownerTag),
        m_ownerOptions(ownerOptions) {}
  ~QvhdBlock() override;

  // zeroAll: a new, empty block; else the buffer awaits an UnpackBlock.
  uint32_t Init(uint64_t block, uint32_t sectorSize, uint32_t blockSize, uint32_t blockFlags,
                uint64_t filePosition, bool zeroAll);
  bool IsSparsed(uint32_t first, uint32_t count) const;
  // Byte offsets and lengths are whole sectors inside the block.
  uint32_t GetData(uint32_t offset, uint32_t length, void* to, bool presentOnly) const;
  uint32_t SetData(uint32_t offset, uint32_t length, const void* from);
  uint32_t PackBlock(uint8_t* dst, uint32_t dstSize, uint32_t* packed);
  // record: `length` bytes read from the file, checksums verified; it is
  // deciphered in place.
  uint32_t UnpackBlock(uint8_t* record, uint32_t length);
  uint32_t GetAllocRange(uint32_t sector, uint32_t* count, bool* present) const;
  uint64_t GetBlockNumber() const;
  void InvalidateBlock();
  uint32_t GetBuffSize() const { return m_bufferSize; }
  bool IsChanged() const { return m_changed; }
  uint64_t GetBlockOffset() const { return m_filePosition; }
  void SetBlockOffset(uint64_t at) { m_filePosition = at; }
  uint32_t SetFlags(uint32_t flags, bool changed);

 private:
  QvhdBlockRecord* Record() const { return reinterpret_cast<QvhdBlockRecord*>(m_buffer); }
  uint8_t* Bitmap() const { return m_buffer + sizeof(QvhdBlockRecord); }
  uint8_t* Data() const { return Bitmap() + m_bitmapSize; }
  uint32_t Sectors() const { return m_blockSize / m_sectorSize; }
  uint32_t RecordFlags() const { return Record()->Flags & 0xFFFFFFu; }
  void SetRecordFlags(uint32_t flags);
  uint32_t KeyBlobSize(uint32_t* size);
  // Appends the packing header at *at when asked for; its length in *length.
  uint32_t PutPackingHeader(uint8_t* dst, uint32_t* at, uint32_t* length);
  // Puts the payload (compressed when that saves more than a sector) at
  // dst + at; its length in *n.
  uint32_t PutPayload(uint8_t* dst, uint32_t at, uint32_t* n);
  uint32_t ReadPayload(const uint8_t* from, uint32_t available);

  OMVL::ICompress* m_compressor;
  OMVL::ICrypt* m_cipher;
  uint32_t m_ownerTag;
  uint32_t m_ownerOptions;
  uint32_t m_blockFlags = 0;
  uint32_t m_sectorSize = 0;
  uint32_t m_blockSize = 0;
  uint32_t m_bitmapSize = 0;
  uint32_t m_bufferSize = 0;
  uint32_t m_usedLength = 0;
  uint8_t* m_buffer = nullptr;
  uint64_t m_filePosition = 0;
  bool m_changed = false;
};

}  // namespace VIM
