// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vdi/vdidisk.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/vdi/vdiextent.h"

namespace VIM {

namespace {

// Opens, creates and describes VDI disks: a header, a map of 32-bit block entries, then the
// blocks, all in one file. Opening reads a layout from the header and creating computes one; both
// hand it to a single ImExtentVdi, which SetExtent installs. The header stays in m_header, where
// the size, geometry and id queries read it. After creation only UpdateHeader writes it again,
// when the allocated block count has changed. Version 0 and version 1 headers are two views of the
// same buffer, so the version must be tested before a field is read.
#define VIM_SOURCE "vdidisk"
// One buffer of this size holds 262144 map entries.
constexpr uint32_t kMapWriteBytes = 1u << 20;

bool AllZero(const uint8_t* b, size_t n) {
  return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
}

}  // namespace

// A cylinder is 16 * 63 = 1008 sectors and the division rounds down, so the geometry can cover
// less than the disk: 2097152 sectors give 2080 cylinders, leaving 512 sectors out. A disk below
// 1008 sectors gets 0 cylinders.
void CalculateVDIGeometry(uint64_t sectors, uint64_t& cylinders, uint32_t& heads,
                          uint32_t& sectorsPerTrack) {
  sectorsPerTrack = 63;
  heads = 16;
  cylinders = sectors / 1008;
}

void GetVDIGeometry(uint64_t sectors, FormatInfo*, uint64_t& cylinders, uint32_t& heads,
                    uint32_t& sectorsPerTrack) {
  CalculateVDIGeometry(sectors, cylinders, heads, sectorsPerTrack);
}

ImDiskVdi::~ImDiskVdi() { Release(); }

// Clears the pointers after freeing, so the destructor can run it again after a failed open or
// creation has already done so.
void ImDiskVdi::Release() {
  if (m_header) m_mm->Free(m_header);
  if (m_blockBuffer) m_mm->Free(m_blockBuffer);
  m_header = nullptr;
  m_blockBuffer = nullptr;
}

uint32_t ImDiskVdi::OpenInternal(ImFile* file, uint32_t, const void*, uint32_t) {
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  uint64_t fileBytes = 0;
  if (const uint32_t rc = file->GetSize(&fileBytes)) return rc;
  // A file too short, like one with the wrong signature below, is simply another format and is
  // returned without VIM_FAIL.
  if (fileBytes < 512) return VIM_E_UNKNOWN_FORMAT;
  auto* header = static_cast<VdiHeader1*>(AllocZeroed(m_mm, sizeof(VdiHeader1)));
  if (!header) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  ImExtentVdi* extent = nullptr;
  // Until the open is nearly done the header belongs to this function and not to m_header, so it
  // is freed here by itself. Release then frees the block buffer, which the extent reaches through
  // the pointer it was given.
  auto fail = [&](uint32_t rc) {
    if (extent) extent->Close(false);
    m_mm->Free(header);
    Release();
    return rc;
  };
  if (const uint32_t rc = file->ReadBytes(0, header, sizeof *header)) return fail(rc);
  if (header->pre.u32Signature != kVdiSignature) return fail(VIM_E_UNKNOWN_FORMAT);
  // The major version is the upper half: 0x00010001 gives 1. It decides which of the two header
  // views is valid.
  const uint32_t major = header->pre.u32Version >> 16;
  if (major > 1) return fail(VIM_FAIL(Log(), VIM_E_NOT_SUPPORTED));
  const auto* h0 = reinterpret_cast<const VdiHeader0*>(header);
  VdiLayout layout{};
  uint32_t type = 0;
  uint64_t diskBytes = 0;
  const uint8_t* linkage = nullptr;
  if (major == 1) {
    layout.sectorSize =
        header->Geometry.cbSector ? header->Geometry.cbSector : header->LCHSGeometry.cbSector;
    layout.blockBytes = header->cbBlock;
    layout.extraBytes = header->cbBlockExtra;
    layout.mapOffset = header->offBlocks;
    layout.dataOffset = header->offData;
    layout.blocks = header->cBlocks;
    layout.allocated = header->cBlocksAllocated;
    type = header->u32Type;
    diskBytes = header->cbDisk;
    linkage = header->uuidLinkage;
  } else {
    // Version 0 stores no offsets: the map follows the first 512 bytes and the data offset is
    // derived from the block count. The extra bytes per block stay 0.
    layout.sectorSize = h0->Geometry.cbSector;
    layout.blockBytes = h0->cbBlock;
    layout.mapOffset = 512;
    layout.blocks = h0->cBlocks;
    layout.dataOffset = VdiVersion0DataOffset(layout.blocks);
    layout.allocated = h0->cBlocksAllocated;
    type = h0->u32Type;
    diskBytes = h0->cbDisk;
    linkage = h0->uuidLinkage;
  }
  // This must come before the checks below, which take a remainder by the sector size.
  if (layout.sectorSize == 0) layout.sectorSize = 512;
  if (layout.blockBytes == 0 || diskBytes == 0) return fail(VIM_FAIL(Log(), VIM_E_INVALID_IMAGE));
  // Sizes a header may claim, and where its parts may lie: the map in the
  // file behind the header, the data behind the map, the disk inside what
  // the map reaches.
  const uint64_t mapEnd = layout.mapOffset + uint64_t{layout.blocks} * 4;
  // For example, 1000 blocks with the map at 512 end the map at 4512. The file must be at least
  // that long, the data may not start earlier, and with 1 MiB blocks the disk may not exceed 1000
  // MiB. The products are 64-bit, so large header values cannot wrap past these limits.
  if (layout.sectorSize % 512 != 0 || layout.sectorSize > kVdiMaxSectorBytes ||
      layout.blockBytes > kVdiMaxBlockBytes || layout.blockBytes % layout.sectorSize != 0 ||
      layout.extraBytes > kVdiMaxBlockBytes || layout.blocks == 0 || layout.mapOffset < 512 ||
      mapEnd > fileBytes || layout.dataOffset < mapEnd ||
      diskBytes > uint64_t{layout.blocks} * layout.blockBytes)
    return fail(VIM_FAIL(Log(), VIM_E_INVALID_IMAGE));
  // These two types depend on a parent, so an image that names none is refused.
  if ((type == kVdiUndo || type == kVdiDifferencing) && AllZero(linkage, 16))
    return fail(VIM_FAIL(Log(), VIM_E_INVALID_IMAGE));
  extent = new (m_mm) ImExtentVdi(Log(), m_mm, this, &m_blockBuffer, this);
  if (!extent) return fail(VIM_FAIL(Log(), VIM_E_NO_MEMORY));
  // The file size is cut down to whole sectors: 1000300 bytes with 512-byte sectors are passed as
  // 999936.
  if (const uint32_t rc =
          extent->Open(file, fileBytes / layout.sectorSize * layout.sectorSize, layout))
    return fail(VIM_FAIL(Log(), rc));
  // The block buffer is taken by the first write that needs it: a block
  // may be 256 MiB, and most opens only read.
  m_header = header;
  if (const uint32_t rc = SetExtent(extent)) {
    // The failure path frees the local header and then calls Release; leaving the member set would
    // free the same memory twice.
    m_header = nullptr;
    return fail(VIM_FAIL(Log(), rc));
  }
  return 0;
}

// Sizes the file, then writes the header, the map and the padding up to the data, and flushes once
// at the end. The blocks of a fixed image get their room from SetSize and are not written here.
// The size is reported only on success and is 0 otherwise.
uint32_t ImDiskVdi::CreateEmptySparseExtent(ImFile* file, const VdiHeader1* header,
                                            uint64_t* size) {
  if (size) *size = 0;
  if (!file || !header) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const bool v1 = (header->pre.u32Version >> 16) == 1;
  const auto* h0 = reinterpret_cast<const VdiHeader0*>(header);
  const uint32_t blocks = v1 ? header->cBlocks : h0->cBlocks;
  const uint32_t blockBytes = v1 ? header->cbBlock : h0->cbBlock;
  const uint32_t type = v1 ? header->u32Type : h0->u32Type;
  if (blockBytes == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint64_t dataOffset =
      v1 && header->offData ? uint64_t{header->offData} : VdiVersion0DataOffset(blocks);
  const uint64_t fileBytes = dataOffset + (type == kVdiFixed ? uint64_t{blocks} * blockBytes : 0);
  uint32_t rc = file->SetSize(fileBytes);
  if (rc == 0) rc = file->WriteBytes(0, header, sizeof *header);
  auto* map = static_cast<uint8_t*>(m_mm->Malloc(kMapWriteBytes));
  if (rc == 0 && !map) rc = VIM_E_NO_MEMORY;
  const uint32_t perWrite = kMapWriteBytes / 4;
  // The map goes out in pieces: 300000 blocks take one write of 262144 entries and one of 37856. A
  // fixed image maps each block to its own number, any other type starts with every entry free.
  for (uint32_t first = 0; rc == 0 && first < blocks; first += perWrite) {
    const uint32_t n = std::min(perWrite, blocks - first);
    for (uint32_t i = 0; i < n; ++i)
      le::put<uint32_t>(map + 4 * i, type == kVdiFixed ? first + i : kVdiFree);
    rc = file->WriteBytes(512 + uint64_t{first} * 4, map, n * 4);
  }
  const uint64_t mapEnd = 512 + uint64_t{blocks} * 4;
  // Zeroes the gap between map and data. In a version 1 image of 1000 blocks made by
  // CreateInternal, the map ends at 4512 and the data starts at 4608, so 96 bytes are cleared.
  if (rc == 0 && map && mapEnd < dataOffset) {
    std::memset(map, 0, kMapWriteBytes);
    rc = file->WriteBytes(mapEnd, map, static_cast<uint32_t>(dataOffset - mapEnd));
  }
  if (map) m_mm->Free(map);
  if (rc == 0) rc = file->Flush();
  if (rc != 0) return VIM_FAIL(Log(), rc);
  if (size) *size = fileBytes;
  return 0;
}

uint32_t ImDiskVdi::CreateInternal(const char* path, uint32_t, const void*, uint32_t,
                                   ImDisk* parent, const char*, VimCreationInfo* info) {
  if (!path || !info || info->size == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  VdiFormatInfo format;
  std::memcpy(&format, info->formatInfo.bytes, sizeof format);
  if (format.kind > 3) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // Callers count kinds from 0 and the header counts types from 1; GetFormatInfo converts back.
  const uint32_t type = format.kind + 1;
  const uint64_t n = info->size;
  // Sizes are in 512-byte sectors, 2048 to a block, rounded up: 5000 sectors need 3 blocks.
  const uint64_t blocks64 = (n + 2047) / 2048;
  if (blocks64 >= kVdiZero) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const auto blocks = static_cast<uint32_t>(blocks64);
  uint8_t parentId[16] = {}, parentModify[16] = {};
  if (parent) {
    // A VDI parent supplies both its creation and its modification id. A parent of another format
    // has just the one id, so the modification id stays zero.
    if (parent->GetVendor() == VIM_FORMAT_VDI) {
      _GUID create{}, modify{};
      static_cast<ImDiskVdi*>(parent)->GetUuids(&create, &modify);
      uuid2id(&create, parentId, true);
      uuid2id(&modify, parentModify, true);
    } else {
      VimInfo pi{};
      parent->GetInfo(&pi);
      uuid2id(&pi.uuid, parentId, true);
    }
  }
  ImFile* file = nullptr;
  // Up to here a failure has nothing to undo. From here on errors collect in rc, and the block at
  // the end does the cleaning up.
  if (const uint32_t rc = CreateVimFileEx(m_mm, Log(), m_param.fileIo, path, 0, &file))
    return VIM_FAIL(Log(), rc);
  uint64_t created = 0;
  uint32_t rc = file->GetTimes(&created, nullptr, nullptr);
  m_header = static_cast<VdiHeader1*>(AllocZeroed(m_mm, sizeof(VdiHeader1)));
  if (rc == 0 && !m_header) rc = VIM_E_NO_MEMORY;
  const uint64_t mapBytes = (uint64_t{blocks} * 4 + 511) / 512 * 512;
  const uint64_t dataOffset = 512 + mapBytes;
  // The header keeps the data offset in 32 bits. This also limits the map, and with it the disk,
  // to 1073741568 blocks.
  if (rc == 0 && dataOffset > UINT32_MAX) rc = VIM_E_BAD_ARGUMENT;
  uint8_t id[16];
  if (rc == 0 && !new_id(id, true)) rc = VIM_E_IO;
  uint64_t cylinders = 0;
  uint32_t heads = 0, spt = 0;
  CalculateVDIGeometry(n, cylinders, heads, spt);
  if (rc == 0) {
    VdiHeader1& h = *m_header;
    std::memcpy(h.pre.szFileInfo, kVdiFileInfo, sizeof kVdiFileInfo - 1);
    h.pre.u32Signature = kVdiSignature;
    h.pre.u32Version = format.version ? kVdiVersion1 : 0;
    if (format.version) {
      h.cbHeader = 400;
      h.u32Type = type;
      h.offBlocks = 512;
      h.offData = static_cast<uint32_t>(dataOffset);
      // The other fields of this geometry stay 0, which makes GetGeometry answer from
      // LCHSGeometry, filled in below.
      h.Geometry.cbSector = 512;
      h.u32Translation = 1;
      h.cbDisk = n * 512;
      h.cbBlock = kVdiBlockBytes;
      h.cBlocks = blocks;
      h.cBlocksAllocated = type == kVdiFixed ? blocks : 0;
      std::memcpy(h.uuidCreate, id, 16);
      std::memcpy(h.uuidModify, id, 16);
      std::memcpy(h.uuidLinkage, parentId, 16);
      std::memcpy(h.uuidParentModify, parentModify, 16);
      h.LCHSGeometry.cCylinders = static_cast<uint32_t>(cylinders);
      h.LCHSGeometry.cHeads = heads;
      h.LCHSGeometry.cSectors = spt;
      h.LCHSGeometry.cbSector = 512;
    } else {
      // The version 0 view lies over the same zeroed buffer. It receives the parent's creation id
      // but not its modification id.
      auto& h0 = *reinterpret_cast<VdiHeader0*>(m_header);
      h0.u32Type = type;
      h0.Geometry.cCylinders = static_cast<uint32_t>(cylinders);
      h0.Geometry.cHeads = heads;
      h0.Geometry.cSectors = spt;
      h0.Geometry.cbSector = 512;
      h0.cbDisk = n * 512;
      h0.cbBlock = kVdiBlockBytes;
      h0.cBlocks = blocks;
      h0.cBlocksAllocated = type == kVdiFixed ? blocks : 0;
      std::memcpy(h0.uuidCreate, id, 16);
      std::memcpy(h0.uuidModify, id, 16);
      std::memcpy(h0.uuidLinkage, parentId, 16);
    }
  }
  uint64_t fileBytes = 0;
  if (rc == 0) rc = CreateEmptySparseExtent(file, m_header, &fileBytes);
  ImExtentVdi* extent = nullptr;
  if (rc == 0) {
    extent = new (m_mm) ImExtentVdi(Log(), m_mm, this, &m_blockBuffer, this);
    if (!extent) rc = VIM_E_NO_MEMORY;
  }
  if (rc == 0) {
    // The values follow the field order of VdiLayout. For version 0 the data offset must equal
    // VdiVersion0DataOffset(blocks), which sizes the new file and is used again by every later
    // open.
    VdiLayout layout{
        512, kVdiBlockBytes, 0, 512, blocks, dataOffset, type == kVdiFixed ? blocks : 0};
    rc = extent->Open(file, fileBytes, layout);
  }
  if (rc == 0) {
    m_blockBuffer = static_cast<uint8_t*>(m_mm->Malloc(kVdiBlockBytes));
    if (!m_blockBuffer) rc = VIM_E_NO_MEMORY;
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

// Version 0 images keep the block count written at creation, since this returns early for them.
// For version 1 the extent holds the current count and the header follows it.
uint32_t ImDiskVdi::UpdateHeader() {
  if (!Version1() || m_extentCount == 0 || !m_extents[0]) return 0;
  auto* extent = static_cast<ImExtentVdi*>(m_extents[0]);
  const uint32_t count = extent->GetNumberOfAllocatedBlocks();
  const uint32_t previous = m_header->cBlocksAllocated;
  if (count == previous) return 0;
  m_header->cBlocksAllocated = count;
  // No flush: the extent flushes before the entries this count covers.
  const uint32_t rc = extent->GetFile()->WriteBytes(0, m_header, sizeof *m_header);
  if (rc != 0) {
    // Restoring the old count keeps the difference visible, so the next call tries the write again
    // instead of taking the header as up to date.
    m_header->cBlocksAllocated = previous;
    return VIM_FAIL(Log(), rc);
  }
  return 0;
}

uint32_t ImDiskVdi::FinalizeWrite() { return UpdateHeader(); }
// Writes the count before settling the extent, and a failed header write ends the commit before
// Settle is reached.
uint32_t ImDiskVdi::InternalCommit() {
  if (const uint32_t rc = UpdateHeader()) return rc;
  if (m_extentCount == 0 || !m_extents[0]) return 0;
  if (const uint32_t rc = static_cast<ImExtentVdi*>(m_extents[0])->Settle())
    return VIM_FAIL(Log(), rc);
  return 0;
}

uint64_t ImDiskVdi::GetExtentSize(uint32_t index) {
  if (index != 0 || !m_header) return 0;
  const uint64_t bytes = Version1() ? uint64_t{m_header->cbDisk} : uint64_t{Header0()->cbDisk};
  // The result is in the disk's own sectors: 1 GiB with 4096-byte sectors gives 262144.
  return bytes / GetSectorSize();
}

uint32_t ImDiskVdi::GetSectorSize() {
  if (!m_header) return 512;
  uint32_t s = 0;
  if (Version1()) {
    s = m_header->Geometry.cbSector;
    if (s == 0 || s % 512 != 0) s = m_header->LCHSGeometry.cbSector;
  } else {
    s = Header0()->Geometry.cbSector;
  }
  // The result is never 0, which GetExtentSize relies on when it divides by it.
  return s == 0 || s % 512 != 0 || s > kVdiMaxSectorBytes ? 512 : s;
}

void ImDiskVdi::GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) {
  cylinders = 0;
  heads = sectors = 0;
  if (!m_header) return;
  // This is only the starting choice; a version 1 header replaces it before any field is read.
  const VdiGeometry* g = &Header0()->Geometry;
  if (Version1()) {
    const VdiGeometry& p = m_header->Geometry;
    const bool usable = p.cbSector != 0 && p.cbSector % 512 == 0 && p.cCylinders != 0 &&
                        p.cHeads != 0 && p.cSectors != 0;
    g = usable ? &m_header->Geometry : &m_header->LCHSGeometry;
  }
  // One missing value discards the stored geometry as a whole. The replacement is computed from
  // 512-byte sectors whatever the disk's sector size is.
  if (g->cCylinders == 0 || g->cHeads == 0 || g->cSectors == 0) {
    const uint64_t bytes = Version1() ? uint64_t{m_header->cbDisk} : uint64_t{Header0()->cbDisk};
    CalculateVDIGeometry(bytes / 512, cylinders, heads, sectors);
    return;
  }
  cylinders = g->cCylinders;
  heads = g->cHeads;
  sectors = g->cSectors;
}

void ImDiskVdi::GetFormatInfo(FormatInfo* info, bool forChild) {
  if (!info) return;
  VdiFormatInfo f{};
  if (m_header) {
    f.version = m_header->pre.u32Version >> 16;
    const uint32_t type = Version1() ? uint32_t{m_header->u32Type} : uint32_t{Header0()->u32Type};
    // A type outside 1 to 4 leaves kind 0. For a child the kind is always 3, while the version is
    // taken over from this disk.
    if (type >= 1 && type <= 4) f.kind = type - 1;
    if (forChild) f.kind = 3;
  }
  std::memcpy(info->bytes, &f, sizeof f);
}

// Either pointer may be null, as GetUuid does for the modification id. Without a header the ids
// are converted from zeros.
void ImDiskVdi::GetUuids(_GUID* create, _GUID* modify) {
  static const uint8_t kZero[16] = {};
  const uint8_t* c = kZero;
  const uint8_t* m = kZero;
  if (m_header) {
    c = Version1() ? m_header->uuidCreate : Header0()->uuidCreate;
    m = Version1() ? m_header->uuidModify : Header0()->uuidModify;
  }
  if (create) id2uuid(c, create, true);
  if (modify) id2uuid(m, modify, true);
}

void ImDiskVdi::GetUuid(_GUID* uuid) { GetUuids(uuid, nullptr); }

void ImDiskVdi::TraceFormatInfo() {
  if (!Log() || !m_header) return;
  VIM_TRACE(Log(), "VDI Header");
  VIM_TRACE(Log(), "u32Version                    0x%08x",
            static_cast<uint32_t>(m_header->pre.u32Version));
  // Version 0 stops after its few fields, as it has no offsets to show. The casts turn stored
  // little-endian fields into plain integers for the format string.
  if (!Version1()) {
    const VdiHeader0& h = *Header0();
    VIM_TRACE(Log(), "u32Type:            0x%08x", static_cast<uint32_t>(h.u32Type));
    VIM_TRACE(Log(), "cbDisk:                       0x%016llx",
              static_cast<unsigned long long>(h.cbDisk));
    VIM_TRACE(Log(), "cBlocks                       0x%08x", static_cast<uint32_t>(h.cBlocks));
    return;
  }
  const VdiHeader1& h = *m_header;
  VIM_TRACE(Log(), "u32Type:                      0x%08x", static_cast<uint32_t>(h.u32Type));
  VIM_TRACE(Log(), "offBlocks:                    0x%08x", static_cast<uint32_t>(h.offBlocks));
  VIM_TRACE(Log(), "offData:                      0x%08x", static_cast<uint32_t>(h.offData));
  VIM_TRACE(Log(), "cbDisk:                       0x%016llx",
            static_cast<unsigned long long>(h.cbDisk));
  VIM_TRACE(Log(), "cbBlock:                      0x%08x", static_cast<uint32_t>(h.cbBlock));
  VIM_TRACE(Log(), "cBlocks:                      0x%08x", static_cast<uint32_t>(h.cBlocks));
  VIM_TRACE(Log(), "cBlocksAllocated:             0x%08x",
            static_cast<uint32_t>(h.cBlocksAllocated));
}

}  // namespace VIM

#undef VIM_SOURCE
