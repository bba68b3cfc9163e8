// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxdisk.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

using namespace VHDX;

namespace {

constexpr char kVimSource[] = "vhdxdisk";
constexpr uint64_t kMaxDiskBytes = uint64_t{1} << 46;  // 64 TiB

bool ValidBlockSize(uint32_t size) {
  return size >= 0x100000 && size <= 0x10000000 && (size & (size - 1)) == 0;
}
bool ValidSectorSize(uint32_t size) { return size == 512 || size == 4096; }
bool ValidDiskSize(uint64_t size) { return size != 0 && size % 512 == 0 && size <= kMaxDiskBytes; }

uint64_t RoundUpMiB(uint64_t bytes) { return (bytes + kMiB - 1) / kMiB * kMiB; }

bool Overlaps(const VhdxRange& r, uint64_t start, uint64_t length) {
  return start < r.start + r.length && r.start < start + length;
}

// The GUID a seed gives; the seed comes from the image file's times.
_GUID GenerateRandomGuid(uint64_t seed) {
  uint8_t id[16];
  generate_id(seed, id);
  _GUID guid;
  std::memcpy(&guid, id, sizeof guid);
  return guid;
}

// Buffers from the memory manager, given back on every path.
template <class T>
struct MmBuffer {
  MmBuffer(OMVL::CMemoryManager* m, size_t bytes)
      : mm(m), p(static_cast<T*>(AllocZeroed(m, bytes))) {}
  ~MmBuffer() {
    if (p) mm->Free(p);
  }
  MmBuffer(const MmBuffer&) = delete;
  MmBuffer& operator=(const MmBuffer&) = delete;
  OMVL::CMemoryManager* mm;
  T* p;
};

}  // namespace

void GetVHDXGeometry(uint64_t sectors, FormatInfo*, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectorsPerTrack) {
  CalculateLBAGeometry(sectors, cylinders, heads, sectorsPerTrack);
}

// ---- The extent ----

uint32_t ImExtentVhdx::Open(ImFile* file, VhdxBat* bat, uint32_t blockSectors,
                            uint64_t totalSectors, uint32_t sectorSize, const VhdxRange* reserved,
                            uint32_t reservedCount) {
  if (!file || !bat || blockSectors == 0 || totalSectors == 0 || sectorSize == 0 ||
      reservedCount > 4)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (bat->GetDataBlockCount() != (totalSectors + blockSectors - 1) / blockSectors)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = file->GetSize(&m_fileSize)) return VIM_FAIL(m_log, rc);
  m_file = file;
  m_bat = bat;
  m_blockSectors = blockSectors;
  m_totalSectors = totalSectors;
  m_sectorSize = sectorSize;
  std::copy(reserved, reserved + reservedCount, m_reserved);
  m_reservedCount = reservedCount;
  return 0;
}

uint32_t ImExtentVhdx::Block(uint64_t block, uint32_t* state, uint64_t* offset) {
  uint64_t entry = 0;
  if (const uint32_t rc = m_bat->GetEntryForDataBlock(block, &entry)) return rc;
  *state = BatEntryState(entry);
  *offset = 0;
  switch (*state) {
    case PAYLOAD_BLOCK_NOT_PRESENT:
    case PAYLOAD_BLOCK_UNDEFINED:
    case PAYLOAD_BLOCK_ZERO:
    case PAYLOAD_BLOCK_UNMAPPED:
      return 0;
    case PAYLOAD_BLOCK_FULLY_PRESENT:
      break;
    case PAYLOAD_BLOCK_PARTIALLY_PRESENT:  // only in a differencing image
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    default:
      return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  }
  // A present block lies inside the file and apart from the head and the
  // regions; the last block need only hold the disk's own sectors.
  const uint64_t first = block * m_blockSectors;
  const uint64_t bytes = std::min<uint64_t>(m_blockSectors, m_totalSectors - first) * m_sectorSize;
  const uint64_t at = BatEntryOffset(entry);
  if (at > m_fileSize || m_fileSize - at < bytes) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  for (uint32_t i = 0; i < m_reservedCount; ++i)
    if (Overlaps(m_reserved[i], at, bytes)) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  *offset = at;
  return 0;
}

uint32_t ImExtentVhdx::Read(uint64_t first, uint32_t count, void* buffer, uint32_t* flags) {
  uint32_t local = 0;
  if (!flags) flags = &local;
  *flags = 1;
  if (!m_file || !buffer || first > m_totalSectors || m_totalSectors - first < count)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  auto* out = static_cast<uint8_t*>(buffer);
  return ForEachBlockPiece(first, count, m_blockSectors, [&](const BlockPiece& p) -> uint32_t {
    uint8_t* to = out + uint64_t{p.done} * m_sectorSize;
    uint32_t state = 0;
    uint64_t at = 0;
    if (const uint32_t rc = Block(p.block, &state, &at)) return rc;
    if (state != PAYLOAD_BLOCK_FULLY_PRESENT) {
      std::memset(to, 0, uint64_t{p.count} * m_sectorSize);
      return 0;
    }
    *flags &= ~1u;
    if (const uint32_t rc =
            m_file->ReadBytes(at + uint64_t{p.offset} * m_sectorSize, to, p.count * m_sectorSize))
      return VIM_FAIL(m_log, rc);
    return 0;
  });
}

uint32_t ImExtentVhdx::AllocateAndWrite(uint64_t block, uint32_t skip, uint32_t count,
                                        const uint8_t* data) {
  // New space at the end of the file, on a whole MiB, read as zeros
  // around the data until written.
  const uint64_t at = RoundUpMiB(m_fileSize);
  const uint64_t end = at + BlockBytes();
  if (const uint32_t rc = m_file->SetSize(end)) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc =
          m_file->WriteBytes(at + uint64_t{skip} * m_sectorSize, data, count * m_sectorSize))
    return VIM_FAIL(m_log, rc);
  // The data is on the disk before the entry that makes it the block's.
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  m_fileSize = end;
  if (const uint32_t rc =
          m_bat->SetEntryForDataBlock(block, MakeBatEntry(PAYLOAD_BLOCK_FULLY_PRESENT, at)))
    return rc;
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t ImExtentVhdx::Write(uint64_t first, uint32_t count, const void* data, uint32_t flags) {
  if (!m_file || !data || first > m_totalSectors || m_totalSectors - first < count)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!(flags & VIM_WRITE_DATA)) return 0;
  const auto* in = static_cast<const uint8_t*>(data);
  return ForEachBlockPiece(first, count, m_blockSectors, [&](const BlockPiece& p) -> uint32_t {
    const uint8_t* from = in + uint64_t{p.done} * m_sectorSize;
    uint32_t state = 0;
    uint64_t at = 0;
    const uint32_t rc = Block(p.block, &state, &at);
    // A block in an undefined state is given new space like an absent one.
    if (rc != 0 && rc != VIM_E_BAD_ARGUMENT) return rc;
    if (rc == 0 && state == PAYLOAD_BLOCK_FULLY_PRESENT) {
      if (const uint32_t r = m_file->WriteBytes(at + uint64_t{p.offset} * m_sectorSize, from,
                                                p.count * m_sectorSize))
        return VIM_FAIL(m_log, r);
      return 0;
    }
    if (!(flags & VIM_WRITE_RECORD)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    return AllocateAndWrite(p.block, p.offset, p.count, from);
  });
}

uint32_t ImExtentVhdx::GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                                          bool* allocated) {
  if (!sectors || !allocated || m_blockSectors == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t blocks = (m_totalSectors + m_blockSectors - 1) / m_blockSectors;
  if (block >= blocks) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const auto c = static_cast<uint32_t>(
      std::min<uint64_t>(m_blockSectors, m_totalSectors - block * m_blockSectors));
  if (offset > c) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t state = 0;
  uint64_t at = 0;
  if (const uint32_t rc = Block(block, &state, &at)) return rc;
  *allocated = state == PAYLOAD_BLOCK_FULLY_PRESENT;
  *sectors = c - offset;
  return 0;
}

// ---- The disk ----

ImDiskVhdx::~ImDiskVhdx() { Release(); }

void ImDiskVhdx::Release() {
  delete m_bat;
  delete m_secure;
  m_secure = nullptr;
  delete m_metadata;
  delete m_regions;
  delete m_logRegion;
  delete m_headers;
  delete m_identifier;
  m_bat = nullptr;
  m_metadata = nullptr;
  m_regions = nullptr;
  m_logRegion = nullptr;
  m_headers = nullptr;
  m_identifier = nullptr;
}

uint32_t ImDiskVhdx::CloseInternal(bool) {
  // The extent closes the image file after this; nothing here is cached.
  Release();
  m_imageFile = nullptr;
  return 0;
}

uint32_t ImDiskVhdx::OpenHead(ImFile* file, uint32_t flags, Header* header) {
  m_identifier = new (m_mm) FileIdentifierManager(m_mm, Log());
  if (!m_identifier) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_identifier->Init(file)) return rc;
  FileIdentifier identifier;
  if (const uint32_t rc = m_identifier->Read(&identifier)) return rc;
  m_headers = new (m_mm) HeaderManager(m_mm, Log());
  if (!m_headers) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_headers->Init(file)) return rc;
  if (const uint32_t rc = m_headers->ReadActiveHeader(header)) return VIM_FAIL(Log(), rc);
  const bool readOnly = (flags & VIM_OPEN_READ_ONLY) != 0;
  if (!readOnly) {
    // A writable open makes new write identifiers before anything else is
    // written, so a child linked to the old data no longer matches.
    uint64_t a = 0, b = 0, c = 0;
    if (const uint32_t rc = file->GetTimes(&a, &b, &c)) return VIM_FAIL(Log(), rc);
    header->DataWriteGuid = GenerateRandomGuid(a + b + c);
    header->FileWriteGuid = GenerateRandomGuid(a + b + c);
    if (const uint32_t rc = m_headers->WriteHeader(header, false)) return VIM_FAIL(Log(), rc);
  }
  if (header->LogVersion != 0) return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  m_logRegion = new (m_mm) VhdxTransactionLog(m_mm, Log());
  if (!m_logRegion) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_logRegion->Init(file, header->LogOffset, header->LogLength, m_headers))
    return rc;
  bool empty = true;
  if (const uint32_t rc = m_logRegion->IsLogEmpty(&empty)) return rc;
  if (empty) return 0;
  // Changes the log still holds are put in place before anything is read.
  if (readOnly) return VIM_FAIL(Log(), VIM_E_OPEN_REFUSED);
  if (const uint32_t rc = m_logRegion->FlushToFinalDst()) return rc;
  return m_headers->ReadActiveHeader(header);
}

uint32_t ImDiskVhdx::MakeExtent(ImFile* file, uint64_t diskBytes, uint32_t blockSize,
                                const VhdxRange* reserved, uint32_t reservedCount) {
  auto* extent = new (m_mm) ImExtentVhdx(Log(), m_mm, this);
  if (!extent) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  uint32_t rc = extent->Open(file, m_bat, blockSize / m_sectorSize, diskBytes / m_sectorSize,
                             m_sectorSize, reserved, reservedCount);
  if (rc == 0) rc = SetExtent(extent);
  if (rc != 0) {
    extent->Close(false);
    return VIM_FAIL(Log(), rc);
  }
  return 0;
}

uint32_t ImDiskVhdx::OpenTables(ImFile* file, const Header& header, uint64_t fileSize,
                                bool writable) {
  m_regions = new (m_mm) RegionTableComposite(m_mm, Log());
  if (!m_regions) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_regions->Init(file, false, fileSize)) return rc;
  RegionTableEntry metadataRegion, batRegion;
  if (const uint32_t rc =
          m_regions->GetRegionLocation(REGION_TBL_ENTRY_GUID_METADATA, &metadataRegion))
    return rc;
  if (const uint32_t rc = m_regions->GetRegionLocation(REGION_TBL_ENTRY_GUID_BAT, &batRegion))
    return rc;
  m_metadata = new (m_mm) MetadataManager(m_mm, Log());
  if (!m_metadata) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_metadata->Init(file, metadataRegion.FileOffset, false)) return rc;
  MetadataItemFileParametres parameters;
  le::U64 diskSize;
  le::U32 sectorSize;
  if (const uint32_t rc = m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_FILE_PARAMS, &parameters))
    return rc;
  if (const uint32_t rc = m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_VDISK_SIZE, &diskSize))
    return rc;
  if (const uint32_t rc = m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_LOG_SECT_SIZE, &sectorSize))
    return rc;
  if (!ValidBlockSize(parameters.BlockSize) || !ValidDiskSize(diskSize) ||
      !ValidSectorSize(sectorSize))
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  // Images with a parent are not read by this reader yet.
  if (parameters.Flags & 2u) return VIM_FAIL(Log(), VIM_E_NOT_SUPPORTED);
  m_sectorSize = sectorSize;
  m_bat = new (m_mm) VhdxBat(m_mm, Log());
  if (!m_bat) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  OMVL::IFile* work = file;
  if (writable) {
    m_secure = new (m_mm) VhdxSecureFile(file, m_logRegion, m_mm);
    if (!m_secure) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    work = m_secure;
  }
  if (const uint32_t rc = m_bat->Init(work, batRegion.FileOffset, batRegion.Length, diskSize,
                                      parameters.BlockSize, m_sectorSize, false))
    return rc;
  const VhdxRange reserved[4] = {{0, kMiB},
                                 {batRegion.FileOffset, batRegion.Length},
                                 {metadataRegion.FileOffset, metadataRegion.Length},
                                 {header.LogOffset, header.LogLength}};
  // The log is written when the table changes: it must keep out of the
  // head and of both regions.
  for (int i = 0; i < 3 && header.LogLength != 0; ++i)
    if (Overlaps(reserved[i], header.LogOffset, header.LogLength))
      return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  return MakeExtent(file, diskSize, parameters.BlockSize, reserved, 4);
}

uint32_t ImDiskVhdx::OpenInternal(ImFile* file, uint32_t flags, const void*, uint32_t) {
  if (m_opened || !file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  MmBuffer<Header> header(m_mm, sizeof(Header));
  if (!header.p) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  uint32_t rc = OpenHead(file, flags, header.p);
  uint64_t fileSize = 0;
  if (rc == 0) rc = file->GetSize(&fileSize);
  if (rc == 0) rc = OpenTables(file, *header.p, fileSize, !(flags & VIM_OPEN_READ_ONLY));
  if (rc != 0) {
    Release();
    return rc == VIM_E_UNKNOWN_FORMAT ? rc : VIM_FAIL(Log(), rc);
  }
  m_imageFile = file;
  return 0;
}

uint32_t ImDiskVhdx::CreateLayout(ImFile* file, uint64_t bytes, const VhdxFormatInfo& format,
                                  uint32_t kind) {
  const uint32_t blockSize = format.blockSize;
  uint64_t total = 0, payload = 0;
  if (!CalculateBatMetric(bytes, blockSize, m_sectorSize, false, &total, &payload, nullptr,
                          nullptr))
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint64_t batLength = std::max<uint64_t>(RoundUpMiB(total * 8), BAT_REGION_DEFAULT_SIZE);
  if (batLength > 0xFFFFFFFFu) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint64_t batOffset = kMiB, metadataOffset = kMiB + batLength;
  const uint64_t logOffset = metadataOffset + METADATA_REGION_DEFAULT_SIZE;
  const uint64_t payloadOffset = logOffset + LOG_REGION_DEFAULT_SIZE;
  // The file at its full length first: every byte not written reads zero.
  const uint64_t fileSize = payloadOffset + (kind == 1 ? payload * blockSize : 0);
  if (const uint32_t rc = file->SetSize(fileSize)) return VIM_FAIL(Log(), rc);

  m_identifier = new (m_mm) FileIdentifierManager(m_mm, Log());
  m_headers = new (m_mm) HeaderManager(m_mm, Log());
  m_regions = new (m_mm) RegionTableComposite(m_mm, Log());
  m_metadata = new (m_mm) MetadataManager(m_mm, Log());
  m_bat = new (m_mm) VhdxBat(m_mm, Log());
  if (!m_identifier || !m_headers || !m_regions || !m_metadata || !m_bat)
    return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  FileIdentifier identifier{};
  std::memcpy(identifier.Signature, "vhdxfile", 8);
  std::memcpy(identifier.Creator, VHDX_CREATOR_HALVERN, sizeof VHDX_CREATOR_HALVERN - 2);
  if (const uint32_t rc = m_identifier->Init(file)) return rc;
  if (const uint32_t rc = m_identifier->Write(identifier)) return rc;

  MmBuffer<Header> header(m_mm, sizeof(Header));
  if (!header.p) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  uint64_t a = 0, b = 0, c = 0;
  if (const uint32_t rc = file->GetTimes(&a, &b, &c)) return VIM_FAIL(Log(), rc);
  header.p->DataWriteGuid = GenerateRandomGuid(a + 2 * c);
  header.p->FileWriteGuid = GenerateRandomGuid(a + 2 * c);
  header.p->LogLength = LOG_REGION_DEFAULT_SIZE;
  header.p->LogOffset = logOffset;
  if (const uint32_t rc = m_headers->Init(file)) return rc;
  if (const uint32_t rc = m_headers->WriteHeader(header.p, true)) return rc;

  if (const uint32_t rc = m_regions->Init(file, true, fileSize)) return rc;
  RegionTableEntry region{};
  region.Flags = 1;
  region.FileOffset = metadataOffset;
  region.Length = METADATA_REGION_DEFAULT_SIZE;
  if (const uint32_t rc = m_regions->SetRegionLocation(REGION_TBL_ENTRY_GUID_METADATA, region))
    return rc;
  region.FileOffset = batOffset;
  region.Length = static_cast<uint32_t>(batLength);
  if (const uint32_t rc = m_regions->SetRegionLocation(REGION_TBL_ENTRY_GUID_BAT, region))
    return rc;
  if (const uint32_t rc = m_regions->Flush()) return rc;

  if (const uint32_t rc = m_metadata->Init(file, metadataOffset, true)) return rc;
  MetadataItemFileParametres parameters{};
  parameters.BlockSize = blockSize;
  le::U32 logical, physical;
  logical = m_sectorSize;
  physical = static_cast<uint32_t>(format.physicalSectorSize);
  le::U64 size;
  size = bytes;
  struct Item {
    const GuidBytes& id;
    const void* data;
    uint32_t length;
  };
  const Item items[] = {{METADATA_TBL_ENTRY_GUID_FILE_PARAMS, &parameters, sizeof parameters},
                        {METADATA_TBL_ENTRY_GUID_PAGE83_DATA, &format.diskId, sizeof format.diskId},
                        {METADATA_TBL_ENTRY_GUID_LOG_SECT_SIZE, &logical, sizeof logical},
                        {METADATA_TBL_ENTRY_GUID_PHYS_SECT_SIZE, &physical, sizeof physical},
                        {METADATA_TBL_ENTRY_GUID_VDISK_SIZE, &size, sizeof size}};
  for (const Item& item : items)
    if (const uint32_t rc = m_metadata->WriteMetadata(item.id, item.data, item.length)) return rc;

  if (const uint32_t rc =
          m_bat->Init(file, batOffset, batLength, bytes, blockSize, m_sectorSize, false))
    return rc;
  for (uint64_t i = 0; kind == 1 && i < payload; ++i)
    if (const uint32_t rc = m_bat->SetEntryForDataBlock(
            i, MakeBatEntry(PAYLOAD_BLOCK_FULLY_PRESENT, payloadOffset + i * blockSize)))
      return rc;
  if (const uint32_t rc = file->Flush()) return VIM_FAIL(Log(), rc);
  // The new file is laid out; from here on table changes go through the
  // log.
  m_logRegion = new (m_mm) VhdxTransactionLog(m_mm, Log());
  if (!m_logRegion) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_logRegion->Init(file, logOffset, LOG_REGION_DEFAULT_SIZE, m_headers))
    return rc;
  m_secure = new (m_mm) VhdxSecureFile(file, m_logRegion, m_mm);
  if (!m_secure) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc =
          m_bat->Init(m_secure, batOffset, batLength, bytes, blockSize, m_sectorSize, false))
    return rc;
  const VhdxRange reserved[4] = {{0, kMiB},
                                 {batOffset, batLength},
                                 {metadataOffset, METADATA_REGION_DEFAULT_SIZE},
                                 {logOffset, LOG_REGION_DEFAULT_SIZE}};
  return MakeExtent(file, bytes, blockSize, reserved, 4);
}

uint32_t ImDiskVhdx::CreateInternal(const char* path, uint32_t, const void*, uint32_t,
                                    ImDisk* parent, const char*, VimCreationInfo* info) {
  if (m_opened || !path || !info || info->size == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  VhdxFormatInfo format;
  std::memcpy(&format, info->formatInfo.bytes, sizeof format);
  uint32_t kind = format.kind;
  if (kind == 0) kind = parent ? 3 : 2;
  // Differencing images are not made by this writer yet.
  if (kind == 3 || parent) return VIM_FAIL(Log(), VIM_E_NOT_SUPPORTED);
  if (format.logicalSectorSize == 0) format.logicalSectorSize = DEFAULT_SECTOR_SIZE;
  if (format.physicalSectorSize == 0) format.physicalSectorSize = DEFAULT_SECTOR_SIZE;
  if (format.blockSize == 0) format.blockSize = NONDIFF_DISK_DEFAULT_BLOCK_SIZE;
  m_sectorSize = format.logicalSectorSize;
  if (kind > 2 || !ValidBlockSize(format.blockSize) || !ValidSectorSize(m_sectorSize) ||
      !ValidSectorSize(format.physicalSectorSize) || info->size > kMaxDiskBytes / m_sectorSize)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  ImFile* file = nullptr;
  if (const uint32_t rc = CreateVimFileEx(m_mm, Log(), m_param.fileIo, path, 0, &file))
    return VIM_FAIL(Log(), rc);
  if (!file) return VIM_FAIL(Log(), VIM_E_CANNOT_OPEN);
  file->SetDeleteOnExit(true);
  if (std::memcmp(&format.diskId, ZEROED_GUID.data(), 16) == 0) {
    uint64_t a = 0, b = 0, c = 0;
    if (file->GetTimes(&a, &b, &c) == 0) format.diskId = GenerateRandomGuid(a + 2 * c);
  }
  const uint32_t rc = CreateLayout(file, info->size * m_sectorSize, format, kind);
  if (rc != 0) {
    // No half-made image stays behind.
    if (m_extentCount == 0) file->Close();
    Release();
    return VIM_FAIL(Log(), rc);
  }
  file->SetDeleteOnExit(false);
  m_imageFile = file;
  return 0;
}

uint64_t ImDiskVhdx::GetExtentSize(uint32_t index) {
  if (index >= m_extentCount || !m_extents[index]) return 0;
  return m_extents[index]->GetCapacity();
}

void ImDiskVhdx::GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) {
  cylinders = 0;
  heads = sectors = 0;
  if (m_extentCount > 0 && m_extents[0])
    CalculateLBAGeometry(m_extents[0]->GetCapacity(), cylinders, heads, sectors);
}

void ImDiskVhdx::GetFormatInfo(FormatInfo* info, bool forChild) {
  if (!info || !m_metadata) return;
  std::memset(info, 0, sizeof *info);
  VhdxFormatInfo format{};
  _GUID id;
  if (m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_PAGE83_DATA, &id) == 0) format.diskId = id;
  le::U32 word;
  if (m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_LOG_SECT_SIZE, &word) == 0)
    format.logicalSectorSize = static_cast<uint32_t>(word);
  if (m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_PHYS_SECT_SIZE, &word) == 0)
    format.physicalSectorSize = static_cast<uint32_t>(word);
  MetadataItemFileParametres parameters;
  if (m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_FILE_PARAMS, &parameters) == 0) {
    format.blockSize = static_cast<uint32_t>(parameters.BlockSize);
    format.kind = (parameters.Flags & 2u) ? 3 : 0;
  }
  if (forChild) {
    format.kind = 3;
    format.blockSize = DIFF_DISK_DEFAULT_BLOCK_SIZE;
  }
  std::memcpy(info->bytes, &format, sizeof format);
}

uint32_t ImDiskVhdx::GetDataModificationId(_GUID* guid) {
  if (!m_headers || !guid) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  MmBuffer<Header> header(m_mm, sizeof(Header));
  if (!header.p) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_headers->ReadActiveHeader(header.p)) return VIM_FAIL(Log(), rc);
  *guid = header.p->DataWriteGuid;
  return 0;
}

void ImDiskVhdx::TraceFormatInfo() {
  if (!Log()) return;
  VIM_TRACE(Log(), "FILE TYPE IDENTIFIER:");
  VIM_TRACE(Log(), m_identifier ? "creator:                      (read)" : "UNDEFINED!");
  VIM_TRACE(Log(), "HEADERS:");
  if (!m_headers) VIM_TRACE(Log(), "UNDEFINED!");
  VIM_TRACE(Log(), "REGION TABLES:");
  if (!m_regions) VIM_TRACE(Log(), "UNDEFINED!");
  VIM_TRACE(Log(), "METADATA TABLE:");
  if (!m_metadata) VIM_TRACE(Log(), "UNDEFINED!");
}

}  // namespace VIM
