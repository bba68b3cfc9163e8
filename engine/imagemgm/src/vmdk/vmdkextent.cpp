// SPDX-License-Identifier: GPL-2.0-or-later
// ImExtentVmdk: opening and checking a sparse extent, reading, the writer
// for extents without markers, allocation queries and the trace. The writer
// for extents with markers and the commit of stream-optimized extents are
// in vmdkstream.cpp.
#include "engine/imagemgm/src/vmdk/vmdkextent.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

namespace {

#define VIM_SOURCE "vmdk/vmdkextent"
// Open reads the last three sectors as one block, so the footer header sits at tail + 512. The
// block has to outlive Open, because m_header then points into it.
constexpr uint32_t kTailBytes = 3 * VIM_SECTOR_SIZE;
// Put in the footer's magic field before the read, so a buffer the read left unfilled cannot pass
// as a footer.
constexpr uint32_t kNotMagic = 0xA9B2BBB4;  // ~VMDK_MAGIC

// Rounds up: 2048 bytes take 4 sectors and 2049 take 5. Dividing first avoids the overflow that
// adding 511 could cause.
uint64_t Sectors(uint64_t bytes) {
  return bytes / VIM_SECTOR_SIZE + (bytes % VIM_SECTOR_SIZE ? 1 : 0);
}

// Half-open and in sectors: `to` is the first sector past the range, and from == to is empty.
struct Range {
  uint64_t from, to;
};

// Ranges that only touch do not overlap: {0, 1} and {1, 5} are apart. The empty {0, 0} overlaps
// nothing, so a place that was not found can be tested like the others.
bool Overlap(const Range& a, const Range& b) { return a.from < b.to && b.from < a.to; }

void SortRanges(Range* ranges, uint64_t count) {
  std::sort(ranges, ranges + count, [](const Range& a, const Range& b) { return a.from < b.from; });
}

// The places the header names that no table and no grain may touch: the
// header and what precedes the grains, the embedded descriptor (as far as
// the file goes), and the two directories of `dirSectors` each, which
// must lie inside the file and apart. False when they do not.
struct FixedRanges {
  Range list[4];
  uint32_t count = 0;
  // Kept apart from the list because the tables are tested against these three but not against
  // list[0]: grain tables may lie in the area before the first grain.
  Range descriptor{0, 0}, gd{0, 0}, rgd{0, 0};

  bool Place(const VMDKSparseHeader& h, uint64_t end, uint64_t directoryEntries,
             uint64_t dirSectors, uint64_t gdAt, uint64_t rgdAt) {
    // With overHead 0 the header's own sector is still covered.
    list[count++] = {0, std::max<uint64_t>(h.overHead, 1)};
    // A descriptor that runs past the end is cut, not refused: offset 1, size 20 and end 11 give
    // {1, 11}. One that starts at or past the end is left out.
    if (h.descriptorSize != 0 && h.descriptorOffset < end) {
      descriptor = {
          h.descriptorOffset,
          h.descriptorOffset + std::min<uint64_t>(h.descriptorSize, end - h.descriptorOffset)};
      list[count++] = descriptor;
    }
    // Without directory entries there is nothing to locate, so the two offsets are not looked at.
    if (directoryEntries == 0) return true;
    // gdAt > end is tested first so that end - gdAt cannot wrap. Sector 0 holds the header and
    // cannot hold a directory.
    if (gdAt == 0 || gdAt > end || dirSectors > end - gdAt) return false;
    gd = {gdAt, gdAt + dirSectors};
    list[count++] = gd;
    // A redundant directory is optional; offset 0 means there is none.
    if (rgdAt == 0) return true;
    if (rgdAt > end || dirSectors > end - rgdAt) return false;
    rgd = {rgdAt, rgdAt + dirSectors};
    if (Overlap(gd, rgd)) return false;
    list[count++] = rgd;
    return true;
  }
};

// Sorted and merged into disjoint ranges, in place; answers how many.
uint64_t MergeRanges(Range* ranges, uint64_t count) {
  SortRanges(ranges, count);
  uint64_t merged = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Empty ranges are dropped; they would break the order of the ends that OverlapsMetadata
    // searches by.
    if (ranges[i].from >= ranges[i].to) continue;
    // Touching ranges are joined too: {0, 1}, {1, 21}, {128, 130} become {0, 21}, {128, 130}.
    // Writing in place works because merged is never ahead of i.
    if (merged > 0 && ranges[i].from <= ranges[merged - 1].to)
      ranges[merged - 1].to = std::max(ranges[merged - 1].to, ranges[i].to);
    else
      ranges[merged++] = ranges[i];
  }
  return merged;
}

}  // namespace

ImExtentVmdk::ImExtentVmdk(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk,
                           OMVL::ICompressIo* compressIo, void** grainBuffer,
                           void** compressedBuffer)
    : ImFileExtent(log, mm, disk, "VMDK sparse extent"),
      m_compressIo(compressIo),
      m_gt(mm, log),
      m_grainBuffer(grainBuffer),
      m_compressedBuffer(compressedBuffer) {}

ImExtentVmdk::~ImExtentVmdk() {
  // m_header points into one of these two buffers and is not freed itself. Once a footer is in use
  // the first header's buffer is already gone, so one of the two is freed.
  if (m_tail)
    m_mm->Free(m_tail);
  else if (m_headerBuffer)
    m_mm->Free(m_headerBuffer);
  if (m_compressor) m_compressor->Destroy();
  if (m_directoryCopy) m_mm->Free(m_directoryCopy);
  if (m_tableCopy) m_mm->Free(m_tableCopy);
  if (m_meta) m_mm->Free(m_meta);
}

// ---- Opening ----

uint32_t ImExtentVmdk::Open(ImFile* file, uint64_t fileSize, uint64_t startSector,
                            VMDKSparseHeader** headerOut) {
  if (!file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // A partial sector at the end of the file is not counted: 1000 bytes make 1 sector.
  uint64_t sectors = fileSize / VIM_SECTOR_SIZE;
  if (sectors == 0) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);

  uint8_t* headerBuffer = static_cast<uint8_t*>(m_mm->Malloc(VIM_SECTOR_SIZE));
  if (!headerBuffer) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  uint8_t* tail = nullptr;
  OMVL::ICompress* compressor = nullptr;
  VMDKSparseHeader* header = reinterpret_cast<VMDKSparseHeader*>(headerBuffer);
  // Until the members are set, the buffers and the compressor belong to these locals, and every
  // error exit has to go through here to release them. What has not been made yet, or was handed
  // on, is null and skipped.
  auto fail = [&](uint32_t rc) {
    if (tail) m_mm->Free(tail);
    if (headerBuffer) m_mm->Free(headerBuffer);
    if (compressor) compressor->Destroy();
    return VIM_FAIL(m_log, rc);
  };

  if (uint32_t rc = file->ReadBytes(0, headerBuffer, VIM_SECTOR_SIZE)) return fail(rc);
  if (header->magicNumber != VMDK_MAGIC) return fail(VIM_E_INVALID_IMAGE);

  // A finalized stream keeps its real header in the footer near the end.
  if ((header->flags & VMDK_FLAG_MARKERS) && header->gdOffset == VMDK_GD_AT_END && sectors > 4) {
    tail = static_cast<uint8_t*>(m_mm->Malloc(kTailBytes));
    if (!tail) return fail(VIM_E_NO_MEMORY);
    auto* footer = reinterpret_cast<VMDKSparseHeader*>(tail + VIM_SECTOR_SIZE);
    footer->magicNumber = kNotMagic;
    if (uint32_t rc = file->ReadBytes((sectors - 3) * VIM_SECTOR_SIZE, tail, kTailBytes))
      return fail(rc);
    // The footer must agree with the first header in magic, version and flags; its other fields
    // replace the first header's without being compared.
    const bool valid = footer->magicNumber == header->magicNumber &&
                       footer->version == header->version && footer->flags == header->flags;
    if (!valid) return fail(VIM_E_INVALID_IMAGE);
    // The marker and the end-of-stream sector are rebuilt in memory, so the tail holds well-formed
    // ones whatever the file had there.
    std::memset(tail, 0, VIM_SECTOR_SIZE);
    auto* marker = reinterpret_cast<VMDKMarker*>(tail);
    marker->val = 1;
    marker->type = VMDK_MARKER_FOOTER;
    std::memset(tail + 2 * VIM_SECTOR_SIZE, 0, VIM_SECTOR_SIZE);
    // From here the header lives inside the tail. The pointer is cleared so that neither fail nor
    // the destructor frees the old buffer again.
    m_mm->Free(headerBuffer);
    headerBuffer = nullptr;
    header = footer;
    // The tail does not count as part of the extent: of 1000 sectors 997 remain, and a grain or
    // table reaching into the last three is refused.
    sectors -= 3;
  }

  if (header->flags & VMDK_FLAG_COMPRESSED) {
    if (!m_compressIo) return fail(VIM_E_NO_COMPRESSION);
    const uint16_t algorithm = header->compressAlgorithm;
    if (algorithm != VMDK_COMPRESS_DEFLATE && algorithm != VMDK_COMPRESS_NONE)
      return fail(VIM_E_NO_COMPRESSION);
    // Even with algorithm "none" a provider is made. The flag alone decides that grains are stored
    // as records with a head, and Read takes the record path whenever m_compressor is set.
    const uint32_t provider =
        algorithm == VMDK_COMPRESS_DEFLATE ? OMVL::COMPRESS_DEFLATE : OMVL::COMPRESS_NONE;
    if (uint32_t rc = m_compressIo->CreateProvider(provider, &compressor)) {
      // The failed call may have left something here that fail must not destroy.
      compressor = nullptr;
      return fail(rc);
    }
  }

  // Both values serve as divisors or table sizes later on; Read, for one, divides by the grain
  // size.
  if (header->grainSize == 0 || header->numGTEsPerGT == 0) return fail(VIM_E_INVALID_IMAGE);
  // The grain limit keeps byte counts within 32 bits: 0x10000 sectors are 32 MiB, and a compressed
  // record of two grains and its head is just over 64 MiB.
  if (header->grainSize > kVmdkMaxGrainSectors || header->numGTEsPerGT > kVmdkMaxGTEsPerGT ||
      header->capacity > kVmdkMaxCapacity)
    return fail(VIM_E_INVALID_IMAGE);

  if (uint32_t rc = m_gt.Init(file, VIM_SECTOR_SIZE, header)) return fail(rc);

  // The members are set before the layout check because ValidateLayout works on m_file, m_header
  // and m_endSector.
  m_file = file;
  m_header = header;
  m_headerBuffer = headerBuffer;
  m_tail = tail;
  m_compressor = compressor;
  m_sectorSize = VIM_SECTOR_SIZE;
  m_endSector = sectors;
  m_startSector = startSector;
  if (uint32_t rc = ValidateLayout()) {
    // Back to unbound; the caller destroys the extent.
    m_file = nullptr;
    // Clearing the members gives ownership back to the locals, which fail then releases. Left set,
    // the destructor would release the same buffers and compressor a second time.
    m_header = nullptr;
    m_headerBuffer = nullptr;
    m_tail = nullptr;
    m_compressor = nullptr;
    return fail(rc);
  }
  if (headerOut) *headerOut = header;
  return 0;
}

// Every table the directories name lies inside the file, clear of the
// header, the descriptor, the directories and each other, and the
// redundant tables keep the primary ones' distance. The metadata map
// (merged ranges) that grains are later checked against is kept.
uint32_t ImExtentVmdk::ValidateLayout() {
  const VMDKSparseHeader& h = *m_header;
  const uint64_t end = m_endSector;
  const uint64_t directoryEntries = m_gt.GetDirectoryEntries();
  // Directory and table entries take 4 bytes each: 512 entries per table make 2048 bytes, so k is
  // 4 sectors.
  const uint64_t d = Sectors(directoryEntries * 4);
  const uint64_t k = Sectors(uint64_t{h.numGTEsPerGT} * 4);
  const uint64_t gd = h.gdOffset;
  const uint64_t rgd = m_gt.GetRgdOffset();
  // Bounds the allocations below and keeps the directory's size, at most 4 MiB, within the 32-bit
  // length of the read.
  if (directoryEntries > kVmdkMaxDirectoryEntries) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (h.overHead > end) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  FixedRanges fixed;
  if (!fixed.Place(h, end, directoryEntries, d, gd, rgd))
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);

  // The grain tables the directories name.
  const uint64_t maxRanges = fixed.count + directoryEntries * (rgd != 0 ? 2 : 1);
  // Room for the fixed ranges plus one table per directory entry, or two with a redundant
  // directory, so the appends below need no bound check.
  auto* ranges = static_cast<Range*>(m_mm->Malloc(sizeof(Range) * (maxRanges ? maxRanges : 1)));
  // The extra byte keeps the request above zero for an empty directory.
  auto* raw = static_cast<uint8_t*>(m_mm->Malloc(directoryEntries * 4 + 1));
  if (!ranges || !raw) {
    if (ranges) m_mm->Free(ranges);
    if (raw) m_mm->Free(raw);
    return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  }
  // Tables are kept off sector 0 only, not off the whole overHead area, where they may well lie.
  const Range header{0, 1};
  uint64_t count = 0;
  // Reads one directory into raw and appends its tables to ranges. The redundant pass needs gd and
  // rgd both placed, as the distance between them is what it checks.
  auto readTables = [&](uint64_t at, bool redundant) -> uint32_t {
    if (uint32_t r = m_file->ReadBytes(at * VIM_SECTOR_SIZE, raw,
                                       static_cast<uint32_t>(directoryEntries * 4)))
      return r;
    for (uint64_t i = 0; i < directoryEntries; ++i) {
      const uint64_t t = le::get<uint32_t>(raw + 4 * i);
      if (redundant) {
        // The writer keeps the redundant table as far from the primary one
        // as the redundant directory from the primary directory.
        uint32_t primary = 0;
        if (uint32_t r = m_gt.ReadDirectoryEntry(i, &primary)) return r;
        // With gd 26, rgd 21 and a primary table at 27, the redundant one must be at 27 + 21 - 26
        // = 22. A primary entry of 0 requires a redundant 0.
        const uint64_t expected = primary == 0 ? 0 : primary + rgd - gd;
        if (t != expected) return VIM_E_INVALID_IMAGE;
      }
      // Entry 0 means the directory has no table here; its grains take no space in the map.
      if (t == 0) continue;
      const Range table{t, t + k};
      // t > end comes first so that end - t cannot wrap.
      if (t > end || k > end - t || Overlap(table, header) || Overlap(table, fixed.descriptor) ||
          Overlap(table, fixed.gd) || Overlap(table, fixed.rgd))
        return VIM_E_INVALID_IMAGE;
      ranges[count++] = table;
    }
    return 0;
  };
  uint32_t rc = 0;
  if (directoryEntries != 0) {
    rc = readTables(gd, false);
    if (rc == 0 && rgd != 0) rc = readTables(rgd, true);
  }
  if (rc == 0) {
    // Once sorted, comparing neighbours finds any overlap. Primary and redundant tables are in one
    // list, so two entries naming the same table fail as well.
    SortRanges(ranges, count);
    for (uint64_t i = 1; i < count; ++i)
      if (ranges[i].from < ranges[i - 1].to) rc = VIM_E_INVALID_IMAGE;  // tables overlap
  }
  if (rc == 0) {
    // The fixed ranges join only after the overlap test: the overHead range may contain tables,
    // which would then count as a clash. Merging absorbs them instead.
    for (uint32_t i = 0; i < fixed.count; ++i) ranges[count++] = fixed.list[i];
    const uint64_t merged = MergeRanges(ranges, count);
    auto* meta = static_cast<uint64_t*>(m_mm->Malloc(sizeof(uint64_t) * 2 * (merged ? merged : 1)));
    if (!meta) {
      rc = VIM_E_NO_MEMORY;
    } else {
      for (uint64_t i = 0; i < merged; ++i) {
        meta[2 * i] = ranges[i].from;
        meta[2 * i + 1] = ranges[i].to;
      }
      // The old map is replaced only once the new one is complete.
      if (m_meta) m_mm->Free(m_meta);
      m_meta = meta;
      m_metaCount = static_cast<uint32_t>(merged);
    }
  }
  m_mm->Free(ranges);
  m_mm->Free(raw);
  if (rc != 0) return VIM_FAIL(m_log, rc);
  return 0;
}

// Expects from < to. With ranges [0, 128) and [500, 504), the query [128, 256) skips the first,
// which ends at 128, and finds the second starting too late, so the answer is false.
bool ImExtentVmdk::OverlapsMetadata(uint64_t from, uint64_t to) const {
  // The first range that ends after `from`.
  uint32_t lo = 0, hi = m_metaCount;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (m_meta[2 * mid + 1] <= from)
      lo = mid + 1;
    else
      hi = mid;
  }
  // This one range decides: those before it end at or before `from`, and those after it start
  // later still.
  return lo < m_metaCount && m_meta[2 * lo] < to;
}

uint32_t ImExtentVmdk::CheckGrain(uint64_t e, uint64_t sectors) {
  // Compared by subtraction so that e + sectors cannot wrap. A grain may end exactly at
  // m_endSector but not start there.
  if (e >= m_endSector || sectors > m_endSector - e) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (OverlapsMetadata(e, e + sectors)) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

// ---- Reading ----

uint32_t ImExtentVmdk::GetBlockSize() {
  // Without a header the answer is 128 sectors, 64 KiB. The narrowing loses nothing, because Open
  // refuses grains above 0x10000 sectors.
  return m_header ? static_cast<uint32_t>(static_cast<uint64_t>(m_header->grainSize)) : 128;
}

// A whole number of grains, so it can differ from the header's capacity.
uint64_t ImExtentVmdk::GetCapacity() { return m_gt.GetTotalBlocks() * GetBlockSize(); }

// An entry of 0 means the grain is unallocated. Any other value is the file sector where the
// grain, or its compressed record, starts. *entry is not written on failure.
uint32_t ImExtentVmdk::LookUp(uint64_t grain, uint32_t* entry, uint32_t* table) {
  uint8_t raw[4];
  if (uint32_t rc = m_gt.ReadEx(grain, raw, table, nullptr)) return VIM_FAIL(m_log, rc);
  *entry = le::get<uint32_t>(raw);
  return 0;
}

// Overwrites the shared grain buffer, which the caller must know to be allocated. The parent is
// addressed in disk sectors: start 2048, grain 3 and 128 sectors per grain give 2432.
uint32_t ImExtentVmdk::FillFromParent(uint64_t grain) {
  const uint32_t g = GetBlockSize();
  auto* buffer = static_cast<uint8_t*>(*m_grainBuffer);
  std::memset(buffer, 0, uint64_t{g} * VIM_SECTOR_SIZE);
  if (VimDisk* parent = m_disk->GetParent()) {
    if (uint32_t rc = parent->Read(m_startSector + grain * g, g, buffer))
      return VIM_FAIL(m_log, rc);
  }
  return 0;
}

uint32_t ImExtentVmdk::Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) {
  if (!m_file || !buffer || !m_header) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Stays 1 only if no grain touched by the read is allocated in this extent; the first allocated
  // one clears the bit.
  if (flags) *flags = 1;
  const uint32_t g = GetBlockSize();
  if (g == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  // One piece per grain: with 128-sector grains, 200 sectors from sector 100 are read as 28, 128
  // and 44.
  while (done < count) {
    const uint64_t grain = (sector + done) / g;
    const uint32_t off = static_cast<uint32_t>((sector + done) - grain * g);
    const uint32_t n = std::min<uint32_t>(g - off, count - done);
    uint8_t* piece = out + uint64_t{done} * VIM_SECTOR_SIZE;
    uint32_t e = 0;
    if (uint32_t rc = LookUp(grain, &e)) return VIM_FAIL(m_log, rc);
    if (e == 0) {
      if (VimDisk* parent = m_disk->GetParent()) {
        if (uint32_t rc = parent->Read(m_startSector + sector + done, n, piece))
          return VIM_FAIL(m_log, rc);
      } else {
        std::memset(piece, 0, uint64_t{n} * VIM_SECTOR_SIZE);
      }
    } else {
      if (flags) *flags &= ~1u;
      if (!m_compressor) {
        // The whole grain is checked even when only a part of it is read.
        if (uint32_t rc = CheckGrain(e, g)) return VIM_FAIL(m_log, rc);
        if (uint32_t rc = m_file->ReadBytes((uint64_t{e} + off) * VIM_SECTOR_SIZE, piece,
                                            n * VIM_SECTOR_SIZE))
          return VIM_FAIL(m_log, rc);
      } else {
        // A compressed grain cannot be entered in the middle, so all of it is unpacked into the
        // shared buffer and the wanted part copied out.
        if (uint32_t rc = ReadDecompress(e, grain)) return VIM_FAIL(m_log, rc);
        std::memcpy(piece, static_cast<uint8_t*>(*m_grainBuffer) + uint64_t{off} * VIM_SECTOR_SIZE,
                    uint64_t{n} * VIM_SECTOR_SIZE);
      }
    }
    done += n;
  }
  return 0;
}

uint32_t ImExtentVmdk::ReadDecompress(uint64_t sector, uint64_t grain) {
  const uint32_t g = GetBlockSize();
  if (g == 0 || sector > m_endSector) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!m_compressor) return 0;
  // The disk allocates these after its extents are opened, so they can still be null.
  if (!*m_grainBuffer || !*m_compressedBuffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Also makes sure that RecordRoom returns at least one sector, so the record's 12-byte head is
  // really read before it is looked at.
  if (uint32_t rc = CheckGrain(sector, 1)) return VIM_FAIL(m_log, rc);
  const uint64_t grainBytes = uint64_t{g} * VIM_SECTOR_SIZE;
  // The record's size is known only from its head, so the largest possible record is read at once.
  // The compressed buffer has to hold two grains and the head.
  const uint64_t length = RecordRoom(sector);
  auto* record = static_cast<uint8_t*>(*m_compressedBuffer);
  if (uint32_t rc =
          m_file->ReadBytes(sector * VIM_SECTOR_SIZE, record, static_cast<uint32_t>(length)))
    return VIM_FAIL(m_log, rc);
  const VMDKGrainRecord* head = reinterpret_cast<const VMDKGrainRecord*>(record);
  const uint64_t size = head->size;
  // Must come before Decompress, which is given the size from the file as its input length.
  if (uint32_t rc = CheckGrainRecord(sector, grain, *head, length)) return VIM_FAIL(m_log, rc);
  uint32_t produced = 0;
  auto* out = static_cast<uint8_t*>(*m_grainBuffer);
  if (uint32_t rc =
          m_compressor->Decompress(record + sizeof(VMDKGrainRecord), static_cast<uint32_t>(size),
                                   out, static_cast<uint32_t>(grainBytes), &produced))
    return VIM_FAIL(m_log, rc);
  // A short grain reads as zeros past its data, never as stale bytes.
  if (produced < grainBytes) std::memset(out + produced, 0, grainBytes - produced);
  return 0;
}

uint64_t ImExtentVmdk::RecordRoom(uint64_t sector) {
  // For 128-sector grains this is 131072 + 12 = 131084 bytes, matching the limit CheckGrainRecord
  // sets on the size.
  const uint64_t most = 2 * uint64_t{GetBlockSize()} * VIM_SECTOR_SIZE + sizeof(VMDKGrainRecord);
  if (sector >= m_endSector) return 0;
  return std::min(most, (m_endSector - sector) * VIM_SECTOR_SIZE);
}

uint32_t ImExtentVmdk::CheckGrainRecord(uint64_t sector, uint64_t grain,
                                        const VMDKGrainRecord& head, uint64_t room) {
  const uint64_t g = GetBlockSize();
  const uint64_t size = head.size;
  if (size > 2 * g * VIM_SECTOR_SIZE) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The record lies inside the file and clear of metadata, and is the one
  // of this grain.
  if (size + sizeof(VMDKGrainRecord) > room) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  // The earlier check covered the first sector only; now the size is known. 1000 bytes of data and
  // the head make 1012, so 2 sectors are checked.
  if (uint32_t rc = CheckGrain(sector, Sectors(size + sizeof(VMDKGrainRecord))))
    return VIM_FAIL(m_log, rc);
  // Grain 5 of 128 sectors must carry lba 640. Otherwise a wrong table entry would return another
  // grain's data without an error.
  if (head.lba != grain * g) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

// Answers for one grain only, from offset to its end: offset 100 of 128 gives 28 sectors.
// Unallocated says nothing about the parent, which is not asked.
uint32_t ImExtentVmdk::GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                                          bool* allocated) {
  const uint32_t g = GetBlockSize();
  if (offset >= g) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t e = 0;
  if (uint32_t rc = LookUp(block, &e)) return VIM_FAIL(m_log, rc);
  if (allocated) *allocated = e != 0;
  if (sectors) *sectors = g - offset;
  return 0;
}

// ---- Writing without markers ----

uint32_t ImExtentVmdk::Write(uint64_t sector, uint32_t count, const void* data,
                             uint32_t writeFlags) {
  // An extent without a header goes to FastWrite, which refuses it.
  const uint32_t rc = (m_header && (m_header->flags & VMDK_FLAG_MARKERS))
                          ? SimpleWrite(sector, count, data, writeFlags)
                          : FastWrite(sector, count, data, writeFlags);
  if (rc != 0) return VIM_FAIL(m_log, rc);
  return 0;
}

// Splits the request into runs of grains and writes the data of each run with a single call. New
// runs are appended to the file; allocated ones are overwritten where they are.
uint32_t ImExtentVmdk::FastWrite(uint64_t sector, uint32_t count, const void* data,
                                 uint32_t writeFlags) {
  if (!m_file || !data || !m_header) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint32_t g = GetBlockSize();
  if (g == 0 || !*m_grainBuffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const auto* in = static_cast<const uint8_t*>(data);
  uint64_t f = sector / g;
  // The grain after the last one touched: sector 100 and count 200 with 128-sector grains give 427
  // / 128 = 3.
  const uint64_t endGrain = (sector + count + g - 1) / g;
  uint32_t cur = 0;
  if (uint32_t rc = LookUp(f, &cur)) return VIM_FAIL(m_log, rc);
  uint32_t done = 0;
  while (done < count) {
    // Only the first run can start inside a grain.
    const uint32_t off = done == 0 ? static_cast<uint32_t>(sector - f * g) : 0;
    // A run of grains: all unallocated, or following each other in the file.
    uint32_t r = 1;
    uint32_t next = 0;
    while (f + r < endGrain) {
      if (uint32_t rc = LookUp(f + r, &next)) return VIM_FAIL(m_log, rc);
      // With cur 1000 and 128-sector grains, entries 1128 and 1256 continue the run. Any other
      // value ends it and stays in next, the first entry of the following run.
      const bool continues = (cur == 0 && next == 0) ||
                             (cur != 0 && uint64_t{next} == uint64_t{cur} + uint64_t{r} * g);
      if (!continues) break;
      ++r;
    }
    // The request ends with this run; next still holds an entry from inside it and must not be
    // carried on.
    if (f + r >= endGrain) next = 0;
    const uint32_t n =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{r} * g - off, count - done));
    const uint8_t* piece = in + uint64_t{done} * VIM_SECTOR_SIZE;
    uint64_t at = cur;
    const bool fresh = cur == 0;
    if (fresh) {
      // New grains at the end of the file.
      at = m_endSector;
      const uint64_t newEnd = m_endSector + uint64_t{r} * g;
      // Checked before the file grows, so a refused write leaves its size alone.
      if (newEnd > 0xFFFFFFFFull) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);  // entries are 32-bit
      if (uint32_t rc = m_file->SetSize(newEnd * VIM_SECTOR_SIZE)) return VIM_FAIL(m_log, rc);
      // Moved on before any data is written: if a later step fails, the new sectors stay unused
      // instead of being given out again.
      m_endSector = newEnd;
      const bool headPartial = off != 0;
      // One grain that is partial at both ends is filled once, by the head case. Sector 100 with
      // count 200 fills grains 0 and 2; grain 1 is fully covered by the caller's data.
      const bool tailPartial =
          done + n == count && (sector + count) % g != 0 && (off == 0 || r > 1);
      if (headPartial) {
        // The filler has to be written before the data, which then overwrites its part of the
        // grain. In the other order the parent's sectors would replace the new ones.
        if (uint32_t rc = FillFromParent(f)) return VIM_FAIL(m_log, rc);
        if (uint32_t rc =
                m_file->WriteBytes(at * VIM_SECTOR_SIZE, *m_grainBuffer, g * VIM_SECTOR_SIZE))
          return VIM_FAIL(m_log, rc);
      }
      if (tailPartial) {
        if (uint32_t rc = FillFromParent(f + r - 1)) return VIM_FAIL(m_log, rc);
        if (uint32_t rc = m_file->WriteBytes((at + uint64_t{r - 1} * g) * VIM_SECTOR_SIZE,
                                             *m_grainBuffer, g * VIM_SECTOR_SIZE))
          return VIM_FAIL(m_log, rc);
      }
    } else {
      // All grains of the run are checked before the single write, so a bad one stops it before
      // any of the run is changed.
      for (uint32_t i = 0; i < r; ++i)
        if (uint32_t rc = CheckGrain(uint64_t{cur} + uint64_t{i} * g, g))
          return VIM_FAIL(m_log, rc);
    }
    if (uint32_t rc = m_file->WriteBytes((at + off) * VIM_SECTOR_SIZE, piece, n * VIM_SECTOR_SIZE))
      return VIM_FAIL(m_log, rc);
    // Only now that the grains hold their data do the tables point to them.
    if (fresh && (writeFlags & VIM_WRITE_RECORD)) {
      for (uint32_t i = 0; i < r; ++i) {
        uint8_t entry[4];
        // The cast is exact because newEnd was held to 32 bits above.
        le::put<uint32_t>(entry, static_cast<uint32_t>(at + uint64_t{i} * g));
        if (uint32_t rc = m_gt.Write(f + i, entry)) return VIM_FAIL(m_log, rc);
      }
    }
    f += r;
    // The entry that ended the run was already looked up, so the next round starts with it.
    cur = next;
    done += n;
  }
  return 0;
}

// ---- Trace ----

void ImExtentVmdk::TraceInfo() {
  if (!m_log) return;
  // The trace is optional: without memory it is left out and no error is raised.
  auto* line = static_cast<char*>(m_mm->Malloc(65));
  if (!line) return;
  if (m_header) {
    const VMDKSparseHeader& h = *m_header;
    OMVL::CLog* log = m_log;
    log->AddMessage("Hosted VMDK sparse extent");
    // The tail is only set when the footer was taken as the header.
    log->AddMessage(m_tail ? "Footer" : "Header");
    // The header fields are little-endian wrapper types, so they are converted to plain integers
    // before going through a variable argument list.
    log->AddMessage("magicNumber:                  0x%08x", static_cast<uint32_t>(h.magicNumber));
    log->AddMessage("version:                      0x%08x", static_cast<uint32_t>(h.version));
    log->AddMessage("flags:                        0x%08x", static_cast<uint32_t>(h.flags));
    log->AddMessage("capacity:                     0x%016llx",
                    static_cast<unsigned long long>(h.capacity));
    log->AddMessage("grainSize:                    0x%016llx",
                    static_cast<unsigned long long>(h.grainSize));
    log->AddMessage("descriptorOffset:             0x%016llx",
                    static_cast<unsigned long long>(h.descriptorOffset));
    log->AddMessage("descriptorSize:               0x%016llx",
                    static_cast<unsigned long long>(h.descriptorSize));
    log->AddMessage("numGTEsPerGT:                 0x%08x", static_cast<uint32_t>(h.numGTEsPerGT));
    log->AddMessage("rgdOffset:                    0x%016llx",
                    static_cast<unsigned long long>(h.rgdOffset));
    log->AddMessage("gdOffset:                     0x%016llx",
                    static_cast<unsigned long long>(h.gdOffset));
    log->AddMessage("overHead:                     0x%016llx",
                    static_cast<unsigned long long>(h.overHead));
    log->AddMessage("uncleanShutdown:              0x%02x", h.uncleanShutdown);
    log->AddMessage("singleEndLineChar:            0x%02x", h.singleEndLineChar);
    log->AddMessage("nonEndLineChar:               0x%02x", h.nonEndLineChar);
    log->AddMessage("doubleEndLineChar1:           0x%02x", h.doubleEndLineChar1);
    log->AddMessage("doubleEndLineChar2:           0x%02x", h.doubleEndLineChar2);
    const bool compressed = (h.flags & VMDK_FLAG_COMPRESSED) != 0;
    if (compressed)
      log->AddMessage("compressAlgorithm:            0x%02x",
                      static_cast<uint16_t>(h.compressAlgorithm));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&h);
    const uint32_t from = compressed ? 79 : 78;
    const uint32_t total = VIM_SECTOR_SIZE - from;
    if (safe_memchk(bytes + from, 0, total)) {
      const uint32_t n = DumpBytes(bytes + from, line, 8);
      // Five bytes: the four characters and the terminating zero.
      std::memcpy(line + n, " ...", 5);
      log->AddMessage("padding:                      %s", line);
    } else {
      for (uint32_t at = 0; at < total; at += 16) {
        // The last row may be short: 433 padding bytes make 27 rows of 16 and one of a single
        // byte.
        const uint32_t n = DumpBytes(bytes + from + at, line, std::min<uint32_t>(16, total - at));
        line[n] = 0;
        if (at == 0)
          log->AddMessage("padding:                      %s", line);
        else
          log->AddMessage("                              %s", line);
      }
    }
  }
  m_mm->Free(line);
}

}  // namespace VIM

#undef VIM_SOURCE
