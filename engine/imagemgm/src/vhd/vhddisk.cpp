// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhd/vhddisk.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/flat/flatdisk.h"

namespace VIM {

namespace {

// Opens, creates, re-links and commits VHD images, holding the footer and the dynamic header in
// memory in on-disk form. Opening finds a valid footer, checks the header and table bounds, then
// hands sector work to one extent: flat for a fixed image, ImExtentVhd for the others. Disk and
// sparse extent share m_tail, which holds the end of the data, the footer's length and a pointer
// to the footer; the extent moves dataEnd as it adds blocks, and this class writes the footer
// there. So Settle has to run before dataEnd is used for a footer or for new locators. Methods
// return 0 or an error code, and a failed open or create releases what it had built.
#define VIM_SOURCE "vhd/vhddisk"
constexpr uint32_t kSector = 512;
constexpr uint32_t kWorkBytes = 256 * 1024;
// 2000-01-01 00:00:00 UTC in the file layer's 100 ns units since 1601.
constexpr uint64_t kVhdEpoch = 125911584000000000ull;

// Has to be the last change to the footer before it is written, since any field set afterwards
// leaves a stale sum. The length is 512, or 511 for the short footer, so that the sum covers just
// the bytes that are stored.
void SealFooter(VHDDiskFooter* f, uint32_t length) {
  f->Checksum = CalculateChecksum(f, length, kVhdFooterChecksumAt);
}

void SealHeader(VHDDynamicDiskHeader* h) {
  h->Checksum = CalculateChecksum(h, sizeof *h, kVhdHeaderChecksumAt);
}

// Rounds up to whole sectors: 0 stays 0, 1 and 512 give 512, 513 gives 1024. The caller keeps v at
// least 511 below the 64-bit limit, or the sum wraps.
uint64_t RoundUp512(uint64_t v) { return (v + kSector - 1) / kSector * kSector; }

}  // namespace

ImDiskVhd::~ImDiskVhd() { Release(); }

// Can run twice, as the pointers are cleared after the first pass. m_tail.footer points into
// m_footer, so it is dropped too: ImExtentVhd::Write refuses to work without it instead of reading
// freed memory.
void ImDiskVhd::Release() {
  if (m_footer) m_mm->Free(m_footer);
  if (m_header) m_mm->Free(m_header);
  m_footer = nullptr;
  m_header = nullptr;
  m_tail.footer = nullptr;
}

// ---- Opening ----

uint32_t ImDiskVhd::ReadEndFooter(ImFile* file, uint64_t fileSize, uint8_t* b, uint32_t* length) {
  // Keeps fileSize - kSector from wrapping below zero.
  if (fileSize < kSector) return VIM_E_UNKNOWN_FORMAT;
  if (const uint32_t rc = file->ReadBytes(fileSize - kSector, b, kSector)) return rc;
  *length = kSector;
  // An older writer's footer is 511 bytes long.
  if (std::memcmp(b, "conectix", 8) != 0 && std::memcmp(b + 1, "conectix", 8) == 0) {
    // With a 511-byte footer the last 512 bytes are one byte of data followed by the footer. The
    // ranges overlap, so this needs memmove. The freed last byte is zeroed, as the whole 512-byte
    // structure is later kept and copied.
    std::memmove(b, b + 1, kSector - 1);
    b[kSector - 1] = 0;
    *length = kSector - 1;
  }
  // Success means the bytes were read, not that they are a footer. If neither position holds the
  // cookie, the length stays 512 and ReadFooter's validity check decides.
  return 0;
}

// Tries the footer at the end of the file, then the copy at byte 0. On failure m_footer may stay
// allocated with unusable bytes in it; OpenInternal's Release frees it. When the copy is used, the
// length found at the end remains in m_tail and still sets where the data ends.
uint32_t ImDiskVhd::ReadFooter(ImFile* file, uint64_t fileSize) {
  m_footer = static_cast<VHDDiskFooter*>(AllocZeroed(m_mm, sizeof(VHDDiskFooter)));
  if (!m_footer) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  auto* b = reinterpret_cast<uint8_t*>(m_footer);
  if (const uint32_t rc = ReadEndFooter(file, fileSize, b, &m_tail.footerLength)) return rc;
  if (VhdFooterValid(b, m_tail.footerLength)) return 0;
  // The copy at byte 0 of a dynamic image: the end may be a cut write's.
  if (const uint32_t rc = file->ReadBytes(0, b, kSector)) return rc;
  // Byte 0 of a fixed image is the disk's own first sector, so a footer found there that says
  // fixed cannot describe this file. Dynamic and differencing images do keep a copy there.
  if (VhdFooterValid(b, kSector) && m_footer->DiskType != kVhdFixed) return 0;
  return VIM_E_UNKNOWN_FORMAT;
}

// Loads the header the footer points to, checks header and table against the file, fills m_tail
// and opens the sparse extent on it. ReadFooter must have run, because the footer's length and
// DataOffset are used here.
uint32_t ImDiskVhd::OpenSparse(ImFile* file, uint64_t fileSize, ImExtent** extent) {
  const uint64_t dataEnd = fileSize - m_tail.footerLength;
  const uint64_t headerAt = m_footer->DataOffset;
  // The header may not overlap the footer copy in sector 0 nor run into the end footer. Testing
  // headerAt > dataEnd first keeps the subtraction after it from wrapping.
  if (headerAt < kSector || headerAt > dataEnd || dataEnd - headerAt < sizeof(VHDDynamicDiskHeader))
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  m_header = static_cast<VHDDynamicDiskHeader*>(AllocZeroed(m_mm, sizeof(VHDDynamicDiskHeader)));
  if (!m_header) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc = file->ReadBytes(headerAt, m_header, sizeof *m_header))
    return VIM_FAIL(Log(), rc);
  if (!VhdHeaderValid(*m_header)) return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  const uint32_t blockBytes = m_header->BlockSize;
  const uint32_t entries = m_header->MaxTableEntries;
  const uint64_t tableAt = m_header->TableOffset;
  // Computed in 64 bits, since four bytes for each of up to 2^32 - 1 entries do not fit in 32. A
  // huge tableAt could still wrap this sum, which is why the check below tests tableAt against
  // dataEnd as well as tableEnd.
  const uint64_t tableEnd = tableAt + uint64_t{entries} * 4;
  if (blockBytes == 0 || blockBytes % kSector != 0 || blockBytes > kVhdMaxBlockBytes)
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  // The table lies in the file, clear of the footer copy and the header.
  if (tableAt < kSector || tableAt > dataEnd || tableEnd > dataEnd ||
      (tableAt < headerAt + sizeof *m_header && tableEnd > headerAt))
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  // The table must reach every sector the footer claims.
  const uint64_t sectors = m_footer->CurrentSize / kSector;
  // With 512 entries and 2 MiB blocks the table reaches 512 * 4096 = 2097152 sectors, or 1 GiB; a
  // footer claiming one sector more is refused. A size under one sector is refused too.
  if (sectors == 0 || sectors > uint64_t{entries} * (blockBytes / kSector))
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  m_tail.dataEnd = dataEnd;
  // The later end of table and header, as either may come first in the file. ImExtentVhd::Entry
  // rejects a block that starts before this point, so a bad entry cannot lead a write into the
  // header or the table.
  m_tail.metadataEnd =
      tableEnd > headerAt + sizeof *m_header ? tableEnd : headerAt + sizeof *m_header;
  m_tail.footer = reinterpret_cast<uint8_t*>(m_footer);
  // The extent gets the address of m_tail, not a copy: it advances dataEnd there while writing,
  // and SetParentLink and InternalCommit read the same field.
  auto* e = new (m_mm) ImExtentVhd(Log(), m_mm, this, &m_tail);
  if (!e) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  *extent = e;
  // The extent has already been passed out, so when Open fails here OpenInternal can still close
  // it.
  return e->Open(file, tableAt, entries, blockBytes);
}

// Adds the further parts of a split image, reads the footer, and builds the extent by disk type.
// Errors after the parts are added run through the single cleanup block near the end, so a new
// step should set rc rather than return.
uint32_t ImDiskVhd::OpenInternal(ImFile* file, uint32_t, const void*, uint32_t) {
  if (!file || !file->GetPartPath(0)) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const char* path = file->GetPartPath(0);
  uint32_t added = 0;
  // The parts have to be joined before GetSize, because the end footer is looked for at the end of
  // the whole image. The count of added parts is kept so that a failure takes back those and no
  // others.
  if (const uint32_t rc = file->OpenParts(create_next_vhd_name, &added)) return VIM_FAIL(Log(), rc);
  uint64_t fileSize = 0;
  uint32_t rc = file->GetSize(&fileSize);
  if (rc == 0 && fileSize < kSector) rc = VIM_E_UNKNOWN_FORMAT;
  if (rc == 0) rc = ReadFooter(file, fileSize);
  ImExtent* extent = nullptr;
  if (rc == 0) {
    switch (static_cast<uint32_t>(m_footer->DiskType)) {
      case kVhdDynamic:
      case kVhdDifferencing:
        rc = OpenSparse(file, fileSize, &extent);
        // Parent paths come from the header's locators, so they are read after OpenSparse has
        // loaded and checked it.
        if (rc == 0 && m_footer->DiskType == kVhdDifferencing)
          rc = AddVhdParentPaths(m_header, file, fileSize, path);
        break;
      case kVhdFixed: {
        const uint64_t capacity = fileSize - m_tail.footerLength;
        // The data area has to hold the size the footer claims. In a file of 1049088 bytes with a
        // 512-byte footer the capacity is 1048576 bytes, or 2048 sectors: a claim of 2048 sectors
        // passes and one of 2049 fails.
        if (m_footer->CurrentSize / kSector > capacity / kSector ||
            m_footer->CurrentSize / kSector == 0) {
          rc = VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
          break;
        }
        auto* flat = new (m_mm) ImExtentFlat(Log(), m_mm, this);
        extent = flat;
        rc = flat ? flat->Open(file, 0, capacity, kSector, false) : VIM_E_NO_MEMORY;
        // InternalCommit rewrites the footer at this offset, right behind the flat data.
        m_tail.dataEnd = capacity;
        break;
      }
      default:
        // No type this reader knows: not taken as a disk at all.
        rc = VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
        break;
    }
  }
  // From here the disk holds the extent; until SetExtent succeeds, the cleanup below has to close
  // it.
  if (rc == 0) rc = SetExtent(extent);
  if (rc != 0) {
    if (extent) extent->Close(false);
    Release();
    file->DestroyParts(added);
    // An unknown format is passed back as it is, without VIM_FAIL: it says the file is not a VHD,
    // while the other codes report a VHD that could not be opened.
    return rc == VIM_E_UNKNOWN_FORMAT ? rc : VIM_FAIL(Log(), rc);
  }
  m_tail.footer = reinterpret_cast<uint8_t*>(m_footer);
  return 0;
}

// ---- Creating ----

uint32_t ImDiskVhd::CreateEmptySparseExtent(ImFile* file, const VHDDiskFooter* footer,
                                            const VHDDynamicDiskHeader* header,
                                            const uint8_t* locators, uint64_t afterTable,
                                            uint32_t locatorBytes, uint64_t* size) {
  *size = 0;
  // A table offset below kVhdTableOffset would put the table over the footer copy or the header,
  // which are written at bytes 0 and 512.
  if (!file || !footer || !header || header->BlockSize == 0 || header->TableOffset == 0 ||
      (footer->DiskType != kVhdDynamic && footer->DiskType != kVhdDifferencing) ||
      header->TableOffset < kVhdTableOffset)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint64_t tableAt = header->TableOffset;
  const uint64_t tableBytes = uint64_t{header->MaxTableEntries} * 4;
  // The area runs from the table's start to the locators: the table rounded up to sectors, or more
  // when afterTable lies further on. LinkParent has recorded afterTable as the locators' offset in
  // the header, so they must land exactly there.
  uint64_t area = RoundUp512(tableBytes);
  if (afterTable > tableAt + area) area = afterTable - tableAt;
  const uint64_t end = tableAt + area + locatorBytes;
  // The size is set first, with room for the end footer, and the pieces are then written inside
  // it.
  uint32_t rc = file->SetSize(end + kSector);
  if (rc == 0) rc = file->WriteBytes(0, footer, kSector);
  if (rc == 0) rc = file->WriteBytes(kSector, header, sizeof *header);
  auto* work = static_cast<uint8_t*>(AllocZeroed(m_mm, kWorkBytes));
  if (rc == 0 && !work) rc = VIM_E_NO_MEMORY;
  // Zeros up to the table, the table all ones, zeros to the area's end.
  auto fill = [&](uint64_t from, uint64_t to, uint8_t value) -> uint32_t {
    // The whole buffer is set once per fill and written in pieces: 600 KiB goes out as 256, 256
    // and 88 KiB. An empty range writes nothing.
    std::memset(work, value, kWorkBytes);
    for (uint64_t at = from; at < to;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kWorkBytes, to - at));
      if (const uint32_t r = file->WriteBytes(at, work, n)) return r;
      at += n;
    }
    return 0;
  };
  if (rc == 0) rc = fill(kVhdTableOffset, tableAt, 0);
  // All ones is the unallocated mark, so each block of the new image reads as absent until it is
  // written.
  if (rc == 0) rc = fill(tableAt, tableAt + tableBytes, 0xFF);
  if (rc == 0) rc = fill(tableAt + tableBytes, tableAt + area, 0);
  if (work) m_mm->Free(work);
  if (rc == 0 && locators && locatorBytes)
    rc = file->WriteBytes(tableAt + area, locators, locatorBytes);
  if (rc == 0) rc = file->WriteBytes(end, footer, kSector);
  if (rc == 0) rc = file->Flush();
  if (rc != 0) return VIM_FAIL(Log(), rc);
  *size = end + kSector;
  return 0;
}

// Rewrites the parent fields of the header and returns the locator bytes that belong at file
// offset `at`. On success *data is the caller's to write and free; it stays null when there is no
// parent path. The header is changed even on failure and is left without a new checksum, so the
// caller seals it.
uint32_t ImDiskVhd::LinkParent(VHDDynamicDiskHeader* header, const char* parentPath,
                               const char* ownPath, VimDisk* parent, uint64_t at, uint8_t** data,
                               uint32_t* dataBytes) {
  *data = nullptr;
  *dataBytes = 0;
  // Everything about the old parent goes first. With null arguments this clearing is the whole
  // job, which is how SetParentLink cuts an image loose from its parent.
  std::memset(header->ParentUnicodeName, 0, sizeof header->ParentUnicodeName);
  std::memset(header->Locators, 0, sizeof header->Locators);
  std::memset(header->ParentUniqueID, 0, sizeof header->ParentUniqueID);
  header->ParentTimeStamp = 0;
  if (parent) {
    VimInfo info;
    std::memset(&info, 0, sizeof info);
    parent->GetInfo(&info);
    // The cast to ImDiskVhd holds just for disks that report the VHD vendor. A parent of another
    // format has no VHD footer to take an identifier and time from, so both stay zero.
    const auto* vhd = static_cast<ImDisk*>(parent)->GetVendor() == VIM_FORMAT_VHD
                          ? static_cast<ImDiskVhd*>(static_cast<ImDisk*>(parent))
                          : nullptr;
    if (vhd && vhd->Footer()) {
      std::memcpy(header->ParentUniqueID, vhd->Footer()->UniqueID, 16);
      header->ParentTimeStamp = static_cast<uint32_t>(vhd->Footer()->TimeStamp);
    }
  }
  if (!parentPath) return 0;
  // The parent's file name, UTF-16 big-endian.
  const char* name = parentPath;
  // Both kinds of slash count as separators: C:\images\base.vhd and /images/base.vhd both give
  // base.vhd. A path without one is taken whole.
  for (const char* p = parentPath; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  char16_t units[256];
  const uint32_t n = utf82utf16(name, 0, units, 256, false);
  std::memcpy(header->ParentUnicodeName, units, size_t{n} * 2);
  uint32_t total = 0, absolute = 0, relative = 0;
  // Called twice: without a buffer to learn the sizes, then with one of `total` bytes to fill it.
  if (const uint32_t rc = CreateLocator(parentPath, ownPath, nullptr, &total, &absolute, &relative))
    return rc;
  auto* buffer = static_cast<uint8_t*>(AllocZeroed(m_mm, total));
  if (!buffer) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (const uint32_t rc =
          CreateLocator(parentPath, ownPath, buffer, &total, &absolute, &relative)) {
    m_mm->Free(buffer);
    return rc;
  }
  // The absolute path goes first and the relative one in the next whole sector. With at = 3584,
  // absolute = 100 and relative = 40, each DataSpace is 512 and the offsets are 3584 and 4096.
  // DataLength keeps the exact byte count, without the padding.
  VHDParentLocator& a = header->Locators[4];
  a.PlatformCode = kVhdW2ku;
  a.DataSpace = static_cast<uint32_t>(RoundUp512(absolute));
  a.DataLength = absolute;
  a.DataOffset = at;
  VHDParentLocator& r = header->Locators[5];
  r.PlatformCode = kVhdW2ru;
  r.DataSpace = static_cast<uint32_t>(RoundUp512(relative));
  r.DataLength = relative;
  r.DataOffset = at + a.DataSpace;
  *data = buffer;
  *dataBytes = total;
  return 0;
}

// Builds footer, header, locators and table for an empty image, then opens the matching extent on
// it. Once the file exists, errors are gathered in rc and handled in one place at the end, where
// the file is marked for deletion.
uint32_t ImDiskVhd::CreateInternal(const char* path, uint32_t, const void*, uint32_t,
                                   ImDisk* parent, const char* parentPath, VimCreationInfo* info) {
  // info->size counts sectors. The bound leaves room for n * 512 plus the footer sector, so the
  // byte offsets below cannot wrap.
  if (!path || !info || info->size == 0 || info->size > UINT64_MAX / kSector / 2)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  VhdFormatInfo format;
  std::memcpy(&format, info->formatInfo.bytes, sizeof format);
  static constexpr uint32_t kTypes[] = {kVhdFixed, kVhdDynamic, kVhdDifferencing};
  const uint32_t type = format.kind < 3 ? kTypes[format.kind] : 0;
  if (type == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint64_t n = info->size;
  uint32_t blockBytes = 0, padding = 0;
  VhdCreatorBlock(format.creatorApplication, &blockBytes, &padding);
  const uint64_t s = blockBytes / kSector;
  // Rounded up, so a last block that is partly used still gets an entry: with 4096 sectors a
  // block, 4097 sectors need 2.
  const uint64_t entries = (n + s - 1) / s;
  // The count is stored in a 32-bit header field, so it has to stay below the largest 32-bit
  // value.
  if (entries >= kVhdUnallocated) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);

  ImFile* file = nullptr;
  if (const uint32_t rc = CreateVimFileEx(m_mm, Log(), m_param.fileIo, path, 0, &file))
    return VIM_FAIL(Log(), rc);
  ImExtent* extent = nullptr;
  uint8_t* locators = nullptr;
  uint64_t created = 0;
  uint32_t rc = file->GetTimes(&created, nullptr, nullptr);
  m_footer = static_cast<VHDDiskFooter*>(AllocZeroed(m_mm, sizeof(VHDDiskFooter)));
  if (rc == 0 && !m_footer) rc = VIM_E_NO_MEMORY;
  if (rc == 0) {
    VHDDiskFooter& f = *m_footer;
    std::memcpy(f.Cookie, "conectix", 8);
    f.Features = 2;
    f.Version = 0x00010000;
    // A fixed image has no dynamic header, which all ones stands for; the others keep theirs right
    // behind the footer copy.
    f.DataOffset = type == kVhdFixed ? UINT64_MAX : kSector;
    // File time in 100 ns units becomes seconds since 2000: one second past the epoch gives
    // 10000000 / 10000000 = 1. An earlier time gives 0 instead of wrapping.
    f.TimeStamp = static_cast<uint32_t>(created > kVhdEpoch ? (created - kVhdEpoch) / 10000000 : 0);
    f.CreatorApplication = format.creatorApplication;
    f.CreatorVersion = format.creatorVersion;
    f.CreatorHostOS = format.creatorHostOS;
    f.OriginalSize = n * kSector;
    f.CurrentSize = n * kSector;
    f.DiskGeometry = FooterGeometry(n);
    f.DiskType = type;
    static constexpr uint8_t kZero[16] = {};
    // An identifier given by the caller is kept; sixteen zero bytes ask for a new one.
    if (std::memcmp(format.uniqueId, kZero, 16) != 0)
      std::memcpy(f.UniqueID, format.uniqueId, 16);
    else if (!new_id(f.UniqueID, false))
      rc = VIM_E_IO;
    SealFooter(&f, kSector);
  }
  uint64_t size = 0;
  if (rc == 0 && type != kVhdFixed) {
    // For 1 GiB in 2 MiB blocks there are 512 entries, 2048 bytes or 4 sectors of table. Behind
    // three sectors of footer copy and header, the locators then start at sector 7 plus the
    // creator's padding.
    const uint64_t tableSectors = (entries * 4 + kSector - 1) / kSector + padding;
    const uint64_t afterTable = (3 + tableSectors) * kSector;
    m_header = static_cast<VHDDynamicDiskHeader*>(AllocZeroed(m_mm, sizeof(VHDDynamicDiskHeader)));
    if (!m_header) rc = VIM_E_NO_MEMORY;
    uint32_t locatorBytes = 0;
    if (rc == 0) {
      VHDDynamicDiskHeader& h = *m_header;
      std::memcpy(h.Cookie, "cxsparse", 8);
      h.DataOffset = UINT64_MAX;
      h.TableOffset = kVhdTableOffset;
      h.Version = 0x00010000;
      h.MaxTableEntries = static_cast<uint32_t>(entries);
      h.BlockSize = blockBytes;
      if (parent && !parentPath) parentPath = parent->GetFilePath(0);
      rc = LinkParent(&h, parentPath, path, parent, afterTable, &locators, &locatorBytes);
      // Sealed after LinkParent, whose changes are part of the checksum.
      SealHeader(&h);
    }
    if (rc == 0)
      rc = CreateEmptySparseExtent(file, m_footer, m_header, locators, afterTable, locatorBytes,
                                   &size);
    if (rc == 0) {
      // The extent checks entries against these bounds and places its first block at dataEnd, so
      // they are set before it is opened. dataEnd lies behind the locators, where the end footer
      // now stands; the first new block takes its place.
      m_tail.dataEnd = size - kSector;
      m_tail.metadataEnd = kVhdTableOffset + entries * 4;
      m_tail.footer = reinterpret_cast<uint8_t*>(m_footer);
      auto* e = new (m_mm) ImExtentVhd(Log(), m_mm, this, &m_tail);
      extent = e;
      rc = e ? e->Open(file, kVhdTableOffset, static_cast<uint32_t>(entries), blockBytes)
             : VIM_E_NO_MEMORY;
    }
  } else if (rc == 0) {
    // Data area plus one footer sector. The data itself is not written here, so no time goes into
    // filling it.
    rc = file->SetSize(n * kSector + kSector);
    if (rc == 0) rc = file->WriteBytes(n * kSector, m_footer, kSector);
    if (rc == 0) {
      auto* e = new (m_mm) ImExtentFlat(Log(), m_mm, this);
      extent = e;
      rc = e ? e->Open(file, 0, n * kSector, kSector, true) : VIM_E_NO_MEMORY;
    }
    m_tail.dataEnd = n * kSector;
  }
  if (rc == 0) rc = SetExtent(extent);
  if (locators) m_mm->Free(locators);
  if (rc != 0) {
    // No half-made image stays behind.
    if (extent) extent->Close(false);
    file->SetDeleteOnExit(true);
    file->Close();
    Release();
    return VIM_FAIL(Log(), rc);
  }
  m_tail.footerLength = kSector;
  m_tail.footer = reinterpret_cast<uint8_t*>(m_footer);
  return 0;
}

// ---- Re-linking and commit ----

uint32_t ImDiskVhd::Settle() {
  // m_header exists for sparse images alone, so testing it also makes the cast to ImExtentVhd
  // valid; a fixed image has nothing waiting.
  if (!m_header || m_extentCount == 0 || !m_extents[0]) return 0;
  return static_cast<ImExtentVhd*>(m_extents[0])->Settle();
}

uint32_t ImDiskVhd::SetParentLink(const char* parentPath, VimDisk* parent) {
  if (!m_footer) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // A fixed image has no header to name a parent in.
  if (m_footer->DiskType != kVhdDynamic && m_footer->DiskType != kVhdDifferencing)
    return VIM_FAIL(Log(), VIM_E_NOT_SUPPORTED);
  if (!m_header || m_extentCount == 0 || !m_extents[0]) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // The new locators go behind the data: what waits is put down first.
  if (const uint32_t rc = Settle()) return VIM_FAIL(Log(), rc);
  ImFile* file = m_extents[0]->GetFile();
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  VHDDiskFooter footer;
  VHDDynamicDiskHeader header;
  std::memcpy(&footer, m_footer, sizeof footer);
  std::memcpy(&header, m_header, sizeof header);
  uint64_t dataEnd = m_tail.dataEnd;
  uint8_t* data = nullptr;
  uint32_t bytes = 0;
  uint32_t rc = 0;
  if (parentPath) {
    const uint32_t blockBytes = header.BlockSize;
    if (blockBytes == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
    rc = LinkParent(&header, parentPath, GetFilePath(0), parent, dataEnd, &data, &bytes);
    // The new locator area: whole blocks at the data end, the old one
    // left in place unreferenced. The data covers the old footer there;
    // the rest of the area is new file, which reads as zeros.
    const uint64_t area = (uint64_t{bytes} + blockBytes - 1) / blockBytes * blockBytes;
    // Whole blocks keep dataEnd on a sector boundary, which WriteNewBlock demands for the next
    // block. With 2 MiB blocks, 1024 locator bytes take up 2097152.
    if (rc == 0) rc = file->SetSize(dataEnd + area);
    if (rc == 0) rc = file->WriteBytes(dataEnd, data, bytes);
    dataEnd += area;
    footer.DiskType = kVhdDifferencing;
  } else {
    rc = LinkParent(&header, nullptr, nullptr, nullptr, 0, &data, &bytes);
    footer.DiskType = kVhdDynamic;
  }
  if (data) m_mm->Free(data);
  SealHeader(&header);
  SealFooter(&footer, m_tail.footerLength);
  // The locators reach the disk before the header that names their offset.
  if (rc == 0) rc = file->Flush();
  if (rc == 0) rc = file->WriteBytes(0, &footer, kSector);
  if (rc == 0) rc = file->WriteBytes(footer.DataOffset, &header, sizeof header);
  if (rc == 0) rc = file->SetSize(dataEnd + m_tail.footerLength);
  if (rc == 0) rc = file->WriteBytes(dataEnd, &footer, m_tail.footerLength);
  if (rc == 0) rc = file->Flush();
  if (rc != 0) return VIM_FAIL(Log(), rc);
  // Copied into the existing buffers, so m_tail.footer keeps pointing at the current footer and
  // the extent's next Settle writes the new one.
  std::memcpy(m_footer, &footer, sizeof footer);
  std::memcpy(m_header, &header, sizeof header);
  m_tail.dataEnd = dataEnd;
  return 0;
}

uint32_t ImDiskVhd::InternalCommit() {
  if (m_extentCount == 0 || !m_extents[0] || !m_footer) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  ImFile* file = m_extents[0]->GetFile();
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // Settling may write new blocks' entries and fix the final dataEnd, so it comes before the
  // footer is placed. The footer is then written even if nothing was waiting, and for fixed images
  // too.
  uint32_t rc = Settle();
  if (rc == 0) rc = file->SetSize(m_tail.dataEnd + m_tail.footerLength);
  if (rc == 0) rc = file->WriteBytes(m_tail.dataEnd, m_footer, m_tail.footerLength);
  if (rc == 0) rc = file->Flush();
  return rc ? VIM_FAIL(Log(), rc) : 0;
}

// ---- Properties ----

uint64_t ImDiskVhd::GetExtentSize(uint32_t index) {
  return index == 0 && m_footer ? m_footer->CurrentSize / kSector : 0;
}

void ImDiskVhd::GetFormatInfo(FormatInfo* info, bool forChild) {
  if (!info || !m_footer) return;
  VhdFormatInfo format;
  // Starts from the caller's bytes, so what is not assigned below keeps its value, such as kind
  // when the disk type matches no case. memcpy is used since the generic info is a plain byte
  // array.
  std::memcpy(&format, info->bytes, sizeof format);
  switch (static_cast<uint32_t>(m_footer->DiskType)) {
    case kVhdFixed:
      format.kind = 0;
      break;
    case kVhdDynamic:
      format.kind = 1;
      break;
    case kVhdDifferencing:
      format.kind = 2;
      break;
    default:
      break;
  }
  // A child is a differencing image whatever its parent's type; kind 2 is what CreateInternal maps
  // to that type.
  if (forChild) format.kind = 2;
  format.creatorApplication = m_footer->CreatorApplication;
  format.creatorVersion = m_footer->CreatorVersion;
  format.creatorHostOS = m_footer->CreatorHostOS;
  std::memcpy(format.uniqueId, m_footer->UniqueID, 16);
  std::memcpy(info->bytes, &format, sizeof format);
}

void ImDiskVhd::GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) {
  cylinders = 0;
  heads = sectors = 0;
  if (!m_footer) return;
  // Cylinders sit in the upper 16 bits, then heads and sectors with 8 bits each: 0x03FF103F gives
  // 1023, 16 and 63.
  const uint32_t g = m_footer->DiskGeometry;
  cylinders = g >> 16;
  heads = g >> 8 & 0xFF;
  sectors = g & 0xFF;
}

void ImDiskVhd::GetUuid(_GUID* uuid) {
  if (uuid && m_footer) id2uuid(m_footer->UniqueID, uuid, false);
}

void ImDiskVhd::TraceFormatInfo() {
  // The footer may be missing when an open has failed. The casts below make each argument match
  // its format specifier.
  if (!Log() || !m_footer) return;
  const VHDDiskFooter& f = *m_footer;
  VIM_TRACE(Log(), "VHD Footer (%u bytes)", m_tail.footerLength);
  VIM_TRACE(Log(), "  DataOffset         : 0x%llx", static_cast<unsigned long long>(f.DataOffset));
  VIM_TRACE(Log(), "  CreatorApplication : 0x%08x", static_cast<uint32_t>(f.CreatorApplication));
  VIM_TRACE(Log(), "  CurrentSize        : 0x%llx", static_cast<unsigned long long>(f.CurrentSize));
  VIM_TRACE(Log(), "  DiskGeometry       : 0x%08x", static_cast<uint32_t>(f.DiskGeometry));
  VIM_TRACE(Log(), "  DiskType           : %u", static_cast<uint32_t>(f.DiskType));
  if (!m_header) return;
  const VHDDynamicDiskHeader& h = *m_header;
  VIM_TRACE(Log(), "VHD Dynamic Header");
  VIM_TRACE(Log(), "  TableOffset        : 0x%llx", static_cast<unsigned long long>(h.TableOffset));
  VIM_TRACE(Log(), "  MaxTableEntries    : %u", static_cast<uint32_t>(h.MaxTableEntries));
  VIM_TRACE(Log(), "  BlockSize          : 0x%x", static_cast<uint32_t>(h.BlockSize));
  for (uint32_t i = 0; i < 8; ++i) {
    const VHDParentLocator& l = h.Locators[i];
    // A zero platform code marks an unused slot; LinkParent fills slots 4 and 5 and leaves the
    // others zero.
    if (l.PlatformCode == 0) continue;
    VIM_TRACE(Log(), "  Locator %u: code 0x%08x, length %u, offset 0x%llx", i,
              static_cast<uint32_t>(l.PlatformCode), static_cast<uint32_t>(l.DataLength),
              static_cast<unsigned long long>(l.DataOffset));
  }
}

}  // namespace VIM

#undef VIM_SOURCE
