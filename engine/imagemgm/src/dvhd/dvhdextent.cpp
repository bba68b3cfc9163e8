// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/dvhd/dvhdextent.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/dvhd/dvhdbuffers.h"

namespace VIM {

namespace {

#define VIM_SOURCE "dvhddisk"
// DataLength in a record head counts the bytes after the head, so a record's used length is
// kExtentHead plus DataLength. RecordSize also counts the padding and is where the next record
// starts.
constexpr uint32_t kExtentHead = sizeof(QvhdRecordHead);
constexpr uint32_t kRecordHeader = sizeof(QvhdBlockRecord);
constexpr uint64_t kTableHead = sizeof(DVHD_BlockTableHead);
constexpr uint32_t kEntry = ImAllocTableD::kEntrySize;

// Takes over a buffer of the memory manager.
struct Owned {
  Owned(OMVL::CMemoryManager* mm, uint8_t* p) : mm(mm), p(p) {}
  ~Owned() {
    if (p) mm->Free(p);
  }
  // A copy would hold the same pointer, and the buffer would be freed twice.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  OMVL::CMemoryManager* mm;
  uint8_t* p;
};

// The address itself carries the data length: the low 14 bits of the little-endian value at bytes
// 6 and 7, in units of 512 bytes. Bytes 08 40 read as 0x4008, the mask leaves 8, and the length is
// 4096. The largest possible result is 0x3FFF * 512 = 8388096.
uint32_t DataLengthOf(const uint8_t* address) {
  return (le::get<uint16_t>(address + 6) & 0x3FFFu) * 512u;
}

// The payload of a stored block record: after the 96-byte record header
// and its packing header, up to the end of its data. False when the
// lengths do not fit inside the record.
bool PayloadOf(const uint8_t* record, uint32_t* at, uint32_t* length) {
  const auto& r = *reinterpret_cast<const QvhdBlockRecord*>(record);
  const uint32_t data = r.Head.DataLength, header = r.PackingHeaderLength;
  // DataLength must at least cover the rest of the record header. The first test has to come
  // first, because the subtraction in the second is unsigned and would wrap on a smaller value.
  if (data < kRecordHeader - kExtentHead || header > data - (kRecordHeader - kExtentHead))
    return false;
  *at = kRecordHeader + header;
  *length = data - (kRecordHeader - kExtentHead) - header;
  return true;
}

// Entry count of a table: blocks of the disk, rounded up.
uint32_t EntryCountOf(const DVHD_DiskInfo& info, uint64_t* count) {
  const uint32_t sector = info.SectorSize, block = info.BlockSize;
  if (!CheckSectorSize(sector) || !CheckBlockSize(block) || block < sector)
    return VIM_E_INVALID_IMAGE;
  // With 512-byte sectors and 65536-byte blocks, perBlock is 128, and 1000 sectors need (1000 +
  // 127) / 128 = 8 entries. The size limit below keeps one record unit in reserve, so that Create
  // can round the table record up without passing 32 bits.
  const uint64_t perBlock = block / sector;
  *count = (uint64_t{info.TotalSectors} + perBlock - 1) / perBlock;
  // The table lies inside its record, whose size is 32 bits.
  if (*count >= (uint64_t{1} << 32) || kTableHead + *count * kEntry > UINT32_MAX - kDvhdRecordUnit)
    return VIM_E_BAD_ARGUMENT;
  return 0;
}

}  // namespace

// One m_block serves as the working block for each save and get, so it must be bound again with
// Init before it is used for another record. The sizes are not known here; Bind takes them from
// the disk info.
ImExtentDvhd::ImExtentDvhd(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk,
                           OMVL::ICompress* compressor, OMVL::ICrypt* cipher, uint32_t compressType,
                           uint32_t cryptType)
    : ImExtent(log, mm, disk),
      m_compressor(compressor),
      m_cipher(cipher),
      m_cryptType(cryptType),
      m_block(mm, log, compressor, cipher, compressType, cryptType) {}

ImExtentDvhd::~ImExtentDvhd() { delete m_table; }

// Shared by Open and Create, and succeeds at most once per object. m_file is set only after the
// table is ready, so after a failure it stays null and SaveBlock, GetBlock and Flush stop at their
// test of it. A table whose Init failed is left to the destructor.
uint32_t ImExtentDvhd::Bind(ImFile* file, uint64_t offset, const DVHD_DiskInfo& info) {
  if (m_file || !file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t count = 0;
  if (const uint32_t rc = EntryCountOf(info, &count)) return VIM_FAIL(m_log, rc);
  m_sectorSize = info.SectorSize;
  m_blockSize = info.BlockSize;
  m_totalSectors = info.TotalSectors;
  m_table = new (m_mm) ImAllocTableD(m_mm, m_log);
  if (!m_table) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_table->Init(file, offset + kTableHead, count))
    return VIM_FAIL(m_log, rc);
  m_file = file;
  m_tableOffset = offset;
  return 0;
}

// Checks the table head alone first, then lets Bind derive the entry count from the disk info, and
// only then compares the two, since the table's size is unknown before Bind. Members describing
// the head are set after the checks have passed.
uint32_t ImExtentDvhd::Open(ImFile* file, uint64_t offset, uint32_t mode,
                            const DVHD_DiskInfo& info) {
  if (!file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  DVHD_BlockTableHead head{};
  if (const uint32_t rc = file->ReadBytes(offset, &head, sizeof head)) return VIM_FAIL(m_log, rc);
  // Only the head has been read, so this checksum says nothing about the entries. ReadRecord tests
  // each entry later against the record it points to.
  if (std::memcmp(head.Head.Signature, kDvhdTableSignature, 4) != 0 || head.Head.Ordinal != 1 ||
      head.Head.RecordSize < kTableHead || head.Head.DataLength > head.Head.RecordSize ||
      !CheckBlockCrc(reinterpret_cast<const uint8_t*>(&head), sizeof head, false) ||
      head.EntrySize < kEntry)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (const uint32_t rc = Bind(file, offset, info)) return rc;
  // The table must lie inside its record, the used entries inside the
  // table, and appending must start past the record: a next data offset
  // inside it would overwrite the table.
  const uint64_t recordEnd = offset + head.Head.RecordSize;
  if (kTableHead + m_table->GetBATSize() > head.Head.RecordSize ||
      head.UsedEntries > m_table->GetTotalBlocks() || head.NextDataOffset < recordEnd)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  m_head = head;
  m_mode = mode;
  // This is the working append position, moved by each save. The copy in m_head is brought up to
  // date only in WriteFixedFields, whereas m_head.UsedEntries is advanced directly by SaveBlock.
  m_nextDataOffset = head.NextDataOffset;
  // SaveBlock and ReadRecord ask m_block for its buffer size before binding it to a block of their
  // own, so the sizes have to be set already here.
  return m_block.Init(0, m_sectorSize, m_blockSize, QVHD_BLOCK_PACKING_HEADER, m_nextDataOffset,
                      false);
}

// Lays out an empty store at offset: the head, the zeroed entries, then zero padding up to a whole
// record unit. The file ends where the table's record ends, and the first saved block goes exactly
// there.
uint32_t ImExtentDvhd::Create(ImFile* file, uint64_t offset, const DVHD_DiskInfo& info) {
  if (const uint32_t rc = Bind(file, offset, info)) return rc;
  const uint64_t entries = m_table->GetTotalBlocks();
  const uint64_t recordSize = RoundUpToRecordUnit(kTableHead + m_table->GetBATSize());
  DVHD_BlockTableHead& h = m_head;
  h = {};
  std::memcpy(h.Head.Signature, kDvhdTableSignature, 4);
  h.Head.RecordSize = static_cast<uint32_t>(recordSize);
  h.Head.Ordinal = 1;
  h.Head.DataLength = static_cast<uint32_t>(kTableHead - kExtentHead + m_table->GetBATSize());
  h.NextDataOffset = offset + recordSize;
  h.EntrySize = kEntry;
  h.EntryCount = static_cast<uint32_t>(entries);
  h.UsedEntries = 0;
  // The checksum covers the fields set above, so it has to be computed after the last of them and
  // before the head is written.
  CalcBlockCrc(reinterpret_cast<uint8_t*>(&h), false);
  if (const uint32_t rc = file->SetSize(offset + recordSize)) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = file->WriteBytes(offset, &h, sizeof h)) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_table->ZeroInit()) return VIM_FAIL(m_log, rc);
  MmBuffer zeros(m_mm, kDvhdRecordUnit);
  if (!zeros.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  // Clears the gap between the last entry and the end of the record. If the entries end exactly on
  // the record's end, the loop does not run.
  for (uint64_t at = offset + kTableHead + m_table->GetBATSize(); at < offset + recordSize;) {
    const auto n =
        static_cast<uint32_t>(std::min<uint64_t>(kDvhdRecordUnit, offset + recordSize - at));
    if (const uint32_t rc = file->WriteBytes(at, zeros.p, n)) return VIM_FAIL(m_log, rc);
    at += n;
  }
  m_mode = 3;
  m_nextDataOffset = h.NextDataOffset;
  return m_block.Init(0, m_sectorSize, m_blockSize, QVHD_BLOCK_PACKING_HEADER, m_nextDataOffset,
                      false);
}

// The append position must be copied in before the checksum is computed. Flush calls this only
// after records and entries are on disk, because the count written here makes the entries valid
// for the next Open.
uint32_t ImExtentDvhd::WriteFixedFields() {
  m_head.NextDataOffset = m_nextDataOffset;
  CalcBlockCrc(reinterpret_cast<uint8_t*>(&m_head), false);
  if (const uint32_t rc = m_file->WriteBytes(m_tableOffset, &m_head, sizeof m_head))
    return VIM_FAIL(m_log, rc);
  return 0;
}

// Records first, then the entries that name them, then the count that
// covers the entries, each made durable before the next is written.
uint32_t ImExtentDvhd::Flush(bool final) {
  // A flush that is not final does nothing and still returns success. Until a final one completes,
  // the head on disk keeps its old values: with 5 entries on disk and 3 more saved, an
  // interruption before the head is written leaves an image that opens with 5, and its next save
  // takes index 5 again.
  if (!final || !m_changed || !Writable() || !m_file || !m_table) return 0;
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_table->Flush()) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = WriteFixedFields()) return rc;
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  // Cleared only after the last step, so a flush that failed part way is done again in full by the
  // next final one.
  m_changed = false;
  return 0;
}

// Flushes as final whatever the argument says, then deletes the object, even if the flush failed.
// The extent must therefore have been made with new, and the caller must not touch it afterwards.
// The result is taken first because members are gone after the delete.
uint32_t ImExtentDvhd::Close(bool) {
  // The main file belongs to the disk: the extent has none of its own.
  const uint32_t rc = Flush(true);
  delete this;
  return rc;
}

uint32_t ImExtentDvhd::Read(uint64_t, uint32_t count, void* buffer, uint32_t* flags) {
  if (!buffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The product is formed in 64 bits: 8388608 sectors of 512 bytes are 4 GiB, which would become 0
  // in 32 bits.
  std::memset(buffer, 0, uint64_t{count} * m_sectorSize);
  if (flags) *flags = 1;
  return 0;
}

uint32_t ImExtentDvhd::Write(uint64_t, uint32_t, const void*, uint32_t) {
  return VIM_FAIL(m_log, VIM_E_WRITE_REFUSED);
}

uint32_t ImExtentDvhd::GetBlockAllocRange(uint64_t, uint32_t offset, uint32_t* sectors,
                                          bool* allocated) {
  const uint32_t perBlock = GetBlockSize();
  // Reports the rest of the block as one unallocated run: at offset 100 of 128, 28 sectors remain.
  // An offset at or past the end gives 0 instead of wrapping.
  if (sectors) *sectors = offset < perBlock ? perBlock - offset : 0;
  if (allocated) *allocated = false;
  return 0;
}

void ImExtentDvhd::TraceInfo() { VIM_TRACE(m_log, "DVHD dedup extent"); }

// Builds a record from plain data by way of m_block, which does the packing. The caller must pass
// a zeroed record buffer of GetBuffSize bytes, because it also serves as the source of the zeros
// after the data: for 4096 bytes in a 65536-byte block, 61440 zeros are taken from it.
uint32_t ImExtentDvhd::MakeRecordFromData(const DedupBlockAddress& in, const uint8_t* data,
                                          uint32_t dataLength, uint32_t index, uint8_t* record,
                                          uint32_t* recordSize) {
  const uint32_t size = m_block.GetBuffSize();
  if (const uint32_t rc = m_block.Init(index, m_sectorSize, m_blockSize, QVHD_BLOCK_PACKING_HEADER,
                                       m_nextDataOffset, true))
    return rc;
  // The whole block is present: what the address says, zeros after it
  // (the record buffer is still all zero and larger than a block).
  if (dataLength > 0) m_block.SetData(0, dataLength, data);
  if (dataLength < m_blockSize) m_block.SetData(dataLength, m_blockSize - dataLength, record);
  uint32_t packed = 0;
  if (const uint32_t rc = m_block.PackBlock(record, size, &packed)) return VIM_FAIL(m_log, rc);
  *recordSize = packed == size ? size : static_cast<uint32_t>(RoundUpToRecordUnit(packed));
  // The packed length is rounded up to a record unit, except when it fills the buffer, where
  // rounding could reach past its end. The bytes between the two lengths are zeroed, so the
  // padding in the file is zero.
  std::memset(record + packed, 0, *recordSize - packed);
  reinterpret_cast<QvhdRecordHead*>(record)->RecordSize = *recordSize;
  std::memcpy(record + kDvhdAddressOffset, in.Address, sizeof in.Address);
  // Size and address were put in after packing, so the checksum must be computed after them.
  // ReadRecord refuses a record whose checksum or address does not match.
  CalcBlockCrc(record, true);
  return 0;
}

// Takes over a record that is already packed, as GetBlock hands it out in stored form, and keeps
// its payload packed. Only its place in this image changes: size, ordinal and block number are set
// anew, and the payload is enciphered if this image has a cipher.
uint32_t ImExtentDvhd::MakeRecordFromStored(const DedupBlockAddress& in, const uint8_t* stored,
                                            uint32_t length, uint32_t index, uint8_t* record,
                                            uint32_t* recordSize) {
  const uint32_t size = m_block.GetBuffSize();
  if (length < kRecordHeader || !CheckBlockCrc(stored, length, true) ||
      std::memcmp(stored, kQvhdBlockSignature, 4) != 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const auto& head = *reinterpret_cast<const QvhdRecordHead*>(stored);
  const uint64_t whole = uint64_t{kExtentHead} + head.DataLength;
  uint32_t at = 0, payload = 0;
  // The used length must fit both the caller's data and the record buffer before anything is
  // copied. PayloadOf also ensures that the block record header lies inside it.
  if (whole > length || whole > size || !PayloadOf(stored, &at, &payload))
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  std::memcpy(record, stored, whole);
  if (std::memcmp(record + kDvhdAddressOffset, in.Address, sizeof in.Address) != 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  auto& r = *reinterpret_cast<QvhdBlockRecord*>(record);
  // An enciphered payload cannot be taken over: the block number changes below, and where it is
  // the IV the payload could no longer be deciphered. A record fetched with DVHD_KEEP_ENCIPHERED
  // is therefore refused here.
  if (r.Flags & QVHD_RECORD_ENCIPHERED) return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
  *recordSize = static_cast<uint32_t>(RoundUpToRecordUnit(whole));
  r.Head.RecordSize = *recordSize;
  r.Head.Ordinal = index + 1;
  // Its block number is its table index, as for plain data: the number is
  // the cipher's IV, and an index is given out once per image.
  r.BlockNumber = index;
  if (m_cipher) {
    // The IV is read out of the record header at offset 32, so the block number must be in place
    // before this call. Only the payload is enciphered; the packing header stays readable, which
    // UnpackDvhdBlock needs to reach the key blob.
    if ((m_cryptType & QVHD_OPTION_BLOCK_IV) && m_cipher->SetIV(record + 32, 8) != 0)
      return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
    uint32_t done = 0;
    if (m_cipher->Encrypt(record + at, payload, &done) != 0)
      return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
    r.Flags = r.Flags | QVHD_RECORD_ENCIPHERED;
  }
  // Computed last, over the enciphered payload and the new flag, so a reader can test the record
  // without having the key.
  CalcBlockCrc(record, true);
  return 0;
}

// Builds the whole record in memory, appends it at the end of the data and then writes its table
// entry. Nothing in the object's own count or append position moves until both writes have
// succeeded.
uint32_t ImExtentDvhd::SaveBlock(const DedupBlockAddress& in, DedupBlockAddress* out) {
  if (!m_table || !m_file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!Writable()) return VIM_FAIL(m_log, VIM_E_WRITE_REFUSED);
  // A block whose address is stored already is not stored again: the
  // caller gets the stored one's place.
  uint64_t existing = 0;
  DVHD_TableEntry found{};
  if (const uint32_t rc = FindAddress(in.Address, &existing, &found)) return rc;
  if (existing != kNotFound) {
    if (out) FillAddress(found, existing, out);
    return 0;
  }
  // The table cannot grow: its entry count was fixed from the disk size in Bind. Entries are
  // handed out in order, so the used count is also the next free index.
  if (m_head.UsedEntries >= m_table->GetTotalBlocks()) return VIM_FAIL(m_log, VIM_E_IO);
  const uint32_t index = m_head.UsedEntries;
  // No more of the caller's buffer is used than was lent.
  uint32_t lent = 0;
  const auto* from = static_cast<const uint8_t*>(DvhdLentBuffer(in.Buffer, &lent));
  const uint32_t length = in.BufferLength;
  if (!from || length > lent) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  MmBuffer record(m_mm, m_block.GetBuffSize());
  if (!record.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  uint32_t recordSize = 0;
  uint32_t rc = 0;
  if (in.Flags & DVHD_STORED_RECORD) {
    rc = MakeRecordFromStored(in, from, length, index, record.p, &recordSize);
  } else {
    const uint32_t dataLength = DataLengthOf(in.Address);
    // For plain data the address decides how much is used. A longer buffer is accepted and its
    // surplus ignored; a shorter one is refused.
    if (dataLength > m_blockSize || dataLength > length) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    rc = MakeRecordFromData(in, from, dataLength, index, record.p, &recordSize);
  }
  if (rc != 0) return rc;
  const uint64_t at = m_nextDataOffset;
  if ((rc = m_file->SetSize(at + recordSize)) != 0 ||
      (rc = m_file->WriteBytes(at, record.p, recordSize)) != 0)
    return VIM_FAIL(m_log, rc);
  DVHD_TableEntry entry{};
  std::memcpy(entry.Address, in.Address, sizeof entry.Address);
  entry.FileOffset = at;
  entry.RecordSize = recordSize;
  if ((rc = m_table->Write(index, &entry)) != 0) return VIM_FAIL(m_log, rc);
  if (out) FillAddress(entry, index, out);
  // These are advanced last. After a failed write above they still hold the old values, and the
  // next save reuses the same file position and index.
  m_nextDataOffset = at + recordSize;
  m_changed = true;
  m_head.UsedEntries = index + 1;
  return 0;
}

// A linear scan over the used entries, so each save of a new block reads all of them. Not finding
// the address is no error: the result is 0 with index kNotFound, and entry then holds nothing of
// use.
uint32_t ImExtentDvhd::FindAddress(const uint8_t* address, uint64_t* index,
                                   DVHD_TableEntry* entry) {
  *index = kNotFound;
  for (uint64_t i = 0; i < m_head.UsedEntries; ++i) {
    if (const uint32_t rc = m_table->Read(i, entry)) return VIM_FAIL(m_log, rc);
    if (std::memcmp(entry->Address, address, sizeof entry->Address) == 0) {
      *index = i;
      return 0;
    }
  }
  return 0;
}

void ImExtentDvhd::FillAddress(const DVHD_TableEntry& entry, uint64_t index,
                               DedupBlockAddress* place) {
  *place = {};
  std::memcpy(place->Address, entry.Address, sizeof place->Address);
  // Places handed to callers count from 1, so entry 0 is given out as 1, and 0 is left to mean
  // that no index is given, as FindEntry reads it. The number equals the ordinal in the record's
  // head.
  place->Index = index + 1;
  place->FileOffset = entry.FileOffset;
  place->RecordSize = entry.RecordSize;
}

uint32_t ImExtentDvhd::FindEntry(const DedupBlockAddress& in, uint64_t* index,
                                 DVHD_TableEntry* entry) {
  const uint64_t used = m_head.UsedEntries;
  if (in.Index != 0) {
    // Only entries in use: one past them was never written.
    if (in.Index > used) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    *index = in.Index - 1;
    return m_table->Read(*index, entry);
  }
  // Without an index, the first entry that matches by file offset or by address wins. An offset of
  // 0 matches no saved record, since the table's record lies before them, so the address then
  // decides. Unlike in FindAddress, finding nothing is an error.
  for (uint64_t i = 0; i < used; ++i) {
    if (const uint32_t rc = m_table->Read(i, entry)) return rc;
    if (uint64_t{entry->FileOffset} == in.FileOffset ||
        std::memcmp(entry->Address, in.Address, sizeof in.Address) == 0) {
      *index = i;
      return 0;
    }
  }
  return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
}

// Reads the head first to learn the size, and allocates only once that size has been checked
// against the block buffer and the end of the data. On success the caller owns the buffer and must
// give it back to the memory manager, as GetBlock does through Owned.
uint32_t ImExtentDvhd::ReadRecord(uint64_t index, const DVHD_TableEntry& entry, uint8_t** record) {
  *record = nullptr;
  QvhdRecordHead head{};
  const uint64_t at = entry.FileOffset;
  // Records lie between the table's record and the next data offset.
  if (at < m_tableOffset + m_head.Head.RecordSize || at >= m_nextDataOffset)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (const uint32_t rc = m_file->ReadBytes(at, &head, sizeof head)) return VIM_FAIL(m_log, rc);
  const uint32_t size = head.RecordSize;
  // The ordinal ties the record to its entry: entry 4 must point to a record with ordinal 5.
  if (std::memcmp(head.Signature, kQvhdBlockSignature, 4) != 0 ||
      head.Ordinal != static_cast<uint32_t>(index + 1) || size < kDvhdMinRecord ||
      uint64_t{kExtentHead} + head.DataLength > size || size > m_block.GetBuffSize() ||
      at + size > m_nextDataOffset)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  auto* r = static_cast<uint8_t*>(AllocZeroed(m_mm, size));
  if (!r) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  const uint32_t whole = kExtentHead + head.DataLength;
  // Only the used part is read. The padding up to size stays zero from the allocation, and
  // GetBlock copies it along when it returns the record in stored form.
  uint32_t rc = m_file->ReadBytes(at, r, whole);
  if (rc == 0 && (!CheckBlockCrc(r, whole, true) ||
                  std::memcmp(r + kDvhdAddressOffset, entry.Address, sizeof entry.Address) != 0))
    rc = VIM_E_INVALID_IMAGE;
  if (rc != 0) {
    m_mm->Free(r);
    return VIM_FAIL(m_log, rc);
  }
  *record = r;
  return 0;
}

// Returns a block in one of two forms. By default it is unpacked to a full block; with
// DVHD_STORED_RECORD the record itself is copied, which SaveBlock accepts again if it is not
// enciphered.
uint32_t ImExtentDvhd::GetBlock(const DedupBlockAddress& in, DedupBlockAddress* out) {
  if (!m_table || !m_file || !out) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The data goes to the out record's buffer, else to the in record's.
  const bool outBuffer = out->Buffer != 0;
  uint32_t lent = 0;
  auto* dst = static_cast<uint8_t*>(DvhdLentBuffer(outBuffer ? out->Buffer : in.Buffer, &lent));
  const uint32_t room = std::min<uint32_t>(outBuffer ? out->BufferLength : in.BufferLength, lent);
  if (!dst) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t index = 0;
  DVHD_TableEntry entry{};
  if (const uint32_t rc = FindEntry(in, &index, &entry)) return rc;
  uint8_t* record = nullptr;
  if (const uint32_t rc = ReadRecord(index, entry, &record)) return rc;
  const Owned owned(m_mm, record);
  const uint32_t whole = kExtentHead + reinterpret_cast<const QvhdRecordHead*>(record)->DataLength;
  auto& r = *reinterpret_cast<QvhdBlockRecord*>(record);
  uint32_t flags = 0, length = 0;
  if (!(in.Flags & DVHD_STORED_RECORD)) {
    // The caller's buffer must hold the whole block.
    if (room < m_blockSize) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    uint32_t rc = m_block.Init(index, m_sectorSize, m_blockSize, QVHD_BLOCK_PACKING_HEADER,
                               entry.FileOffset, false);
    if (rc == 0) rc = m_block.UnpackBlock(record, whole);
    if (rc == 0) rc = m_block.GetData(0, m_blockSize, dst, false);
    if (rc != 0) {
      // m_block outlives this call, so after a failure its contents are dropped and not kept as if
      // they were a valid block.
      m_block.InvalidateBlock();
      return VIM_FAIL(m_log, rc);
    }
    // The length is a full block even if less was saved: 4096 bytes saved into a 65536-byte block
    // come back as 65536, with zeros after the data.
    length = m_blockSize;
  } else {
    if ((r.Flags & QVHD_RECORD_ENCIPHERED) && !(in.Flags & DVHD_KEEP_ENCIPHERED)) {
      uint32_t at = 0, payload = 0, done = 0;
      if (!m_cipher) return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
      if (!PayloadOf(record, &at, &payload)) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
      if ((m_cryptType & QVHD_OPTION_BLOCK_IV) && m_cipher->SetIV(record + 32, 8) != 0)
        return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
      if (m_cipher->Decrypt(record + at, payload, &done) != 0)
        return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
      r.Flags = r.Flags & ~QVHD_RECORD_ENCIPHERED;
      // Both the payload and the flag have changed, so the old checksum no longer fits.
      // MakeRecordFromStored would refuse the copy without a new one.
      CalcBlockCrc(record, true);
    }
    const uint32_t size = r.Head.RecordSize;
    if (room < size) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    std::memcpy(dst, record, size);
    flags = DVHD_STORED_RECORD;
    length = size;
  }
  // The fields are set one by one because FillAddress would clear the whole place, including the
  // caller's buffer reference.
  out->Flags = flags;
  out->BufferLength = length;
  std::memcpy(out->Address, entry.Address, sizeof out->Address);
  out->Index = index + 1;
  out->FileOffset = entry.FileOffset;
  out->RecordSize = entry.RecordSize;
  return 0;
}

uint32_t ImExtentDvhd::EnumBlocks(uint64_t first, DedupBlockAddress* places, uint32_t count,
                                  uint32_t* filled) {
  if (filled) *filled = 0;
  if (!m_table || (!places && count != 0)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t index = first + k;
    // The first test catches a 64-bit wrap of first + k. Running past the last entry returns
    // VIM_E_IO without logging, and filled still counts the places already set: with 10 entries in
    // use, first 8 and count 4, two places are filled.
    if (index < first || index >= m_head.UsedEntries) return VIM_E_IO;
    DVHD_TableEntry entry{};
    if (const uint32_t rc = m_table->Read(index, &entry)) return VIM_FAIL(m_log, rc);
    FillAddress(entry, index, &places[k]);
    if (filled) *filled = k + 1;
  }
  return 0;
}

namespace {

// The services a lone record needs, made from its packing header and
// destroyed with this.
struct RecordServices {
  ~RecordServices() {
    if (compressor) compressor->Destroy();
    if (cipher) cipher->Destroy();
  }
  OMVL::ICompress* compressor = nullptr;
  OMVL::ICrypt* cipher = nullptr;
};

}  // namespace

// Opens a single record without its image. Sector size, block size, compression type, cipher type
// and key blob all come from the record's own packing header, so each length is checked before the
// bytes it covers are read. On failure written stays 0.
uint32_t UnpackDvhdBlock(VimParam* param, const void* passPhrase, uint32_t passPhraseLength,
                         uint8_t* record, uint32_t recordLength, const uint8_t* address,
                         void* output, uint32_t outputLength, uint32_t* written) {
  if (written) *written = 0;
  if (!param || !param->memoryManager) return VIM_E_BAD_ARGUMENT;
  OMVL::CLog* log = param->log;
  if (!record || !address || !output) return VIM_FAIL(log, VIM_E_BAD_ARGUMENT);
  if (recordLength < kRecordHeader || !CheckBlockCrc(record, recordLength, true) ||
      std::memcmp(record, kQvhdBlockSignature, 4) != 0)
    return VIM_FAIL(log, VIM_E_BAD_ARGUMENT);
  const auto& r = *reinterpret_cast<const QvhdBlockRecord*>(record);
  const uint64_t whole = uint64_t{kExtentHead} + r.Head.DataLength;
  uint32_t at = 0, payload = 0;
  if (r.Head.RecordSize < kDvhdMinRecord || whole > r.Head.RecordSize || whole > recordLength ||
      std::memcmp(record + kDvhdAddressOffset, address, 32) != 0 || r.PackingHeaderLength == 0 ||
      !PayloadOf(record, &at, &payload) || r.PackingHeaderLength < sizeof(QvhdPackingHeader))
    return VIM_FAIL(log, VIM_E_BAD_ARGUMENT);
  const auto& h = *reinterpret_cast<const QvhdPackingHeader*>(record + kRecordHeader);
  const uint32_t blob = h.KeyBlobSize;
  // The key blob follows the fixed packing header, and both must fit in the stated header length;
  // the sum is 64 bits wide so a huge blob size cannot wrap. The output must hold a full block,
  // since GetData below writes one.
  if (h.Magic != kQvhdPackingMagic || sizeof h + uint64_t{blob} > r.PackingHeaderLength ||
      !CheckSectorSize(h.SectorSize) || !CheckBlockSize(h.BlockSize) ||
      h.BlockSize < h.SectorSize || outputLength < h.BlockSize)
    return VIM_FAIL(log, VIM_E_BAD_ARGUMENT);
  // Declared before block, so it is destroyed after it: block holds pointers to these services
  // until its own end.
  RecordServices services;
  const uint32_t compressType = h.OwnerTag, cryptType = h.OwnerOptions;
  if (param->compressIo && compressType != 0 &&
      param->compressIo->CreateProvider(compressType, &services.compressor) != 0)
    return VIM_FAIL(log, VIM_E_NO_COMPRESSION);
  // A record without a key blob gets no cipher, and the pass phrase is then not looked at.
  if (param->cryptIo && blob != 0) {
    if (const uint32_t rc = param->cryptIo->CreateProvider(cryptType, &services.cipher))
      return VIM_FAIL(log, rc);
    // No built-in pass phrase: the caller's, or the record stays closed.
    if (!passPhrase || passPhraseLength == 0 ||
        services.cipher->SetBlobKey(passPhrase, passPhraseLength, record + kRecordHeader + sizeof h,
                                    blob) != 0)
      return VIM_FAIL(log, VIM_E_WRONG_KEY);
  }
  QvhdBlock block(param->memoryManager, log, services.compressor, services.cipher, compressType,
                  cryptType);
  uint32_t rc = block.Init(0, h.SectorSize, h.BlockSize, 0, 0, false);
  if (rc == 0) rc = block.UnpackBlock(record, static_cast<uint32_t>(whole));
  if (rc == 0) rc = block.GetData(0, h.BlockSize, output, false);
  if (rc != 0) return VIM_FAIL(log, rc);
  if (written) *written = h.BlockSize;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
