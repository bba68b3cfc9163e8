// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/qvhd/imextentqvhd.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {
namespace {
// Stores a range of disk sectors as block records in a data file, with the extent's own record and
// the index in the image's main file. Read and Write cut a request into blocks and get each from
// GetBlock, which keeps the most recently used ones in memory; SaveBlock packs a changed block on
// eviction or Flush and appends it through StoreAtEnd or rewrites it in place. One successful
// Create or Open must come first, and Close ends the object's life. m_append, the end of the data
// file, and *m_end, the end of the main file, are the two places where new data goes.
#define VIM_SOURCE "qvhd/imextentqvhd"
constexpr uint64_t kNoExtent = ~uint64_t{0};
constexpr uint32_t kExtentHead = sizeof(QvhdRecordHead);
constexpr uint32_t kInfoSize = sizeof(QVHD_ExtentInfo);
constexpr uint32_t kCreateCache = 8;
constexpr uint32_t kOpenCache = 24;
// A descriptor never needs more: its fixed part and the largest key blob.
constexpr uint32_t kMaxDescriptorRecord = 8192;

// The result is 32 bits wide, so callers keep n at or below 0xFFFFF000, the largest multiple of
// 4096 that fits. For example, 10032 becomes 12288.
uint32_t ExtentRoundUp4K(uint64_t n) { return static_cast<uint32_t>((n + 4095) / 4096 * 4096); }

// Owns a zeroed buffer for the length of a scope, so early returns free it. p is null when the
// allocation failed and must be checked. SaveBlock relies on the zeros: they fill the space
// between the packed data and the 4096 boundary.
struct Bytes {
  Bytes(OMVL::CMemoryManager* m, uint64_t n) : mm(m), p(static_cast<uint8_t*>(AllocZeroed(m, n))) {}
  ~Bytes() {
    if (p) mm->Free(p);
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  OMVL::CMemoryManager* mm;
  uint8_t* p;
};

// Both separators count, so a path written with either style is split correctly; a path without
// one is returned whole.
const char* LastComponent(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  return name;
}

}  // namespace

// A constructor cannot report that the cache allocation failed, so Create and GetBlock test
// m_cached before they use it.
ImExtentQvhd::ImExtentQvhd(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk,
                           OMVL::IFileIo* io, OMVL::ICompress* compressor, OMVL::ICrypt* cipher)
    : ImExtent(log, mm, disk), m_io(io), m_compressor(compressor), m_cipher(cipher) {
  (void)SetBlocksNumber(kCreateCache);
}

ImExtentQvhd::~ImExtentQvhd() {
  // The index writes to the main file from its destructor, so the main file must still be open
  // when an extent is destroyed. Changed blocks are not saved here; Close does that through Flush
  // before it deletes the object.
  delete m_index;  // writes its changed records
  if (m_file) (void)m_file->Close();
  if (m_path) m_mm->Free(m_path);
  if (m_descriptor) m_mm->Free(m_descriptor);
  for (uint32_t i = 0; i < m_cached; ++i) delete m_cache[i];
  if (m_cache) m_mm->Free(m_cache);
  VIM_TRACE(m_log, "LostBlocks=%d LostBytes=0x%llx\n", static_cast<int>(m_lostBlocks),
            static_cast<unsigned long long>(m_lostBytes));
}

// Only grows the cache. m_cached counts blocks that were really built, so when an allocation fails
// halfway the cache remains usable with fewer blocks and the destructor deletes exactly those.
uint32_t ImExtentQvhd::SetBlocksNumber(uint32_t n) {
  if (n <= m_cached) return 0;
  auto** grown = static_cast<QvhdBlock**>(m_mm->Malloc(sizeof(QvhdBlock*) * n));
  if (!grown) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (m_cache) {
    std::memcpy(grown, m_cache, sizeof(QvhdBlock*) * m_cached);
    m_mm->Free(m_cache);
  }
  m_cache = grown;
  // Enciphered records each carry their own IV: a rewritten block never
  // reuses the keystream of its earlier record.
  const uint32_t options = m_cipher ? QVHD_OPTION_RECORD_IV : 0;
  while (m_cached < n) {
    auto* block = new (m_mm) QvhdBlock(m_mm, m_log, m_compressor, m_cipher, 0, options);
    if (!block) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
    m_cache[m_cached++] = block;
  }
  return 0;
}

// Keeps the cache in order of use, so the last entry is the one GetBlock evicts. With i = 0
// nothing moves.
void ImExtentQvhd::MoveToFront(uint32_t i) {
  QvhdBlock* b = m_cache[i];
  std::memmove(m_cache + 1, m_cache, sizeof(QvhdBlock*) * i);
  m_cache[0] = b;
}

uint32_t ImExtentQvhd::MakeIndex(uint64_t tablePosition, uint64_t totalBlocks, uint64_t* end) {
  m_index = new (m_mm) ImAllocTableIndex(m_mm, m_log);
  if (!m_index) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  return m_index->Init(m_mainFile, tablePosition, totalBlocks, m_info.ExtentIndex,
                       m_info.EntriesPerRecord, end);
}

uint32_t ImExtentQvhd::DataFilePath(const char* name) {
  const char* mainPath = m_mainFile->GetPartPath(0);
  if (!mainPath) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The folder part includes its trailing separator: main file "/a/disk" and name "x" give a
  // folder length of 3 and the path "/a/x". Without a separator the length is 0 and the name
  // stands alone.
  const size_t folder = static_cast<size_t>(LastComponent(mainPath) - mainPath);
  const size_t n = std::strlen(name);
  m_path = static_cast<char*>(m_mm->Malloc(folder + n + 1));
  if (!m_path) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  std::memcpy(m_path, mainPath, folder);
  std::memcpy(m_path + folder, name, n + 1);
  return 0;
}

// ---- Create and open ----

uint32_t ImExtentQvhd::Create(ImFile* mainFile, uint64_t* end, const QVHD_ExtentInfo* info,
                              const QVHD_DiskInfo* diskInfo) {
  // A set m_mainFile means that Create or Open was already called, even if it failed, so an object
  // cannot be set up twice.
  if (!mainFile || !info || !end || !diskInfo || m_mainFile)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (m_cached == 0) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  m_mainFile = mainFile;
  m_diskInfo = diskInfo;
  m_end = end;
  m_info = *info;
  m_sectorSize = info->SectorSize;
  m_blockSize = info->BlockSize;
  if (!CheckSectorSize(m_sectorSize) || !CheckBlockSize(m_blockSize) ||
      m_blockSize < m_sectorSize || info->Capacity == 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Rounds up for a partial last block: 1000 sectors at 128 per block make 8 blocks, the last one
  // holding 104 sectors.
  const uint64_t totalBlocks = (info->Capacity + SectorsPerBlock() - 1) / SectorsPerBlock();

  const char* mainPath = mainFile->GetPartPath(0);
  // The first call only measures the name; the second one, after the allocation, writes it.
  const uint32_t length = mainPath ? CreateExtentName(mainPath, info->ExtentIndex, nullptr) : 0;
  if (length == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_path = static_cast<char*>(m_mm->Malloc(uint64_t{length} + 1));
  if (!m_path) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  CreateExtentName(mainPath, info->ExtentIndex, m_path);
  const char* name = LastComponent(m_path);
  const auto nameLength = static_cast<uint32_t>(std::strlen(name) + 1);
  m_info.NameLength = nameLength;
  m_info.Reserved2 = 0;
  m_info.Reserved3 = 0;
  m_info.EntriesPerRecord = kQvhdEntriesPerIndexRecord;

  const uint64_t at = *end;
  // The index is made before the extent record is sized, because the record's length includes the
  // table. It keeps the pointer to the end, not its value, so index records made later land behind
  // the space reserved below.
  if (uint32_t rc = MakeIndex(at + kInfoSize + nameLength, totalBlocks, end)) return rc;
  m_info.TableSize = m_index->GetBATSize();
  if (!new_id(m_info.Identifier, true)) return VIM_FAIL(m_log, VIM_E_IO);
  std::memcpy(m_info.Head.Signature, kQvhdExtentInfoSignature, 4);
  m_info.Head.Ordinal = info->ExtentIndex + 1;
  const uint64_t data = uint64_t{kInfoSize - kExtentHead} + nameLength + m_info.TableSize;
  // Keeps the rounded record size within 32 bits; the sum is formed in 64 bits so that it cannot
  // wrap before this test.
  if (data + kExtentHead > 0xFFFFF000u) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_info.Head.DataLength = static_cast<uint32_t>(data);
  m_info.Head.RecordSize = ExtentRoundUp4K(data + kExtentHead);
  m_infoPosition = at;

  if (uint32_t rc = mainFile->SetSize(at + m_info.Head.RecordSize)) return VIM_FAIL(m_log, rc);
  if (uint32_t rc = mainFile->WriteBytes(at + kInfoSize, name, nameLength))
    return VIM_FAIL(m_log, rc);
  *end = at + m_info.Head.RecordSize;
  // The table must hold all ones before any block is looked up, as other contents would be taken
  // for positions of index records.
  if (uint32_t rc = m_index->ZeroInit()) return rc;

  ImFile* file = nullptr;
  if (uint32_t rc = CreateExtentFile(m_mm, m_log, m_io, m_path, 0, &file)) return rc;
  m_file = static_cast<ExtentFile*>(file);
  m_file->SetMaxPartSize(info->MaxPartSize);
  m_file->SetHelper(create_next_qvhd_name);
  m_file->SetDeleteOnExit(true);  // until the whole image is made
  m_append = 0;
  m_mode = 3;
  // With m_append at 0 the descriptor lands at the start of the data file, where ReadDescriptor
  // expects it. The extent record itself is still only in m_info and is written by WriteExtentInfo
  // later.
  return WriteExtentDescriptor();
}

uint32_t ImExtentQvhd::Open(ImFile* mainFile, uint64_t* position, uint32_t index, uint32_t mode,
                            const QVHD_DiskInfo* diskInfo, uint64_t* end) {
  if (!mainFile || !position || !diskInfo || !end || m_mainFile)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_mainFile = mainFile;
  m_diskInfo = diskInfo;
  m_end = end;
  const uint64_t p = *position;
  if (uint32_t rc = mainFile->ReadBytes(p, &m_info, kInfoSize)) return VIM_FAIL(m_log, rc);
  // A block smaller than a sector would make SectorsPerBlock zero, and the block count below
  // divides by it.
  if (CheckExtentInfo(m_info, index) != 0 || m_info.Capacity == 0 ||
      m_info.BlockSize < m_info.SectorSize)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  m_sectorSize = m_info.SectorSize;
  m_blockSize = m_info.BlockSize;
  m_infoPosition = p;

  // Only a plain file name in the extent's folder: a stored name is never
  // allowed to lead the image to another folder.
  const uint32_t nameLength = m_info.NameLength;
  Bytes name(m_mm, nameLength);
  if (!name.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (uint32_t rc = mainFile->ReadBytes(p + kInfoSize, name.p, nameLength))
    return VIM_FAIL(m_log, rc);
  const auto* text = reinterpret_cast<const char*>(name.p);
  // The terminator must be exactly the last stored byte. Testing this first also keeps strpbrk and
  // strcmp inside the buffer, since they look for a terminator.
  const size_t n = strnlen(text, nameLength);
  if (n == 0 || n + 1 != nameLength || std::strpbrk(text, "/\\") || std::strcmp(text, "..") == 0 ||
      std::strcmp(text, ".") == 0)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (uint32_t rc = DataFilePath(text)) return rc;
  *position = p + m_info.Head.RecordSize;

  const uint64_t totalBlocks = (m_info.Capacity + SectorsPerBlock() - 1) / SectorsPerBlock();
  // Reserved3 acts as a gap between the name and the first-level table; Create sets it to 0, which
  // puts the table directly behind the name.
  if (uint32_t rc = MakeIndex(p + kInfoSize + nameLength + m_info.Reserved3, totalBlocks, end))
    return rc;
  if (m_index->GetBATSize() > m_info.TableSize) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);

  const uint64_t maxPart = m_info.MaxPartSize;
  // A part must have room for at least two blocks, so a block size of 1 MiB needs parts of 2 MiB
  // or more. A part count of zero would wrap to 0xFFFFFFFF in the subtraction below.
  if (maxPart < 65536 || maxPart < 2 * uint64_t{m_blockSize} || m_info.PartCount == 0)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  m_mode = mode;
  ImFile* file = nullptr;
  if (uint32_t rc = OpenExtentFile(m_mm, m_log, m_io, m_path, mode, true, &file)) return rc;
  m_file = static_cast<ExtentFile*>(file);
  m_file->SetMaxPartSize(maxPart);
  m_file->SetHelper(create_next_qvhd_name);
  if (uint32_t rc = m_file->ReadPartsInfo(mainFile, index, m_info.PartsInfoPosition)) return rc;
  uint32_t more = m_info.PartCount - 1;
  if (uint32_t rc = m_file->OpenParts(create_next_qvhd_name, &more)) return rc;
  // Blocks stored after the parts list was last written lie past the size
  // it gives for the last part.
  if (uint32_t rc = m_file->RefreshLastPartSize()) return rc;
  if (uint32_t rc = ReadDescriptor()) return rc;
  if (uint32_t rc = SetBlocksNumber(kOpenCache)) return rc;
  // New records go behind what the parts really hold, so this must follow RefreshLastPartSize; an
  // older size could place them over stored blocks.
  return m_file->GetSize(&m_append);
}

uint32_t ImExtentQvhd::ReadDescriptor() {
  QvhdRecordHead head{};
  if (uint32_t rc = m_file->ReadBytes(0, &head, kExtentHead)) return VIM_FAIL(m_log, rc);
  if (std::memcmp(head.Signature, kQvhdExtentDescriptorSignature, 4) != 0 || head.Ordinal != 1 ||
      head.RecordSize < sizeof(QVHD_ExtentDescriptor) || head.RecordSize < head.DataLength ||
      head.RecordSize > kMaxDescriptorRecord)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  // The size is already limited to 8192 bytes by the test above, so a damaged head cannot cause a
  // large allocation. The buffer is kept, because WriteExtentDescriptor copies it to the start of
  // each new part.
  m_descriptorSize = head.RecordSize;
  m_descriptor = static_cast<uint8_t*>(AllocZeroed(m_mm, m_descriptorSize));
  if (!m_descriptor) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  const uint32_t length = head.DataLength + kExtentHead;
  // DataLength leaves out the head, so passing the earlier comparison is not enough: with
  // RecordSize 4096 and DataLength 4080 the full length is 4112 and would overrun the buffer.
  if (length > m_descriptorSize) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (uint32_t rc = m_file->ReadBytes(0, m_descriptor, length)) return VIM_FAIL(m_log, rc);
  if (CheckExtentDescriptor(m_descriptor, length) != 0) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

// ---- The block cache ----

uint32_t ImExtentQvhd::ReadEntry(uint64_t block, QVHD_BlockAddress* entry) {
  if (uint32_t rc = m_index->Read(block, entry)) return VIM_FAIL(m_log, rc);
  return 0;
}

// Leaves *out null with result 0 when the block has no record and create is false, so callers must
// test both. The pointer stays good only until a later call evicts the block.
uint32_t ImExtentQvhd::GetBlock(uint64_t block, bool create, QvhdBlock** out) {
  *out = nullptr;
  if (!m_index || m_cached == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The cache is searched before the index, because a newly created block has no index entry until
  // SaveBlock stores it.
  uint32_t i = 0;
  while (i < m_cached && m_cache[i]->GetBlockNumber() != block) ++i;
  if (i == m_cached) {
    i = m_cached - 1;
    QvhdBlock* b = m_cache[i];
    // The evicted block is saved before its object is reused; if saving fails, it stays cached
    // with its changes and the request fails.
    if (b->GetBlockNumber() != kNoExtent)
      if (uint32_t rc = SaveBlock(b)) return rc;
    QVHD_BlockAddress entry{};
    if (uint32_t rc = ReadEntry(block, &entry)) return rc;
    uint32_t rc = 0;
    if (entry.Position == kNoExtent) {
      if (!create) return 0;
      // The missing offset marks a block without a record, which makes SaveBlock append it at the
      // end of the data file.
      rc = b->Init(block, m_sectorSize, m_blockSize, m_info.ExtentFlags, kNoExtent, true);
      if (rc == 0) {
        m_info.AllocatedBlocks = m_info.AllocatedBlocks + 1;
        m_infoChanged = true;
      }
    } else {
      rc = b->Init(block, m_sectorSize, m_blockSize, m_info.ExtentFlags, entry.Position, false);
      if (rc == 0) rc = LoadBlock(b, entry);
    }
    if (rc) {
      // A block whose load failed must not be found by its number on the next search, or its
      // partial contents would be used as data.
      b->InvalidateBlock();
      return rc;
    }
  }
  MoveToFront(i);
  *out = m_cache[0];
  return 0;
}

uint32_t ImExtentQvhd::LoadBlock(QvhdBlock* block, const QVHD_BlockAddress& entry) {
  const uint64_t b = block->GetBlockNumber();
  // Unpacked extents read the full buffer size. Otherwise the index gives the size, and all ones
  // there means that it has to be taken from the record's head first.
  uint32_t size =
      (m_info.ExtentFlags & QVHD_EXTENT_UNPACKED) ? block->GetBuffSize() : uint32_t{entry.UsedSize};
  uint32_t rc = 0;
  // The ordinal is compared in 64 bits, so a block number too large for the 32-bit field cannot
  // match by truncation. The last condition keeps head and data within the bytes given by read.
  auto check = [&](const QvhdRecordHead& h, uint32_t read) -> bool {
    const bool ok = std::memcmp(h.Signature, kQvhdBlockSignature, 4) == 0 &&
                    uint64_t{h.Ordinal} == b + 1 && h.RecordSize >= sizeof(QvhdBlockRecord) &&
                    h.RecordSize >= h.DataLength && uint64_t{h.DataLength} + kExtentHead <= read;
    if (!ok)
      VIM_TRACE(m_log, "Bad block: Sign=0x%x Index=0x%x BlockSize=0x%x UsedSize=0x%x",
                le::get<uint32_t>(h.Signature), static_cast<uint32_t>(h.Ordinal),
                static_cast<uint32_t>(h.RecordSize), static_cast<uint32_t>(h.DataLength));
    return ok;
  };
  if (size == 0xFFFFFFFFu) {
    QvhdRecordHead h{};
    rc = m_file->ReadBytes(entry.Position, &h, kExtentHead);
    // The stored size is bounded by the block's own buffer before anything
    // is allocated for it.
    if (rc == 0 && (!check(h, h.RecordSize) || h.RecordSize > block->GetBuffSize()))
      rc = VIM_E_INVALID_IMAGE;
    size = rc == 0 ? uint32_t{h.RecordSize} : 0;
  } else if (size < sizeof(QvhdBlockRecord) || size > block->GetBuffSize()) {
    rc = VIM_E_INVALID_IMAGE;
  }
  Bytes record(m_mm, rc == 0 ? size : 1);
  if (rc == 0 && !record.p) rc = VIM_E_NO_MEMORY;
  if (rc == 0) rc = m_file->ReadBytes(entry.Position, record.p, size);
  // When the size came from the index this is the first look at the head; when it came from the
  // head, the record was read again and is checked again. Unpacking starts only after the
  // checksums agree.
  if (rc == 0 && !check(*reinterpret_cast<const QvhdRecordHead*>(record.p), size))
    rc = VIM_E_INVALID_IMAGE;
  if (rc == 0 && !CheckBlockCrc(record.p, size, true)) rc = VIM_E_INVALID_IMAGE;
  if (rc == 0) rc = block->UnpackBlock(record.p, size);
  if (rc) {
    VIM_TRACE(m_log, "LoadBlock ERROR bl 0x%llx off=0x%llx size=0x%x",
              static_cast<unsigned long long>(b), static_cast<unsigned long long>(entry.Position),
              static_cast<uint32_t>(entry.UsedSize));
    return VIM_FAIL(m_log, rc);
  }
  return 0;
}

uint32_t ImExtentQvhd::SaveBlock(QvhdBlock* block) {
  if (!block->IsChanged()) return 0;
  const uint32_t bufferSize = block->GetBuffSize();
  Bytes buffer(m_mm, bufferSize);
  if (!buffer.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  uint32_t packed = 0;
  if (uint32_t rc = block->PackBlock(buffer.p, bufferSize, &packed)) return VIM_FAIL(m_log, rc);
  auto* head = reinterpret_cast<QvhdRecordHead*>(buffer.p);
  const uint64_t b = block->GetBlockNumber();
  uint64_t at = block->GetBlockOffset();
  // A DataLength of 10000 plus the 32-byte head rounds up to 12288.
  const uint32_t used = ExtentRoundUp4K(uint64_t{head->DataLength} + kExtentHead);
  // Without compact storage each record takes the whole buffer size, so a block that packs larger
  // later can still be rewritten in place.
  uint32_t slot = Compact() && packed < bufferSize ? used : bufferSize;
  head->RecordSize = slot;
  if (Compact() && at != kNoExtent) {
    QVHD_BlockAddress entry{};
    if (uint32_t rc = ReadEntry(b, &entry)) return rc;
    // The record has outgrown its place: if it needs 12288 bytes and the old one used 8192, it
    // moves to the end and 8192 bytes count as lost. The old record is not overwritten, so an
    // index entry on disk that still names it stays usable.
    if (entry.UsedSize < used) {
      at = kNoExtent;
      ++m_lostBlocks;
      m_lostBytes += entry.UsedSize;
    } else {
      head->RecordSize = entry.UsedSize;
    }
  }
  // Must follow the last change to the record, including the RecordSize set above.
  CalcBlockCrc(buffer.p, true);
  if (at == kNoExtent) {
    // The record is written before the index entry is changed, so a failed write leaves the entry
    // as it was.
    if (uint32_t rc = StoreAtEnd(buffer.p, slot, used, &at)) return rc;
    QVHD_BlockAddress entry{};
    std::memset(&entry, 0xFF, sizeof entry);
    entry.Position = at;
    entry.UsedSize = used;
    if (uint32_t rc = m_index->Write(b, &entry)) return VIM_FAIL(m_log, rc);
    block->SetBlockOffset(at);
  } else {
    if (uint32_t rc = m_file->WriteBytes(at, buffer.p, slot)) return VIM_FAIL(m_log, rc);
    QVHD_BlockAddress entry{};
    if (uint32_t rc = ReadEntry(b, &entry)) return rc;
    // A rewrite in place may change the used size, and LoadBlock reads as many bytes as the entry
    // says, so the entry has to follow.
    if (entry.UsedSize != used) {
      entry.UsedSize = used;
      if (uint32_t rc = m_index->Write(b, &entry)) return VIM_FAIL(m_log, rc);
      m_infoChanged = true;
    }
  }
  return block->SetFlags(0, false);
}

uint32_t ImExtentQvhd::StoreAtEnd(const uint8_t* record, uint32_t slot, uint32_t used,
                                  uint64_t* at) {
  const uint32_t parts = m_file->GetNumberOfParts();
  // Reserves the whole slot without data first. This shows whether the record would start a new
  // part, before its position is fixed.
  if (uint32_t rc = m_file->WriteBytes(m_append, nullptr, slot)) return VIM_FAIL(m_log, rc);
  if (m_file->GetNumberOfParts() != parts) {
    // The reservation opened a new part: it begins with the descriptor's
    // copy, and the parts list and the extent record name the part before
    // any block there can be named by the index.
    if (uint32_t rc = WriteExtentDescriptor()) return rc;
    if (uint32_t rc = m_file->WriteBytes(m_append, nullptr, slot)) return VIM_FAIL(m_log, rc);
    if (uint32_t rc = WritePartsInfo()) return rc;
    if (uint32_t rc = WriteExtentInfo()) return rc;
  }
  // Only the used bytes are written, while m_append moves on by the whole slot; the rest of the
  // slot stays reserved for this block.
  if (uint32_t rc = m_file->WriteBytes(m_append, record, used)) return VIM_FAIL(m_log, rc);
  *at = m_append;
  m_append += slot;
  m_info.UsedEnd = m_append;
  m_infoChanged = true;
  return 0;
}

// ---- The extent's records ----

uint32_t ImExtentQvhd::BuildDescriptor() {
  uint32_t blob = 0;
  // The first call, without a buffer, asks for the key blob's size; the second must deliver
  // exactly that many bytes. The limit keeps the descriptor within what ReadDescriptor accepts.
  if (m_cipher && (m_cipher->GetBlobKey(nullptr, 0, &blob) != 0 || blob > kQvhdMaxKeyBlob))
    return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
  m_descriptorSize = ExtentRoundUp4K(uint64_t{sizeof(QVHD_ExtentDescriptor)} + blob);
  m_descriptor = static_cast<uint8_t*>(AllocZeroed(m_mm, m_descriptorSize));
  if (!m_descriptor) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  auto* d = reinterpret_cast<QVHD_ExtentDescriptor*>(m_descriptor);
  if (m_cipher && blob > 0) {
    uint32_t got = 0;
    if (m_cipher->GetBlobKey(m_descriptor + sizeof *d, blob, &got) != 0 || got != blob)
      return VIM_FAIL(m_log, VIM_E_WRONG_KEY);
  }
  std::memcpy(d->Head.Signature, kQvhdExtentDescriptorSignature, 4);
  d->Head.RecordSize = m_descriptorSize;
  d->Head.Ordinal = m_file->GetNumberOfParts();
  d->Head.DataLength = static_cast<uint32_t>(sizeof *d - kExtentHead + blob);
  std::memcpy(d->Identifier, m_info.Identifier, sizeof d->Identifier);
  d->Capacity = m_info.Capacity;
  d->ExtentIndex = m_info.ExtentIndex;
  d->SectorSize = m_sectorSize;
  d->BlockSize = m_blockSize;
  d->ExtentFlags = m_info.ExtentFlags;
  d->CompressionType = m_diskInfo->CompressType;
  d->CompressionLevel = m_diskInfo->CompressLevel;
  d->CipherType = m_diskInfo->CryptType;
  d->KeyBlobSize = blob;
  return 0;
}

uint32_t ImExtentQvhd::WriteExtentDescriptor() {
  // Built once and then reused, so later parts get the same contents; after Open it is the
  // descriptor read from the file.
  if (!m_descriptor)
    if (uint32_t rc = BuildDescriptor()) return rc;
  CalcBlockCrc(m_descriptor, true);
  if (uint32_t rc = m_file->WriteBytes(m_append, m_descriptor, m_descriptorSize))
    return VIM_FAIL(m_log, rc);
  m_append += m_descriptorSize;
  m_info.UsedEnd = m_append;
  // A new part changes the count and so sets m_infoChanged. StoreAtEnd depends on this, since
  // WritePartsInfo and WriteExtentInfo do nothing while it is clear.
  if (m_file->GetNumberOfParts() != m_info.PartCount) {
    m_info.PartCount = m_file->GetNumberOfParts();
    m_infoChanged = true;
  }
  return 0;
}

uint32_t ImExtentQvhd::WritePartsInfo() {
  if (!m_infoChanged) return 0;
  if (!m_file || !m_mainFile) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Each call appends a new parts list at the end of the main file instead of overwriting the last
  // one. The extent record on disk names the older list until WriteExtentInfo runs, so that call
  // has to follow.
  m_info.PartsInfoPosition = *m_end;
  return m_file->WritePartsInfo(m_mainFile, m_info.ExtentIndex, m_end);
}

uint32_t ImExtentQvhd::WriteExtentInfo() {
  // Does not clear m_infoChanged: Flush does so once the parts list, the data file and this record
  // have all been written, so a failure leaves them due for the next flush.
  if (!m_infoChanged) return 0;
  CalcBlockCrc(reinterpret_cast<uint8_t*>(&m_info), false);
  if (uint32_t rc = m_mainFile->WriteBytes(m_infoPosition, &m_info, kInfoSize))
    return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t ImExtentQvhd::Flush(bool full) {
  if (!(m_mode & OMVL::FILEIO_WRITE) || !m_file) return 0;
  uint32_t rc = 0;
  // Without full, only the blocks are stored; the extent record and the index stay changed in
  // memory.
  for (uint32_t i = 0; i < m_cached && rc == 0; ++i) rc = SaveBlock(m_cache[i]);
  if (rc || !full) return rc;
  // Blocks, then the parts list and the extent record that bound them, and
  // only then the index entries that name them.
  rc = WritePartsInfo();
  if (rc == 0) rc = m_file->Flush();
  const uint32_t info = WriteExtentInfo();
  if (rc == 0) rc = info;
  if (rc == 0) m_infoChanged = false;
  if (rc == 0 && m_index) rc = m_index->Flush(ImAllocTableIndex::kNoSlot, true);
  return rc;
}

// The object deletes itself even when the flush fails, so the caller must not use it afterwards,
// whatever the result.
uint32_t ImExtentQvhd::Close(bool closeFile) {
  const uint32_t rc = Flush(true);
  if (closeFile && m_file) {
    (void)m_file->Close();
    m_file = nullptr;
  }
  delete this;
  return rc;
}

// ---- Sector I/O ----

uint32_t ImExtentQvhd::Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* status) {
  if (!m_mainFile || !buffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Bit 0 stands while no block of the range was found here and is cleared by the first one that
  // is.
  if (status) *status = 1;
  VimDisk* parent = m_disk ? m_disk->GetParent() : nullptr;
  bool parentRead = false;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t spb = SectorsPerBlock();
  for (uint32_t i = 0; i < count;) {
    const uint64_t b = (sector + i) / spb;
    const auto in = static_cast<uint32_t>((sector + i) % spb);
    // The piece ends at the block's end or the request's: with 128 sectors per block, 20 sectors
    // from sector 120 become 8 in block 0 and 12 in block 1.
    const uint32_t piece = std::min(spb - in, count - i);
    uint8_t* to = out + uint64_t{i} * m_sectorSize;
    QvhdBlock* block = nullptr;
    if (uint32_t rc = GetBlock(b, false, &block)) return rc;
    const bool fromParent = parent && !parentRead && (!block || block->IsSparsed(in, piece));
    if (fromParent) {
      // One parent read covers the whole rest of the request, not just this piece. Blocks found
      // from here on put their data over it, and missing ones need nothing more. It must come
      // before GetData, or it would overwrite the block's sectors.
      if (uint32_t rc = parent->Read(m_info.FirstSector + sector + i, count - i, to))
        return VIM_FAIL(m_log, rc);
      parentRead = true;
    }
    if (block) {
      if (status) *status &= ~1u;
      if (uint32_t rc = block->GetData(in * m_sectorSize, piece * m_sectorSize, to, parent))
        return rc;
    } else if (!parent) {
      std::memset(to, 0, uint64_t{piece} * m_sectorSize);
    }
    i += piece;
  }
  return 0;
}

uint32_t ImExtentQvhd::Write(uint64_t sector, uint32_t count, const void* data, uint32_t) {
  if (!m_mainFile || !data) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!(m_mode & OMVL::FILEIO_WRITE)) return VIM_FAIL(m_log, VIM_E_WRITE_REFUSED);
  const auto* from = static_cast<const uint8_t*>(data);
  const uint32_t spb = SectorsPerBlock();
  for (uint32_t i = 0; i < count;) {
    const uint64_t b = (sector + i) / spb;
    const auto in = static_cast<uint32_t>((sector + i) % spb);
    const uint32_t piece = std::min(spb - in, count - i);
    QvhdBlock* block = nullptr;
    // An existing record is loaded first, so sectors outside the piece keep their contents. The
    // data then stays in the cache until eviction or Flush, so an error in storing it may surface
    // only in a later call.
    if (uint32_t rc = GetBlock(b, true, &block)) return rc;
    if (uint32_t rc = block->SetData(in * m_sectorSize, piece * m_sectorSize,
                                     from + uint64_t{i} * m_sectorSize))
      return rc;
    i += piece;
  }
  return 0;
}

void ImExtentQvhd::TraceInfo() { VIM_TRACE(m_log, "QVHD sparse extent"); }

// ---- Allocated ranges and the block check ----

uint32_t GetBlockActualCapacity(uint64_t block, uint64_t capacity, uint32_t sectorsPerBlock) {
  // With 1000 sectors at 128 per block, blocks 0 to 6 give 128, block 7 gives 104 and block 8
  // gives 0.
  if (sectorsPerBlock == 0) return 0;
  const uint64_t blocks = (capacity + sectorsPerBlock - 1) / sectorsPerBlock;
  if (block >= blocks) return 0;
  const auto rest = static_cast<uint32_t>(capacity % sectorsPerBlock);
  return block == blocks - 1 && rest != 0 ? rest : sectorsPerBlock;
}

uint32_t ImExtentQvhd::GetBlockAllocRange(uint64_t block, uint32_t sector, uint32_t* count,
                                          bool* allocated) {
  if (!count || !allocated) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  QvhdBlock* b = nullptr;
  if (uint32_t rc = GetBlock(block, false, &b)) return VIM_FAIL(m_log, rc);
  // A present block answers from its own sector state; a missing one counts as a single free range
  // up to the block's end. The minimum keeps a sector beyond the block from wrapping the
  // subtraction.
  if (b) return b->GetAllocRange(sector, count, allocated);
  *count = SectorsPerBlock() - std::min(sector, SectorsPerBlock());
  *allocated = false;
  return 0;
}

uint32_t ImExtentQvhd::FastGetBlockAllocRange(uint64_t block, uint32_t sector, uint32_t* count,
                                              bool* allocated) {
  if (!count || !allocated) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  QVHD_BlockAddress entry{};
  // Answers from the index without loading the record, so a block that has one counts as allocated
  // throughout, even where GetBlockAllocRange would find sparse sectors.
  if (uint32_t rc = ReadEntry(block, &entry)) return rc;
  *allocated = entry.Position != kNoExtent;
  const uint32_t actual = GetBlockActualCapacity(block, m_info.Capacity, SectorsPerBlock());
  *count = sector < actual ? actual - sector : 0;
  return 0;
}

uint32_t ImExtentQvhd::CheckBlockCRC(uint64_t block, uint32_t* status) {
  if (!status) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *status = static_cast<uint32_t>(QvhdBlockState::NoRecord);
  if (!m_index || block >= m_index->GetTotalBlocks()) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  QvhdBlock* b = nullptr;
  // Loading a block through GetBlock checks its head and checksums, so a failure is reported as
  // Damaged in status while the call itself returns 0. A block already in the cache is not read
  // again.
  if (GetBlock(block, false, &b) != 0)
    *status = static_cast<uint32_t>(QvhdBlockState::Damaged);
  else if (b)
    *status = static_cast<uint32_t>(QvhdBlockState::Intact);
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
