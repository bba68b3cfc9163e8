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

// Opens, creates, reads and relinks VHDX disk images. Open and create both build the same chain of
// helpers: headers and log first, then region table, metadata, block table and allocator, and last
// the data blocks and the extent over them. Reads enter through the extent, which takes what this
// file gives and fills the gaps from the parent disk. In a writable image, table changes pass
// through a log-backed file while payload goes straight to the image. The disk owns the helpers
// and the extent borrows them, so held table entries must be committed before the helpers are
// released. The parent link lives in metadata as a locator plus a flag, and the order in which the
// two change decides what a cut leaves behind.
#define VIM_SOURCE "vhdxdisk"
constexpr uint64_t kMaxDiskBytes = uint64_t{1} << 46;  // 64 TiB

// A block is 1 MiB to 256 MiB and a power of two. The mask test clears the lowest set bit, so
// 0x300000 leaves 0x200000 and is refused, while 0x200000 leaves 0 and passes.
bool ValidBlockSize(uint32_t size) {
  return size >= 0x100000 && size <= 0x10000000 && (size & (size - 1)) == 0;
}
bool ValidSectorSize(uint32_t size) { return size == 512 || size == 4096; }
// Zero is refused, and exactly 64 TiB still passes.
bool ValidDiskSize(uint64_t size) { return size != 0 && size % 512 == 0 && size <= kMaxDiskBytes; }

// A whole number of MiB stays as it is and 0 stays 0; one byte more than 1 MiB becomes 2 MiB.
uint64_t RoundUpMiB(uint64_t bytes) { return (bytes + kMiB - 1) / kMiB * kMiB; }

}  // namespace

// The format info is ignored: the geometry follows from the sector count alone.
void GetVHDXGeometry(uint64_t sectors, FormatInfo*, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectorsPerTrack) {
  CalculateLBAGeometry(sectors, cylinders, heads, sectorsPerTrack);
}

// ---- The extent ----

uint32_t ImExtentVhdx::Open(ImFile* file, ConcatenatedDataBlock* blocks,
                            ConcatenatedSectorBitmap* bitmap, VhdxBat* bat, bool differencing) {
  // A bitmap is demanded only of a differencing image. The extent just borrows these objects:
  // ImDiskVhdx::Release deletes the blocks, bitmap and table, so the extent must not read or write
  // through them after that.
  if (!file || !blocks || !bat || (differencing && !bitmap))
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_blocks = blocks;
  m_bitmap = bitmap;
  m_bat = bat;
  m_differencing = differencing;
  return 0;
}

// Fills one run that this file does not hold. The numbers are sectors of this disk and are handed
// to the parent unchanged.
uint32_t ImExtentVhdx::ReadParent(uint64_t first, uint32_t count, uint8_t* to) {
  VimDisk* parent = m_disk->GetParent();
  // A missing parent is an error and not a run of zeros, because zeros would pass for real data.
  if (!parent) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The parent is read with this disk's sector numbers: one of another
  // sector size would fill the buffer by its own count.
  VimInfo info{};
  parent->GetInfo(&info);
  if (info.sectorSize != GetSectorSize()) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (const uint32_t rc = parent->Read(first, count, to)) return VIM_FAIL(m_log, rc);
  return 0;
}

// Joins one request from this file and the parent. Say 100 sectors are asked for and the data
// blocks stop after 40: the allocation range finds the next 25 absent, the parent supplies them,
// and the loop goes back to the data blocks at sector 65. Bit 0 of flags stays set when nothing
// came from this file.
uint32_t ImExtentVhdx::Read(uint64_t first, uint32_t count, void* buffer, uint32_t* flags) {
  uint32_t local = 0;
  if (!flags) flags = &local;
  *flags = 1;
  if (!m_blocks || !buffer || (m_differencing && !m_bitmap))
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t ss = GetSectorSize();
  bool stored = false;
  for (uint32_t done = 0; done < count;) {
    uint32_t got = 0;
    if (const uint32_t rc =
            m_blocks->Read(first + done, count - done, out + uint64_t{done} * ss, got))
      return rc;
    // Sectors this file reads as zeros count in got too, so they clear bit 0 of flags just as
    // stored ones do.
    stored = stored || got > 0;
    done += got;
    if (done == count) break;
    // The data blocks stopped at a sector this file does not hold.
    if (!m_differencing) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    uint32_t length = 0;
    bool allocated = false;
    // Zero blocks are asked for as allocated (the false argument), because this file answers for
    // them. Treating them as absent would let the parent's old data show through.
    if (const uint32_t rc = GetExtentAllocationRangeInternal(first + done, count - done, false,
                                                             &length, &allocated))
      return rc;
    // A table or bitmap that says otherwise than the blocks could read.
    if (allocated || length == 0) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    length = std::min(length, count - done);
    if (const uint32_t rc = ReadParent(first + done, length, out + uint64_t{done} * ss)) return rc;
    done += length;
  }
  if (stored) *flags &= ~1u;
  return 0;
}

// Without VIM_WRITE_DATA in flags, or with a count of 0, nothing is written and the call succeeds.
// A null buffer is refused before that, even for an empty write.
uint32_t ImExtentVhdx::Write(uint64_t first, uint32_t count, const void* data, uint32_t flags) {
  if (!m_blocks || !data) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!(flags & VIM_WRITE_DATA) || count == 0) return 0;
  return m_blocks->Write(first, count, data);
}

// Tells whether this file holds the sector at sectorInBlock and for how many sectors that answer
// stays the same, up to the end of the block. The run is not cut to any request;
// GetExtentAllocationRangeInternal does that.
uint32_t ImExtentVhdx::GetBlockAllocRangeInternal(uint64_t block, uint32_t sectorInBlock,
                                                  bool zeroAsUnallocated, uint32_t* length,
                                                  bool* allocated) {
  if (!m_bat || (m_differencing && !m_bitmap)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint32_t s = GetBlockSize();
  const uint64_t total = GetCapacity();
  if (s == 0 || total == 0 || !length || !allocated) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The last block may be short: with 4096 sectors a block and 10000 in all, block 2 covers 10000
  // - 8192 = 1808. Without this a run could reach beyond the end of the disk.
  const auto c = static_cast<uint32_t>(
      BlockAddressSpaceToDiskAddressSpaceConverter::GetBlockActualCapacity(block, total, s));
  // A position exactly at the end of the block is accepted and gives a length of 0.
  if (c == 0 || c < sectorInBlock) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  BatTableEntry entry{};
  if (const uint32_t rc = m_bat->GetEntryForDataBlock(block, entry)) return rc;
  *length = c - sectorInBlock;
  switch (entry.State()) {
    // Absent whichever way zeros are counted: in a differencing image these sectors come from the
    // parent.
    case PAYLOAD_BLOCK_NOT_PRESENT:
      *allocated = false;
      return 0;
    // These blocks have no data to fetch, yet the parent must not answer for them. Read passes
    // false and gets them as allocated; GetBlockAllocRange passes true and gets them as
    // unallocated.
    case PAYLOAD_BLOCK_UNDEFINED:
    case PAYLOAD_BLOCK_ZERO:
    case PAYLOAD_BLOCK_UNMAPPED:
      *allocated = !zeroAsUnallocated;
      return 0;
    case PAYLOAD_BLOCK_FULLY_PRESENT:
      *allocated = true;
      return 0;
    // The table alone cannot answer here: the sector bits decide below.
    case PAYLOAD_BLOCK_PARTIALLY_PRESENT:
      break;
    // A state outside the known ones makes the image invalid, rather than being taken for absent
    // and read from the parent.
    default:
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  }
  // An image that stopped being a child holds its partly present blocks
  // whole.
  *allocated = true;
  if (!m_differencing || *length == 0) return 0;
  // The bitmap is addressed by sector of the whole disk: block 3 of 4096 sectors at position 10
  // gives 12298. The product is formed in 64 bits because block is 64 bits wide.
  const uint64_t firstSector = block * s + sectorInBlock;
  // The first bit gives the answer, and the search for a bit of the opposite value gives how far
  // it holds. Bits 1 1 1 0 from this sector on give allocated with a run of 3.
  if (const uint32_t rc = m_bitmap->GetBitState(firstSector, *allocated)) return rc;
  uint64_t run = 0;
  if (const uint32_t rc = m_bitmap->LookupBit(firstSector, *length, !*allocated, run)) return rc;
  if (run > *length) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *length = static_cast<uint32_t>(run);
  return 0;
}

// The view for callers that ask block by block: zero, undefined and unmapped blocks are reported
// as unallocated. Both out pointers are required here, unlike in GetExtentAllocationRangeInternal.
uint32_t ImExtentVhdx::GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                                          bool* allocated) {
  if (const uint32_t rc = GetBlockAllocRangeInternal(block, offset, true, sectors, allocated))
    return VIM_FAIL(m_log, rc);
  return 0;
}

// Joins the runs of neighbouring blocks while their answer stays the same. With 2048 sectors a
// block, sector 2000 and count 3000, the pieces are 48, 2048 and 904 sectors. If all are allocated
// the length is 3000; if block 1 is absent, the result is 48 allocated sectors.
uint32_t ImExtentVhdx::GetExtentAllocationRangeInternal(uint64_t sector, uint32_t count,
                                                        bool zeroAsUnallocated, uint32_t* length,
                                                        bool* allocated) {
  const uint32_t s = GetBlockSize();
  const uint64_t total = GetCapacity();
  if (s == 0 || total == 0 || count == 0 || sector >= total)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // A request past the end of the disk is shortened, not refused, so length may come back smaller
  // than count. The minimum is taken in 64 bits because the sectors left may not fit in 32.
  count = static_cast<uint32_t>(std::min<uint64_t>(count, total - sector));
  uint32_t localLength = 0;
  bool localAllocated = false;
  if (!length) length = &localLength;
  if (!allocated) allocated = &localAllocated;
  *length = 0;
  *allocated = false;
  for (bool first = true; *length < count; first = false) {
    const uint64_t p = sector + *length;
    const uint64_t block = p / s;
    const auto within = static_cast<uint32_t>(p % s);
    const auto c = static_cast<uint32_t>(
        BlockAddressSpaceToDiskAddressSpaceConverter::GetBlockActualCapacity(block, total, s));
    if (within >= c) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    // At least 1, since length is below count and within is below c. A step therefore either
    // advances the loop or leaves it.
    const uint32_t chunk = std::min(count - *length, c - within);
    uint32_t l = 0;
    bool a = false;
    if (const uint32_t rc = GetBlockAllocRangeInternal(block, within, zeroAsUnallocated, &l, &a))
      return rc;
    l = std::min(l, chunk);
    // The first piece sets the answer for the whole range. A later piece that differs ends the
    // range without being counted.
    if (first) *allocated = a;
    if (a != *allocated) return 0;
    *length += l;
    // The run ended inside this piece, so the next sector has the other answer and later blocks
    // need no look.
    if (l < chunk) return 0;
  }
  return 0;
}

// ---- The disk ----

ImDiskVhdx::~ImDiskVhdx() { Release(); }

// Users go before what they use: the data blocks before bitmap, allocator and table, the
// log-backed file before the log, the log before the headers. The pointers are cleared because a
// failed open or a close calls this and the destructor calls it again; deleting null does nothing.
void ImDiskVhdx::Release() {
  delete m_blocks;
  m_blocks = nullptr;
  delete m_bitmap;
  m_bitmap = nullptr;
  delete m_allocator;
  m_allocator = nullptr;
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

// A failed commit does not stop the teardown: everything is still released and the error is
// returned afterwards. The bool argument makes no difference.
uint32_t ImDiskVhdx::CloseInternal(bool) {
  // The extent closes the image file after this: the entries of new
  // blocks reach the table before, and the file ends where its blocks do.
  const uint32_t rc = CommitNewBlocks();
  Release();
  m_imageFile = nullptr;
  return rc;
}

// The held entries go in before Trim settles the end of the file, and a failure there returns
// without trimming. After Release both pointers are null and the call succeeds without doing
// anything.
uint32_t ImDiskVhdx::CommitNewBlocks() {
  if (m_blocks)
    if (const uint32_t rc = m_blocks->CommitNewBlocks()) return VIM_FAIL(Log(), rc);
  if (m_allocator)
    if (const uint32_t rc = m_allocator->Trim()) return VIM_FAIL(Log(), rc);
  return 0;
}

// Brings the image to a state where its tables can be read: identifier, active header, then the
// log. What it has created stays in the members on failure, and OpenInternal releases it.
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
    if (const uint32_t rc = GenerateRandomGuid(&header->DataWriteGuid)) return VIM_FAIL(Log(), rc);
    if (const uint32_t rc = GenerateRandomGuid(&header->FileWriteGuid)) return VIM_FAIL(Log(), rc);
    if (const uint32_t rc = m_headers->WriteHeader(header, false)) return VIM_FAIL(Log(), rc);
  }
  // Checked before the log's offset and length are used: another version might lay out the log in
  // a way this code cannot replay.
  if (header->LogVersion != 0) return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  m_logRegion = new (m_mm) VhdxTransactionLog(m_mm, Log());
  if (!m_logRegion) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_logRegion->Init(file, header->LogOffset, header->LogLength, m_headers))
    return rc;
  bool empty = true;
  if (const uint32_t rc = m_logRegion->IsLogEmpty(&empty)) return rc;
  if (empty) return 0;
  // Changes the log still holds are put in place before anything is read,
  // unless the caller forbade it.
  if (readOnly || (flags & VIM_OPEN_NO_LOG_REPLAY)) return VIM_FAIL(Log(), VIM_E_OPEN_REFUSED);
  if (const uint32_t rc = m_logRegion->FlushToFinalDst()) return rc;
  // Read again after the replay, so that the caller works from the header that is active now and
  // not from the copy taken before it.
  return m_headers->ReadActiveHeader(header);
}

// The file that table and metadata access goes through. Once m_secure exists the changes are
// logged; in a read-only open there is none and the image file serves directly. Payload does not
// use this: MakeBlocks hands the plain file to the data blocks.
OMVL::IFile* ImDiskVhdx::Work(ImFile* file) const {
  if (m_secure) return m_secure;
  return file;
}

// The last step of both open and create. It relies on m_sectorSize, m_bat, m_allocator and
// m_reserved being set already.
uint32_t ImDiskVhdx::MakeBlocks(ImFile* file, uint64_t diskBytes, uint32_t blockSize,
                                bool hasParent) {
  const uint64_t sectors = diskBytes / m_sectorSize;
  // Without a parent m_bitmap stays null, and other methods take that as the sign of an image that
  // was not opened as a child.
  if (hasParent) {
    m_bitmap = new (m_mm) ConcatenatedSectorBitmap(m_mm, Log());
    if (!m_bitmap) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    if (const uint32_t rc = m_bitmap->Init(m_bat, Work(file), m_allocator, sectors, &m_reserved))
      return rc;
  }
  m_blocks = new (m_mm) ConcatenatedDataBlock(m_mm, Log());
  if (!m_blocks) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  // The block size goes in as sectors: 32 MiB with 512-byte sectors is 65536 sectors a block.
  if (const uint32_t rc =
          m_blocks->Init(file, m_allocator, m_bat, m_bitmap, blockSize / m_sectorSize, m_sectorSize,
                         sectors, hasParent, 0, &m_reserved))
    return rc;
  auto* extent = new (m_mm) ImExtentVhdx(Log(), m_mm, this);
  if (!extent) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  uint32_t rc = extent->Open(file, m_blocks, m_bitmap, m_bat, hasParent);
  if (rc == 0) rc = SetExtent(extent);
  if (rc != 0) {
    extent->Close(false);
    return VIM_FAIL(Log(), rc);
  }
  return 0;
}

// Takes the file as an argument because m_imageFile is not set until the open has succeeded.
uint32_t ImDiskVhdx::AddLocatorParentPath(ImFile* file) {
  ParentLocatorCache cache(m_mm, Log());
  if (const uint32_t rc = MetadataHelper::GetMetadata(*m_metadata, cache, m_mm)) return rc;
  const char* own = file->GetPartPath(0);
  if (!own) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  ParentLocatorAdapter adapter(m_mm, Log());
  if (const uint32_t rc = adapter.Init(&cache, own)) return rc;
  uint32_t needed = 0, got = 0;
  bool tooSmall = false;
  // Asked first with no buffer, only to learn the length. An answer that is not too small, or a
  // length of 0, means there is no usable path, and the open fails.
  if (const uint32_t rc = adapter.GetParentPath(nullptr, 0, needed, tooSmall)) return rc;
  if (!tooSmall || needed == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  MmBuffer<char> path(m_mm, uint64_t{needed} + 1);
  if (!path.p) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = adapter.GetParentPath(path.p, needed + 1, got, tooSmall)) return rc;
  // Both passes must agree on the length, otherwise the text in the buffer cannot be taken as the
  // whole path.
  if (tooSmall || got != needed) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  return AddParentPath(path.p);
}

// Each step needs the one before: the regions locate the metadata, the metadata gives the sizes,
// and the sizes shape the block table. The log must already be set up by OpenHead.
uint32_t ImDiskVhdx::OpenTables(ImFile* file, const Header& header, uint64_t fileSize,
                                bool writable) {
  // Created before the metadata and block table are initialised, so that Work hands them the
  // logged path.
  if (writable) {
    m_secure = new (m_mm) VhdxSecureFile(file, m_logRegion, m_mm);
    if (!m_secure) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  }
  m_regions = new (m_mm) RegionTableComposite(m_mm, Log());
  if (!m_regions) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_regions->Init(file, false, fileSize)) return rc;
  // One copy of the region table damaged: a writable open mends it from
  // the other before the regions are used; a read-only one, which may not
  // write, refuses the image.
  if (m_regions->HasDamagedCopy()) {
    if (!writable) return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
    if (const uint32_t rc = m_regions->TryToRestore()) return rc;
  }
  RegionTableEntry metadataRegion, batRegion;
  if (const uint32_t rc =
          m_regions->GetRegionLocation(REGION_TBL_ENTRY_GUID_METADATA, &metadataRegion))
    return rc;
  if (const uint32_t rc = m_regions->GetRegionLocation(REGION_TBL_ENTRY_GUID_BAT, &batRegion))
    return rc;
  m_metadata = new (m_mm) MetadataManager(m_mm, Log());
  if (!m_metadata) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_metadata->Init(Work(file), metadataRegion.FileOffset, false)) return rc;
  MetadataItemFileParametres parameters;
  MetadataItemDiskSize size;
  MetadataItemVdLogicalSectorSize sectorSize;
  if (const uint32_t rc = m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_FILE_PARAMS, &parameters))
    return rc;
  if (const uint32_t rc = m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_VDISK_SIZE, &size)) return rc;
  if (const uint32_t rc = m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_LOG_SECT_SIZE, &sectorSize))
    return rc;
  const uint64_t diskSize = size.VirtualDiskSize;
  // All three values come from the file and are checked before use: MakeBlocks divides by the
  // sector size, and the block table is shaped by all of them.
  if (!ValidBlockSize(parameters.BlockSize) || !ValidDiskSize(diskSize) ||
      !ValidSectorSize(sectorSize.LogicalSectorSize))
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  m_sectorSize = sectorSize.LogicalSectorSize;
  const bool hasParent = (parameters.Flags & kHasParent) != 0;
  if (hasParent)
    if (const uint32_t rc = AddLocatorParentPath(file)) return rc;
  m_bat = new (m_mm) VhdxBat(m_mm, Log());
  m_allocator = new (m_mm) FileAllocator(m_mm, Log());
  if (!m_bat || !m_allocator) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_allocator->Init(file, nullptr)) return rc;
  if (const uint32_t rc = m_bat->Init(Work(file), batRegion.FileOffset, batRegion.Length, diskSize,
                                      parameters.BlockSize, m_sectorSize, hasParent))
    return rc;
  // The ranges no payload or bitmap block may lie in. The log is left out at first, as it would
  // otherwise overlap itself in the check below, and becomes the fourth range afterwards.
  m_reserved = {{{0, kMiB},
                 {batRegion.FileOffset, batRegion.Length},
                 {metadataRegion.FileOffset, metadataRegion.Length}},
                3};
  // The log is written when the table changes: it must keep out of the
  // head and of both regions.
  if (header.LogLength != 0 && m_reserved.Overlaps(header.LogOffset, header.LogLength))
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  m_reserved.ranges[m_reserved.count++] = {header.LogOffset, header.LogLength};
  return MakeBlocks(file, diskSize, parameters.BlockSize, hasParent);
}

// Runs the two halves of the open and undoes them together: on any failure Release drops whatever
// had been built. VIM_E_UNKNOWN_FORMAT is passed back as it is, without VIM_FAIL.
uint32_t ImDiskVhdx::OpenInternal(ImFile* file, uint32_t flags, const void*, uint32_t) {
  if (m_opened || !file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  MmBuffer<Header> header(m_mm, sizeof(Header));
  if (!header.p) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  uint32_t rc = OpenHead(file, flags, header.p);
  uint64_t fileSize = 0;
  if (rc == 0) rc = file->GetSize(&fileSize);
  const bool writable = !(flags & VIM_OPEN_READ_ONLY);
  if (rc == 0) rc = OpenTables(file, *header.p, fileSize, writable);
  // A new container's blocks are entered together: nothing names it yet.
  // A differencing image keeps entering each block at once, its sector
  // bits with it.
  if (rc == 0 && writable && (flags & VIM_OPEN_NEW_IMAGE) && !m_bitmap)
    m_blocks->HoldNewBlocks(true);
  if (rc != 0) {
    Release();
    return rc == VIM_E_UNKNOWN_FORMAT ? rc : VIM_FAIL(Log(), rc);
  }
  // Set only on success, so the methods that need the image's own path refuse to work before then.
  m_imageFile = file;
  return 0;
}

// Writes an empty image from front to back: head, block table at 1 MiB, metadata, log, then
// payload. Kind 1 gets every block at once, kind 2 gets none, and kind 3 gets none and a parent
// link. Tables are first written straight to the file and switched to the log at the end.
uint32_t ImDiskVhdx::CreateLayout(ImFile* file, uint64_t bytes, const VhdxFormatInfo& format,
                                  uint32_t kind, ImDisk* parent, const char* parentPath) {
  const uint32_t blockSize = format.blockSize;
  const bool hasParent = kind == 3;
  uint64_t total = 0, payload = 0;
  if (!VhdxBat::CalculateBatMetric(bytes, blockSize, m_sectorSize, hasParent, &total, &payload,
                                   nullptr, nullptr))
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // Eight bytes an entry, rounded up to whole MiB: 200000 entries take 1600000 bytes and so 2 MiB.
  // A small disk still gets the default size.
  const uint64_t batLength = std::max<uint64_t>(RoundUpMiB(total * 8), BAT_REGION_DEFAULT_SIZE);
  // The region table stores the length in 32 bits, so a longer table could not be recorded.
  if (batLength > 0xFFFFFFFFu) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint64_t batOffset = kMiB, metadataOffset = kMiB + batLength;
  const uint64_t logOffset = metadataOffset + METADATA_REGION_DEFAULT_SIZE;
  const uint64_t payloadOffset = logOffset + LOG_REGION_DEFAULT_SIZE;
  // The file at its full length first: every byte not written reads zero.
  const uint64_t fileSize = payloadOffset + (kind == 1 ? payload * blockSize : 0);
  if (const uint32_t rc = file->SetSize(fileSize)) return VIM_FAIL(Log(), rc);

  // All are created before one common check; if one is missing, CreateInternal releases the
  // others.
  m_identifier = new (m_mm) FileIdentifierManager(m_mm, Log());
  m_headers = new (m_mm) HeaderManager(m_mm, Log());
  m_regions = new (m_mm) RegionTableComposite(m_mm, Log());
  m_metadata = new (m_mm) MetadataManager(m_mm, Log());
  m_bat = new (m_mm) VhdxBat(m_mm, Log());
  m_allocator = new (m_mm) FileAllocator(m_mm, Log());
  if (!m_identifier || !m_headers || !m_regions || !m_metadata || !m_bat || !m_allocator)
    return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_allocator->Init(file, nullptr)) return rc;
  FileIdentifier identifier{};
  std::memcpy(identifier.Signature, "vhdxfile", 8);
  // Leaves off the last two bytes of the constant; the rest of the field is already zero from the
  // initialiser.
  std::memcpy(identifier.Creator, VHDX_CREATOR_HALVERN, sizeof VHDX_CREATOR_HALVERN - 2);
  if (const uint32_t rc = m_identifier->Init(file)) return rc;
  if (const uint32_t rc = m_identifier->Write(identifier)) return rc;

  MmBuffer<Header> header(m_mm, sizeof(Header));
  if (!header.p) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = GenerateRandomGuid(&header.p->DataWriteGuid)) return VIM_FAIL(Log(), rc);
  if (const uint32_t rc = GenerateRandomGuid(&header.p->FileWriteGuid)) return VIM_FAIL(Log(), rc);
  // The log's place goes into the first header written, because a later open finds the log through
  // it.
  header.p->LogLength = LOG_REGION_DEFAULT_SIZE;
  header.p->LogOffset = logOffset;
  if (const uint32_t rc = m_headers->Init(file)) return rc;
  if (const uint32_t rc = m_headers->WriteHeader(header.p, true)) return rc;

  if (const uint32_t rc = m_regions->Init(file, true, fileSize)) return rc;
  // Each region added goes first in the table: the metadata region is
  // entry 0, the block table entry 1.
  RegionTableEntry region{};
  region.Flags = 1;
  region.FileOffset = batOffset;
  region.Length = static_cast<uint32_t>(batLength);
  if (const uint32_t rc = m_regions->SetRegionLocation(REGION_TBL_ENTRY_GUID_BAT, region))
    return rc;
  // The same struct serves both regions, so Flags keeps its value and only the place and length
  // change.
  region.FileOffset = metadataOffset;
  region.Length = METADATA_REGION_DEFAULT_SIZE;
  if (const uint32_t rc = m_regions->SetRegionLocation(REGION_TBL_ENTRY_GUID_METADATA, region))
    return rc;
  if (const uint32_t rc = m_regions->Flush()) return rc;

  // Works on the plain file for now, as there is no log yet; Rebind moves it to the logged one
  // below.
  if (const uint32_t rc = m_metadata->Init(file, metadataOffset, true)) return rc;
  MetadataItemFileParametres parameters{};
  parameters.BlockSize = blockSize;
  parameters.Flags = hasParent ? kHasParent : 0;
  MetadataItemVdLogicalSectorSize logical;
  logical.LogicalSectorSize = m_sectorSize;
  MetadataItemVdPhysicalSectorSize physical;
  physical.PhysicalSectorSize = static_cast<uint32_t>(format.physicalSectorSize);
  MetadataItemPage83Data page83;
  page83.Page83Data = format.diskId;
  MetadataItemDiskSize size;
  size.VirtualDiskSize = bytes;
  struct Item {
    const GuidBytes& id;
    const void* data;
    uint32_t length;
  };
  const Item items[] = {{METADATA_TBL_ENTRY_GUID_FILE_PARAMS, &parameters, sizeof parameters},
                        {METADATA_TBL_ENTRY_GUID_PAGE83_DATA, &page83, sizeof page83},
                        {METADATA_TBL_ENTRY_GUID_LOG_SECT_SIZE, &logical, sizeof logical},
                        {METADATA_TBL_ENTRY_GUID_PHYS_SECT_SIZE, &physical, sizeof physical},
                        {METADATA_TBL_ENTRY_GUID_VDISK_SIZE, &size, sizeof size}};
  for (const Item& item : items)
    if (const uint32_t rc = m_metadata->WriteMetadata(item.id, item.data, item.length)) return rc;
  if (hasParent) {
    if (!parent || !parentPath) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
    // The link holds the parent's DataWriteGuid as it is now: a later
    // writable open of the parent renews it and breaks the link.
    _GUID linkage{};
    // A parent that is not VHDX has no such identifier, so the link is stored as zeros.
    if (auto* vhdx = dynamic_cast<ImDiskVhdx*>(parent))
      if (const uint32_t rc = vhdx->GetDataModificationId(&linkage)) return rc;
    if (const uint32_t rc = WriteLocator(file->GetPartPath(0), parentPath, linkage)) return rc;
  }

  // Initialised on the plain file first, so that the entries of a kind 1 image are written
  // directly instead of passing through the log one by one.
  if (const uint32_t rc =
          m_bat->Init(file, batOffset, batLength, bytes, blockSize, m_sectorSize, hasParent))
    return rc;
  // Block i lies i block sizes after the start of the payload: with 32 MiB blocks, block 2 starts
  // 64 MiB in. For other kinds the loop does not run and the entries stay zero, as the file was
  // extended.
  for (uint64_t i = 0; kind == 1 && i < payload; ++i)
    if (const uint32_t rc = m_bat->SetEntryForDataBlock(
            i, BatTableEntry::Make(PAYLOAD_BLOCK_FULLY_PRESENT, payloadOffset + i * blockSize)))
      return rc;
  // The whole layout is flushed before the log is set up over it, so later logged changes build on
  // tables that have reached the disk.
  if (const uint32_t rc = file->Flush()) return VIM_FAIL(Log(), rc);
  // The new file is laid out; from here on table changes go through the
  // log.
  m_logRegion = new (m_mm) VhdxTransactionLog(m_mm, Log());
  if (!m_logRegion) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_logRegion->Init(file, logOffset, LOG_REGION_DEFAULT_SIZE, m_headers))
    return rc;
  m_secure = new (m_mm) VhdxSecureFile(file, m_logRegion, m_mm);
  if (!m_secure) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  // The same table again, now over the logged file: from here on its changes are logged as in an
  // opened image.
  if (const uint32_t rc =
          m_bat->Init(m_secure, batOffset, batLength, bytes, blockSize, m_sectorSize, hasParent))
    return rc;
  if (const uint32_t rc = m_metadata->Rebind(m_secure)) return rc;
  m_reserved = {{{0, kMiB},
                 {batOffset, batLength},
                 {metadataOffset, METADATA_REGION_DEFAULT_SIZE},
                 {logOffset, LOG_REGION_DEFAULT_SIZE}},
                4};
  return MakeBlocks(file, bytes, blockSize, hasParent);
}

uint32_t ImDiskVhdx::CreateInternal(const char* path, uint32_t, const void*, uint32_t,
                                    ImDisk* parent, const char* parentPath, VimCreationInfo* info) {
  if (m_opened || !path || !info || info->size == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  VhdxFormatInfo format;
  std::memcpy(&format, info->formatInfo.bytes, sizeof format);
  uint32_t kind = format.kind;
  // An unset kind follows from the parent: 3 with one, 2 without. An explicit 1 or 2 stands even
  // when a parent is passed, and the image is then made without a link.
  if (kind == 0) kind = parent ? 3 : 2;
  if (kind == 3 && !parent) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // Comes before the defaults, which fill only what is still zero; the other way round the
  // parent's sector sizes would not be taken over.
  if (kind == 3) InheritFromParent(parent, format);
  if (format.logicalSectorSize == 0) format.logicalSectorSize = DEFAULT_SECTOR_SIZE;
  if (format.physicalSectorSize == 0) format.physicalSectorSize = DEFAULT_SECTOR_SIZE;
  if (format.blockSize == 0)
    format.blockSize = kind == 3 ? DIFF_DISK_DEFAULT_BLOCK_SIZE : NONDIFF_DISK_DEFAULT_BLOCK_SIZE;
  m_sectorSize = format.logicalSectorSize;
  // The size is compared by dividing the limit, so the product with the sector size cannot
  // overflow later. With 512-byte sectors the largest disk is 2^37 sectors. The sector size is
  // validated earlier in the same condition.
  if (kind > 3 || !ValidBlockSize(format.blockSize) || !ValidSectorSize(m_sectorSize) ||
      !ValidSectorSize(format.physicalSectorSize) || info->size > kMaxDiskBytes / m_sectorSize)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  ImFile* file = nullptr;
  if (const uint32_t rc = CreateVimFileEx(m_mm, Log(), m_param.fileIo, path, 0, &file))
    return VIM_FAIL(Log(), rc);
  if (!file) return VIM_FAIL(Log(), VIM_E_CANNOT_OPEN);
  // Stays set until the layout is complete, so a failure on the way leaves no file behind.
  file->SetDeleteOnExit(true);
  uint32_t rc = 0;
  // Runs after the parent's values are taken, so a child of a VHDX parent keeps the parent's disk
  // identifier. A new one here would make the compatibility check fail.
  if (std::memcmp(&format.diskId, ZEROED_GUID.data(), 16) == 0)
    rc = GenerateRandomGuid(&format.diskId);
  if (rc == 0) rc = CreateLayout(file, info->size * m_sectorSize, format, kind, parent, parentPath);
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

// In sectors; an index without an extent gives 0 rather than an error.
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

// Without metadata info is left untouched. An item that cannot be read leaves its field zero,
// which CreateInternal takes as not chosen.
void ImDiskVhdx::GetFormatInfo(FormatInfo* info, bool forChild) {
  if (!info || !m_metadata) return;
  std::memset(info, 0, sizeof *info);
  VhdxFormatInfo format{};
  MetadataItemPage83Data page83;
  if (m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_PAGE83_DATA, &page83) == 0)
    format.diskId = page83.Page83Data;
  MetadataItemVdLogicalSectorSize logical;
  if (m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_LOG_SECT_SIZE, &logical) == 0)
    format.logicalSectorSize = static_cast<uint32_t>(logical.LogicalSectorSize);
  MetadataItemVdPhysicalSectorSize physical;
  if (m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_PHYS_SECT_SIZE, &physical) == 0)
    format.physicalSectorSize = static_cast<uint32_t>(physical.PhysicalSectorSize);
  MetadataItemFileParametres parameters;
  if (m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_FILE_PARAMS, &parameters) == 0) {
    format.blockSize = static_cast<uint32_t>(parameters.BlockSize);
    // Kinds 1 and 2 are not told apart: both come back as 0. Given to CreateInternal, 0 becomes 2,
    // or 3 when there is a parent.
    format.kind = (parameters.Flags & 2u) ? 3 : 0;
  }
  // A child takes the sector sizes and disk identifier of this image but not its block size.
  if (forChild) {
    format.kind = 3;
    format.blockSize = DIFF_DISK_DEFAULT_BLOCK_SIZE;
  }
  std::memcpy(info->bytes, &format, sizeof format);
}

// Gives zeros when the image is not open, unlike GetFormatInfo, which then changes nothing.
void ImDiskVhdx::GetUuid(_GUID* uuid) {
  if (!uuid) return;
  std::memset(uuid, 0, sizeof *uuid);
  if (!m_metadata) return;
  MetadataItemPage83Data page83;
  if (m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_PAGE83_DATA, &page83) == 0)
    *uuid = page83.Page83Data;
}

// Reads the active header anew at every call and keeps no copy, so the answer includes the
// identifier a writable open has just put there.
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
  if (!m_regions)
    VIM_TRACE(Log(), "UNDEFINED!");
  else
    m_regions->TraceInfo();
  VIM_TRACE(Log(), "METADATA TABLE:");
  if (!m_metadata) VIM_TRACE(Log(), "UNDEFINED!");
}

// ---- Parent links ----

void ImDiskVhdx::InheritFromParent(ImDisk* parent, VhdxFormatInfo& format) {
  // Only a VHDX parent is asked, and only zero fields are filled, so what the caller chose wins.
  // Sector sizes and disk identifier are the values that must be equal when the chain is opened.
  if (!parent || parent->GetVendor() != VIM_FORMAT_VHDX) return;
  FormatInfo info{};
  parent->GetFormatInfo(&info, true);
  VhdxFormatInfo from;
  std::memcpy(&from, info.bytes, sizeof from);
  if (format.logicalSectorSize == 0) format.logicalSectorSize = from.logicalSectorSize;
  if (format.physicalSectorSize == 0) format.physicalSectorSize = from.physicalSectorSize;
  if (std::memcmp(&format.diskId, ZEROED_GUID.data(), 16) == 0) format.diskId = from.diskId;
}

// Shared by creation and relinking. The locator is put together in memory and stored in one step,
// so an error while filling it leaves the metadata as it was.
uint32_t ImDiskVhdx::WriteLocator(const char* ownPath, const char* parentPath,
                                  const _GUID& linkage) {
  if (!ownPath || !m_metadata) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  ParentLocatorCache cache(m_mm, Log());
  cache.SetParentLocatorType(PARENT_LOCATOR_TYPE_VHDX_GUID);
  ParentLocatorAdapter adapter(m_mm, Log());
  if (const uint32_t rc = adapter.Init(&cache, ownPath)) return rc;
  if (const uint32_t rc = adapter.SetWriteGuid(linkage)) return rc;
  if (const uint32_t rc = adapter.SetParentPath(parentPath)) return rc;
  if (const uint32_t rc = MetadataHelper::SetMetadata(*m_metadata, cache, m_mm))
    return VIM_FAIL(Log(), rc);
  return 0;
}

// Compares the identifier stored in the locator with the parent's present one. A mismatch is not
// an error: the call returns 0 with ok false. On an error ok is left alone.
uint32_t ImDiskVhdx::ValidateParentDiskModifId(VimDisk* parent, bool& ok) {
  if (!m_metadata || !parent) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  auto* vhdx = dynamic_cast<ImDiskVhdx*>(parent);
  if (!vhdx) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  ParentLocatorCache cache(m_mm, Log());
  if (const uint32_t rc = MetadataHelper::GetMetadata(*m_metadata, cache, m_mm))
    return VIM_FAIL(Log(), rc);
  const char* own = m_imageFile ? m_imageFile->GetPartPath(0) : nullptr;
  if (!own) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  ParentLocatorAdapter adapter(m_mm, Log());
  if (const uint32_t rc = adapter.Init(&cache, own)) return rc;
  _GUID linkage{}, current{};
  if (const uint32_t rc = adapter.GetWriteGuid(linkage)) return rc;
  if (const uint32_t rc = vhdx->GetDataModificationId(&current)) return rc;
  ok = std::memcmp(&linkage, &current, sizeof linkage) == 0;
  return 0;
}

uint32_t ImDiskVhdx::ValidateCompatibilityOfMetadataOfParentToConnect(VimDisk* parent, bool& ok) {
  if (!parent) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  VimInfo theirs{}, ours{};
  parent->GetInfo(&theirs);
  GetInfo(&ours);
  if (theirs.vendor != VIM_FORMAT_VHDX || ours.vendor != VIM_FORMAT_VHDX)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  VhdxFormatInfo a, b;
  std::memcpy(&a, theirs.formatInfo.bytes, sizeof a);
  std::memcpy(&b, ours.formatInfo.bytes, sizeof b);
  // Every pair must be equal: a child with 4096-byte logical sectors over a 512-byte parent gives
  // ok false even if both hold the same number of bytes. The logical size in the metadata must
  // also match the sector size each disk reports.
  ok = theirs.size == ours.size && a.physicalSectorSize == b.physicalSectorSize &&
       a.logicalSectorSize == b.logicalSectorSize && a.logicalSectorSize == theirs.sectorSize &&
       a.logicalSectorSize == ours.sectorSize &&
       std::memcmp(&a.diskId, &b.diskId, sizeof a.diskId) == 0;
  return 0;
}

uint32_t ImDiskVhdx::OpenParent(uint32_t flags, VimDisk** out, const void* key,
                                uint32_t keyLength) {
  // A parent is only ever read: opening it writable would renew its
  // DataWriteGuid and break every child's link.
  if (!(flags & VIM_OPEN_READ_ONLY)) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // The base class finds and opens the parent; what follows decides whether it still belongs to
  // this child. If the parent was opened writable after the link was made, OpenHead has renewed
  // its identifier and the comparison below refuses it.
  if (const uint32_t rc = ImDisk::OpenParent(flags, out, key, keyLength)) return rc;
  if (!out || !*out) return 0;
  VimInfo info{};
  (*out)->GetInfo(&info);
  // There is no identifier to compare in another format, so such a parent is accepted with a
  // warning in the log.
  if (info.vendor != VIM_FORMAT_VHDX) {
    VIM_TRACE(Log(), "VIMWarning: Opened VHDX disk with non-VHDX parent.\n");
    return 0;
  }
  bool ok = false;
  if (const uint32_t rc = ValidateParentDiskModifId(*out, ok)) return rc;
  if (!ok) return VIM_FAIL(Log(), VIM_E_OPEN_REFUSED);
  if (const uint32_t rc = ValidateCompatibilityOfMetadataOfParentToConnect(*out, ok)) return rc;
  if (!ok) return VIM_FAIL(Log(), VIM_E_OPEN_REFUSED);
  return 0;
}

// Connects whatever it is given: a mismatch is only traced, as the method has no way to return an
// error. SetParentLink refuses the same mismatch. A null parent skips the checks.
void ImDiskVhdx::SetParent(VimDisk* parent) {
  VimInfo info{};
  if (parent) parent->GetInfo(&info);
  if (parent && info.vendor == VIM_FORMAT_VHDX) {
    bool ok = false;
    const uint32_t rc = ValidateCompatibilityOfMetadataOfParentToConnect(parent, ok);
    if (rc != 0)
      VIM_TRACE(Log(),
                "VIMWarning: Can not check compatibility of disk to connect, "
                "ValidateCompatibilityOfMetadataOfParentToConnect failed with error %x. "
                "Connection to parent is potentially invalid.\n",
                rc);
    else if (!ok)
      VIM_TRACE(Log(),
                "VIMWarning: ImDiskVhdx::ValidateCompatibilityOfMetadataOfParentToConnect reports "
                "that parent disk has incompatible metadata. Connection to parent is potentially "
                "invalid.\n");
  } else if (parent) {
    VIM_TRACE(Log(),
              "VIMWarning: User explicitly connected as parent non-VHDX disk. Operation is "
              "potentially unsafe.\n");
  }
  ImDisk::SetParent(parent);
}

// Reads the item and writes it back with one bit changed, so the block size and the other flags
// survive. Detach and SetParentLink rely on this being a single write.
uint32_t ImDiskVhdx::SetHasParent(bool hasParent) {
  MetadataItemFileParametres parameters;
  if (const uint32_t rc = m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_FILE_PARAMS, &parameters))
    return rc;
  const uint32_t flags = parameters.Flags;
  parameters.Flags = hasParent ? (flags | kHasParent) : (flags & ~kHasParent);
  return m_metadata->WriteMetadata(METADATA_TBL_ENTRY_GUID_FILE_PARAMS, &parameters,
                                   sizeof parameters);
}

uint32_t ImDiskVhdx::Detach() {
  // Order for a cut anywhere: the image stops being a child in one write
  // (from then on its partly present blocks read whole), then those blocks
  // are entered as fully present and the bitmap blocks dropped, and only
  // then does the locator go; every step leaves an image that opens and
  // reads as the chain did or as the detached image does.
  uint32_t length = 0;
  // Noted before anything changes. As the locator goes last, one that is still there also marks a
  // detach that was cut short: calling again finds it and repeats the steps, which do no harm when
  // done twice.
  const bool hadLocator =
      m_metadata->GetMetadataLength(METADATA_TBL_ENTRY_GUID_PARENT_LOCATOR, &length) == 0;
  if (const uint32_t rc = SetHasParent(false)) return rc;
  for (uint64_t b = 0; hadLocator && b < m_bat->GetDataBlockCount(); ++b) {
    BatTableEntry entry{};
    if (const uint32_t rc = m_bat->GetEntryForDataBlock(b, entry)) return rc;
    if (entry.State() != PAYLOAD_BLOCK_PARTIALLY_PRESENT) continue;
    // Only the state changes; the block stays where it is. Sectors whose bits were clear now read
    // what the block itself holds and no longer come from the parent.
    if (const uint32_t rc = m_bat->SetEntryForDataBlock(
            b, BatTableEntry::Make(PAYLOAD_BLOCK_FULLY_PRESENT, entry.FileOffset())))
      return rc;
  }
  // An image without parent has no sector bitmap blocks.
  for (uint64_t part = 0; m_bitmap && part < m_bat->GetSectorBitmapBlockCount(); ++part)
    if (const uint32_t rc = m_bat->SetEntryForSBBlock(part, BatTableEntry::Make(0, 0))) return rc;
  bool found = false;
  if (const uint32_t rc = MetadataHelper::RemoveMetadata(*m_metadata, found)) return rc;
  if (found)
    VIM_TRACE(Log(), "VIMWarning: Parent disk has been detached from disk: %s!\n",
              m_imageFile && m_imageFile->GetPartPath(0) ? m_imageFile->GetPartPath(0) : "Unknown");
  return 0;
}

uint32_t ImDiskVhdx::CheckRoomForBitmaps() {
  // A child's table has a sector bitmap entry after every chunk: an image
  // whose table region cannot hold them would no longer open as a child.
  RegionTableEntry batRegion;
  MetadataItemFileParametres parameters;
  MetadataItemDiskSize diskSize;
  if (const uint32_t rc = m_regions->GetRegionLocation(REGION_TBL_ENTRY_GUID_BAT, &batRegion))
    return rc;
  if (const uint32_t rc = m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_FILE_PARAMS, &parameters))
    return rc;
  if (const uint32_t rc = m_metadata->GetItem(METADATA_TBL_ENTRY_GUID_VDISK_SIZE, &diskSize))
    return rc;
  uint64_t total = 0;
  // Counts the entries as for a child (the true argument), whatever the image is now. At 8 bytes
  // each, a region of 1 MiB holds 131072 entries; one more is refused.
  if (!VhdxBat::CalculateBatMetric(diskSize.VirtualDiskSize, parameters.BlockSize, m_sectorSize,
                                   true, &total, nullptr, nullptr, nullptr) ||
      total > batRegion.Length / 8)
    return VIM_FAIL(Log(), VIM_E_NOT_SUPPORTED);
  return 0;
}

// A null path detaches; otherwise the link is written. Only the file changes: m_bitmap and the
// extent keep the mode the image was opened in.
uint32_t ImDiskVhdx::SetParentLink(const char* parentPath, VimDisk* parent) {
  if (!m_metadata || !m_bat) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // The table changes below in an order a cut must keep: nothing held back
  // may come after them.
  if (const uint32_t rc = CommitNewBlocks()) return rc;
  if (!parentPath) return Detach();
  // Stays zero when no parent object is given or it is not VHDX. A VHDX parent opened through such
  // a link would then fail the identifier check in OpenParent.
  _GUID linkage{};
  VimInfo info{};
  if (parent) parent->GetInfo(&info);
  if (parent && info.vendor == VIM_FORMAT_VHDX) {
    bool ok = false;
    if (const uint32_t rc = ValidateCompatibilityOfMetadataOfParentToConnect(parent, ok)) return rc;
    if (!ok) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
    auto* vhdx = dynamic_cast<ImDiskVhdx*>(parent);
    if (!vhdx) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
    if (const uint32_t rc = vhdx->GetDataModificationId(&linkage)) return rc;
  } else if (parent) {
    VIM_TRACE(Log(),
              "VIMWarning: User explicitly set parent link to non-VHDX disk. Operation is "
              "potentially unsafe.\n");
  }
  const char* own = m_imageFile ? m_imageFile->GetPartPath(0) : nullptr;
  if (!own) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // An image that already has a bitmap was opened as a child, so its table had room for the extra
  // entries. The check comes before the first write, so a refusal leaves the metadata unchanged.
  if (!m_bitmap)
    if (const uint32_t rc = CheckRoomForBitmaps()) return rc;
  // The locator is in place before the image counts as a child.
  if (const uint32_t rc = WriteLocator(own, parentPath, linkage)) return rc;
  return SetHasParent(true);
}

}  // namespace VIM

#undef VIM_SOURCE
