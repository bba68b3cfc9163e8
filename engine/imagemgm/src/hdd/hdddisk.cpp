// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/hdd/hdddisk.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/flat/flatdisk.h"

namespace VIM {

namespace {

// Reads and writes sparse images: a header, a table with one 32-bit entry per block, then the
// blocks in the order they were first written. OpenInternal picks the sparse or the plain form by
// signature and file name, and hands sector access to an ImExtentHdd or an ImExtentFlat. The
// sparse extent looks up each block through Entry, reads missing ones as zeros and appends them on
// the first write. The disk keeps the header and the block buffer, which the extent reaches
// through a pointer. A null header stands for a plain image throughout.
#define VIM_SOURCE "hdddisk"
// Neither signature has a terminating zero, so both are compared, copied and printed by their 16
// bytes.
constexpr char kSignature[16] = {'W', 'i', 't', 'h', 'o', 'u', 't', 'F',
                                 'r', 'e', 'e', 'S', 'p', 'a', 'c', 'e'};
constexpr char kNewerSignature[16] = {'W', 'i', 't', 'h', 'o', 'u', 'F', 'r',
                                      'e', 'S', 'p', 'a', 'c', 'E', 'x', 't'};
// The only version either form has.
constexpr uint32_t kVersion = 2;
constexpr uint32_t kSector = 512;
constexpr uint32_t kZeroBytes = 0x40000;

// Rounds up, so a partly used last block has an entry: 100 sectors in blocks of 63 need 2.
uint64_t Entries(uint64_t diskSectors, uint32_t blockSectors) {
  return (diskSectors + blockSectors - 1) / blockSectors;
}
// The 64 header bytes and 4 per entry, rounded up to whole sectors: 112 entries fill 512 bytes
// exactly, 113 take 1,024.
uint64_t HeaderAreaBytes(uint64_t entries) { return (4 * entries + 64 + 511) / 512 * 512; }

// Bytes of `a` that differ from `b`.
uint32_t Differing(const char* a, const char* b, uint32_t n) {
  uint32_t d = 0;
  for (uint32_t i = 0; i < n; ++i) d += a[i] != b[i] ? 1 : 0;
  return d;
}

// A signature with a few bytes wrong: the header of a damaged sparse image,
// never the first bytes of a disk.
bool DamagedSignature(const char* signature) {
  // An exact match is ruled out by the time this is asked, so here a small difference means
  // damage: up to 4 of the 16 bytes may be wrong.
  constexpr uint32_t kMostWrong = 4;
  return Differing(signature, kSignature, 16) <= kMostWrong ||
         Differing(signature, kNewerSignature, 16) <= kMostWrong;
}

}  // namespace

void CalculateHDDGeometry(uint64_t sectors, uint64_t& cylinders, uint32_t& heads,
                          uint32_t& sectorsPerTrack) {
  sectorsPerTrack = 63;
  heads = 16;
  // 1,008 is 16 heads times 63 sectors. One cylinder is added to the full ones, so 2,000 sectors
  // give 2 and no remainder is cut off.
  cylinders = static_cast<uint32_t>(sectors / 1008 + 1);
}

void GetHDDGeometry(uint64_t sectors, FormatInfo*, uint64_t& cylinders, uint32_t& heads,
                    uint32_t& sectorsPerTrack) {
  CalculateHDDGeometry(sectors, cylinders, heads, sectorsPerTrack);
}

// ---- The sparse extent ----

ImExtentHdd::~ImExtentHdd() { delete m_table; }

uint32_t ImExtentHdd::Open(ImFile* file, uint64_t fileSectors, uint32_t blockSectors,
                           uint32_t entries, uint64_t firstDataSector, uint32_t entryUnit) {
  if (!file || blockSectors == 0 || entries == 0 || fileSectors == 0 || entryUnit == 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_table = new (m_mm) ImDWORDAllocTable(m_mm, m_log);
  if (!m_table) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  // The table starts at byte 64, right behind the header. If loading it fails, the destructor
  // still deletes the table object.
  if (const uint32_t rc = m_table->Init(file, 64, entries)) return VIM_FAIL(m_log, rc);
  m_file = file;
  m_entries = entries;
  m_blockSectors = blockSectors;
  // New blocks go to the end of the file as it stands at opening; WriteBlock moves this point on.
  m_append = fileSectors;
  m_firstData = firstDataSector;
  m_entryUnit = entryUnit;
  return 0;
}

// Turns a block number into the file sector where the block starts, with 0 for a block not stored
// yet. Entries count in m_entryUnit sectors: with a unit of 2,048 an entry of 3 means sector
// 6,144, with a unit of 1 it means sector 3.
uint32_t ImExtentHdd::Entry(uint64_t block, uint64_t* sector) {
  if (block >= m_entries) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint8_t raw[4];
  if (const uint32_t rc = m_table->Read(block, raw)) return VIM_FAIL(m_log, rc);
  *sector = uint64_t{le::u32(raw)} * m_entryUnit;
  if (*sector == 0) return 0;
  // A stored block must lie wholly between the first data sector and the append point. Without
  // this a damaged entry could send a write into the header or the table.
  if (*sector < m_firstData || *sector + m_blockSectors > m_append)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

uint32_t ImExtentHdd::Read(uint64_t first, uint32_t count, void* buffer, uint32_t* flags) {
  if (!m_file || !buffer || m_blockSectors == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t local = 0;
  // Bit 0 stays set when no piece of the range is stored in the file; one stored piece clears it.
  // The local word spares the loop a null test.
  if (!flags) flags = &local;
  *flags = 1;
  auto* out = static_cast<uint8_t*>(buffer);
  // Each piece stays inside one block. With blocks of 63, ten sectors from sector 60 become 3 at
  // offset 60 of block 0 and 7 at the start of block 1; p.done gives the place in the buffer.
  return ForEachBlockPiece(first, count, m_blockSectors, [&](const BlockPiece& p) -> uint32_t {
    uint8_t* to = out + uint64_t{p.done} * kSector;
    uint64_t sector = 0;
    if (const uint32_t rc = Entry(p.block, &sector)) return rc;
    if (sector == 0) {
      std::memset(to, 0, uint64_t{p.count} * kSector);
    } else {
      *flags &= ~1u;
      if (const uint32_t rc =
              m_file->ReadBytes((sector + p.offset) * kSector, to, p.count * kSector))
        return VIM_FAIL(m_log, rc);
    }
    return 0;
  });
}

// A stored block is overwritten in place. A new one is appended in a fixed order: grow the file,
// write the data, flush, write the entry, flush, move the append point. If a step before the entry
// fails, the block still reads as zeros and the next new block takes the same place.
uint32_t ImExtentHdd::WriteBlock(uint64_t block, uint64_t sector, uint32_t skip, uint32_t count,
                                 const uint8_t* data, bool record) {
  if (sector != 0) return m_file->WriteBytes((sector + skip) * kSector, data, count * kSector);
  // A block not stored yet needs a table entry, so without leave to record one the write is
  // refused.
  if (!record) return VIM_E_BAD_ARGUMENT;
  // A table entry names the block in units: the block starts on one.
  const uint64_t place = (m_append + m_entryUnit - 1) / m_entryUnit * m_entryUnit;
  // The place was rounded up to a whole unit: with a unit of 2,048 and an append point of 5,000 it
  // is 6,144. Checking the block's end against 32 bits keeps the entry's cast below from losing
  // bits.
  if ((place + m_blockSectors) / m_entryUnit > UINT32_MAX) return VIM_E_BAD_ARGUMENT;
  if (const uint32_t rc = m_file->SetSize((place + m_blockSectors) * kSector)) return rc;
  // A partly written block gets zeros around the data, in one write.
  if (count != m_blockSectors) {
    // Allocated once and kept for later partial writes; the pointer belongs to the disk, which
    // frees it in Release.
    if (!*m_blockBuffer)
      *m_blockBuffer = static_cast<uint8_t*>(m_mm->Malloc(uint64_t{m_blockSectors} * kSector));
    uint8_t* whole = *m_blockBuffer;
    if (!whole) return VIM_E_NO_MEMORY;
    // The buffer may still hold the last partial block, whose data would otherwise end up around
    // this one's.
    std::memset(whole, 0, uint64_t{m_blockSectors} * kSector);
    std::memcpy(whole + uint64_t{skip} * kSector, data, uint64_t{count} * kSector);
    if (const uint32_t rc =
            m_file->WriteBytes(uint64_t{place} * kSector, whole, m_blockSectors * kSector))
      return rc;
  } else if (const uint32_t rc =
                 m_file->WriteBytes(uint64_t{place} * kSector, data, count * kSector)) {
    return rc;
  }
  // Then the table entry: from here on the block is the image's.
  if (const uint32_t rc = m_file->Flush()) return rc;
  // The flush above puts the data ahead of the entry; otherwise a crash could leave an entry
  // naming a block that was never written. Place 6,144 with a unit of 2,048 is stored as 3.
  uint8_t raw[4];
  le::put<uint32_t>(raw, static_cast<uint32_t>(place / m_entryUnit));
  if (const uint32_t rc = m_table->Write(block, raw)) return rc;
  if (const uint32_t rc = m_file->Flush()) return rc;
  // Entry takes this as its upper bound, so the new block is accepted from now on.
  m_append = place + m_blockSectors;
  return 0;
}

uint32_t ImExtentHdd::Write(uint64_t first, uint32_t count, const void* data, uint32_t flags) {
  if (!m_file || !data || m_blockSectors == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!(flags & VIM_WRITE_DATA)) return 0;
  const auto* in = static_cast<const uint8_t*>(data);
  return ForEachBlockPiece(first, count, m_blockSectors, [&](const BlockPiece& p) -> uint32_t {
    uint64_t sector = 0;
    if (const uint32_t rc = Entry(p.block, &sector)) return rc;
    if (const uint32_t rc = WriteBlock(p.block, sector, p.offset, p.count,
                                       in + uint64_t{p.done} * kSector, flags & VIM_WRITE_RECORD))
      return VIM_FAIL(m_log, rc);
    return 0;
  });
}

uint32_t ImExtentHdd::GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                                         bool* allocated) {
  if (offset >= m_blockSectors) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t sector = 0;
  if (const uint32_t rc = Entry(block, &sector)) return rc;
  // A block is stored whole or not at all, so the answer holds up to its end: offset 10 in a block
  // of 63 gives 53 sectors.
  if (sectors) *sectors = m_blockSectors - offset;
  if (allocated) *allocated = sector != 0;
  return 0;
}

// ---- The disk ----

ImDiskHdd::~ImDiskHdd() { Release(); }

// The pointers are cleared so that a failed open or create can call this and the destructor can
// call it again.
void ImDiskHdd::Release() {
  if (m_header) m_mm->Free(m_header);
  if (m_blockBuffer) m_mm->Free(m_blockBuffer);
  m_header = nullptr;
  m_blockBuffer = nullptr;
}

uint64_t ImDiskHdd::DiskSectors() const {
  if (!m_header) return 0;
  const uint64_t low = m_header->DiskSize;
  // The older form has a 32-bit size; the newer one adds a high word.
  return m_newer ? uint64_t{m_header->DiskSizeHigh} << 32 | low : low;
}

uint32_t ImDiskHdd::OpenSparse(ImFile* file, uint64_t fileBytes, bool newer, bool writable,
                               ImExtent** extent) {
  // Set before the size is worked out, since DiskSectors chooses the form by it.
  m_newer = newer;
  // The header sizes everything: the block, the table inside the file.
  const uint32_t blockSectors = m_header->Sectors;
  const uint64_t sectors = DiskSectors();
  // The 1 only avoids a division by zero; a zero block size is refused below.
  const uint64_t entries = Entries(sectors, blockSectors ? blockSectors : 1);
  const uint64_t area = HeaderAreaBytes(entries);
  // The newer form says where its data begins (0: right after the table).
  const uint64_t dataBytes =
      newer && m_header->DataOffset != 0 ? uint64_t{m_header->DataOffset} * kSector : area;
  // Nothing is built until the sizes agree. A disk of 1,000,000 sectors in blocks of 63 has 15,874
  // entries and an area of 64,000 bytes, so a shorter file is refused, as is data that would start
  // inside the table or past the file's end.
  if (blockSectors == 0 || blockSectors > kHddMaxBlockSectors || sectors == 0 ||
      entries > UINT32_MAX || area > fileBytes || dataBytes < area || dataBytes > fileBytes ||
      (newer && m_header->Version != kVersion))
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  // Changed blocks recorded in a format extension would no longer match.
  if (writable && newer && m_header->ExtensionOffset != 0)
    return VIM_FAIL(Log(), VIM_E_NOT_SUPPORTED);
  // The block buffer is taken by the first partial write of a block.
  auto* e = new (m_mm) ImExtentHdd(Log(), m_mm, this, &m_blockBuffer);
  *extent = e;
  // The extent has already been handed to the caller, which closes it if Open fails.
  if (!e) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  // Entries count sectors in the older form and whole blocks in the newer one, which lets 32 bits
  // reach further.
  return e->Open(file, fileBytes / kSector, blockSectors, static_cast<uint32_t>(entries),
                 dataBytes / kSector, newer ? blockSectors : 1);
}

uint32_t ImDiskHdd::OpenInternal(ImFile* file, uint32_t flags, const void*, uint32_t) {
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  uint64_t fileBytes = 0;
  if (const uint32_t rc = file->GetSize(&fileBytes)) return rc;
  if (fileBytes < 512) return VIM_E_UNKNOWN_FORMAT;
  m_header = static_cast<HDDHeader*>(AllocZeroed(m_mm, sizeof(HDDHeader)));
  if (!m_header) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  ImExtent* extent = nullptr;
  uint32_t rc = file->ReadBytes(0, m_header, sizeof *m_header);
  const bool older = rc == 0 && std::memcmp(m_header->Signature, kSignature, 16) == 0;
  const bool newer = rc == 0 && std::memcmp(m_header->Signature, kNewerSignature, 16) == 0;
  const bool writable = !(flags & VIM_OPEN_READ_ONLY);
  // If the header could not be read, both flags are false and control falls through to the cleanup
  // at the end.
  if (older || newer) {
    rc = OpenSparse(file, fileBytes, newer, writable, &extent);
  } else if (rc == 0) {
    // Without the signature only a file named as a plain image is one.
    const char* extension = nullptr;
    const char* path = file->GetPartPath(0);
    parse_path(path, nullptr, &extension);
    const bool damaged = DamagedSignature(m_header->Signature);
    // The signature was judged first because the header goes here; from now on the null pointer
    // marks the image as plain.
    m_mm->Free(m_header);
    m_header = nullptr;
    // The name is tested before the damage, so a file with another extension is reported as an
    // unknown format even if its first bytes resemble a signature.
    if (!path || !safe_strcmp(extension, "hdd")) {
      Release();
      return VIM_E_UNKNOWN_FORMAT;
    }
    // Opened as plain, such an image would show its header and table as disk sectors, and writes
    // would destroy them.
    if (damaged) {
      Release();
      return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
    }
    auto* flat = new (m_mm) ImExtentFlat(Log(), m_mm, this);
    extent = flat;
    rc = flat ? flat->Open(file, 0, fileBytes, kSector, false) : VIM_E_NO_MEMORY;
  }
  if (rc == 0) rc = SetExtent(extent);
  if (rc != 0) {
    // The caller's file stays open; only the extent is given up.
    if (extent) extent->Close(false);
    Release();
    return VIM_FAIL(Log(), rc);
  }
  return 0;
}

uint32_t ImDiskHdd::CreateEmptySparseExtent(ImFile* file, const HDDHeader* header,
                                            uint64_t* areaBytes) {
  if (areaBytes) *areaBytes = 0;
  if (!file || !header || header->Sectors == 0 || header->DiskSize == 0)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // Sized from the 32-bit DiskSize alone, as the older form has it.
  const uint64_t area = HeaderAreaBytes(Entries(header->DiskSize, header->Sectors));
  uint32_t rc = file->SetSize(area);
  if (rc == 0) rc = file->WriteBytes(0, header, sizeof *header);
  auto* zeros = static_cast<uint8_t*>(AllocZeroed(m_mm, kZeroBytes));
  if (rc == 0 && !zeros) rc = VIM_E_NO_MEMORY;
  // Zero entries mean blocks not stored, so the new image reads as zeros. Filling starts behind
  // the header in steps of 262,144 bytes: an area of 599,040 takes two full steps and one of
  // 74,688.
  for (uint64_t at = 64; rc == 0 && at < area;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kZeroBytes, area - at));
    rc = file->WriteBytes(at, zeros, n);
    at += n;
  }
  if (zeros) m_mm->Free(zeros);
  if (rc == 0) rc = file->Flush();
  if (rc != 0) return VIM_FAIL(Log(), rc);
  if (areaBytes) *areaBytes = area;
  return 0;
}

uint32_t ImDiskHdd::CreateInternal(const char* path, uint32_t, const void*, uint32_t, ImDisk*,
                                   const char*, VimCreationInfo* info) {
  // The header written below holds the size in 32 bits, so larger disks are refused in both forms.
  if (!path || !info || info->size == 0 || info->size > UINT32_MAX)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  uint32_t plain = 0;
  // The first word of the format information chooses the form: nonzero makes a plain image.
  // GetFormatInfo reports the same word.
  std::memcpy(&plain, info->formatInfo.bytes, 4);
  const uint64_t n = info->size;
  ImFile* file = nullptr;
  if (const uint32_t rc = CreateVimFileEx(m_mm, Log(), m_param.fileIo, path, 0, &file))
    return VIM_FAIL(Log(), rc);
  ImExtent* extent = nullptr;
  uint32_t rc = 0;
  if (plain) {
    rc = file->SetSize(n * kSector);
    auto* flat = new (m_mm) ImExtentFlat(Log(), m_mm, this);
    extent = flat;
    // Open zeroes the first sector, so a later open finds no signature there and goes by the file
    // name.
    if (rc == 0) rc = flat ? flat->Open(file, 0, n * kSector, kSector, true) : VIM_E_NO_MEMORY;
  } else {
    uint64_t cylinders = 0;
    uint32_t heads = 0, spt = 0;
    CalculateHDDGeometry(n, cylinders, heads, spt);
    m_header = static_cast<HDDHeader*>(AllocZeroed(m_mm, sizeof(HDDHeader)));
    // A block is one track of 63 sectors, 32,256 bytes. Having the buffer now means WriteBlock
    // need not allocate it later.
    m_blockBuffer = static_cast<uint8_t*>(m_mm->Malloc(uint64_t{spt} * kSector));
    if (!m_header || !m_blockBuffer) rc = VIM_E_NO_MEMORY;
    const uint64_t entries = Entries(n, spt);
    uint64_t area = 0;
    if (rc == 0) {
      std::memcpy(m_header->Signature, kSignature, 16);
      m_header->Version = 2;
      m_header->Heads = heads;
      m_header->Cylinders = static_cast<uint32_t>(cylinders);
      m_header->Sectors = spt;
      // The table's entry count: other readers size the table by it.
      m_header->Tracks = static_cast<uint32_t>(entries);
      m_header->DiskSize = static_cast<uint32_t>(n);
      rc = CreateEmptySparseExtent(file, m_header, &area);
    }
    if (rc == 0) {
      auto* e = new (m_mm) ImExtentHdd(Log(), m_mm, this, &m_blockBuffer);
      extent = e;
      // File size and first data sector are both the end of the table: no block is stored yet, and
      // the first one goes right there.
      rc = e ? e->Open(file, area / kSector, spt, static_cast<uint32_t>(entries), area / kSector, 1)
             : VIM_E_NO_MEMORY;
    }
  }
  if (rc == 0) rc = SetExtent(extent);
  if (rc != 0) {
    // No half-made image stays behind.
    if (extent) extent->Close(false);
    file->SetDeleteOnExit(true);
    file->Close();
    Release();
    return VIM_FAIL(Log(), rc);
  }
  return 0;
}

uint64_t ImDiskHdd::GetExtentSize(uint32_t index) {
  if (index != 0 || m_extentCount == 0 || !m_extents[0]) return 0;
  // A sparse image states its size in the header; a plain one has just its extent's capacity.
  return m_header ? DiskSectors() : m_extents[0]->GetCapacity();
}

void ImDiskHdd::GetFormatInfo(FormatInfo* info, bool forChild) {
  if (!info) return;
  // The word is 1 only for a plain image asked about itself; for a child it is 0, so the child is
  // created sparse.
  const uint32_t word = !forChild && !m_header ? 1 : 0;
  std::memcpy(info->bytes, &word, 4);
}

void ImDiskHdd::GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) {
  cylinders = 0;
  heads = sectors = 0;
  // A sparse image reports the geometry stored in its header, a plain one gets it computed from
  // its size, and with neither all three stay zero.
  if (m_header) {
    cylinders = m_header->Cylinders;
    heads = m_header->Heads;
    sectors = m_header->Sectors;
  } else if (m_extentCount > 0 && m_extents[0]) {
    CalculateHDDGeometry(m_extents[0]->GetCapacity(), cylinders, heads, sectors);
  }
}

void ImDiskHdd::TraceFormatInfo() {
  // A plain image keeps no header, so there is nothing to trace.
  if (!Log() || !m_header) return;
  const HDDHeader& h = *m_header;
  VIM_TRACE(Log(), "HDD Sparse Header");
  VIM_TRACE(Log(), "                              %.16s", h.Signature);
  VIM_TRACE(Log(), "Version:                      0x%08x", static_cast<uint32_t>(h.Version));
  VIM_TRACE(Log(), "Heads:                        0x%08x", static_cast<uint32_t>(h.Heads));
  VIM_TRACE(Log(), "Cylinders:                    0x%08x", static_cast<uint32_t>(h.Cylinders));
  VIM_TRACE(Log(), "Sectors:                      0x%08x", static_cast<uint32_t>(h.Sectors));
  VIM_TRACE(Log(), "Tracks:                       0x%08x", static_cast<uint32_t>(h.Tracks));
  VIM_TRACE(Log(), "DiskSize:                     0x%08x", static_cast<uint32_t>(h.DiskSize));
}

}  // namespace VIM

#undef VIM_SOURCE
