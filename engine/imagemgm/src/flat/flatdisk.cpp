// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/flat/flatdisk.h"

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

namespace {

// Maps sectors straight onto a byte range of a file: a sector lies at the range's start plus its
// number times the sector size, with no table between. ImDiskFlat opens or creates the file, binds
// one extent to all of it and registers that through SetExtent; size and geometry are then asked
// of the extent. Until Open has succeeded the extent's range is not set.
#define VIM_SOURCE "flat/flatdisk"

// A raw image holds at least the table's smallest size, 20 MiB.
constexpr uint64_t kMinRawBytes = 0x1400000;

}  // namespace

// ---- The flat extent ----

uint32_t ImExtentFlat::Open(ImFile* file, uint64_t start, uint64_t length, uint32_t sectorSize,
                            bool create) {
  if (!file || sectorSize == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (create) {
    void* zeros = AllocZeroed(m_mm, sectorSize);
    if (!zeros) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
    // The write comes before the fields are set, so a failed create leaves the extent's binding as
    // it was.
    const uint32_t rc = file->WriteBytes(start, zeros, sectorSize);
    m_mm->Free(zeros);
    if (rc != 0) return VIM_FAIL(m_log, rc);
  }
  m_file = file;
  m_start = start;
  m_length = length;
  m_sectorSize = sectorSize;
  return 0;
}

uint32_t ImExtentFlat::Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) {
  if (!m_file || !buffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (flags) *flags = 0;
  // The product is taken in 64 bits because the file call takes a 32-bit length: at 512 bytes a
  // sector, 8,388,607 sectors pass and 8,388,608, exactly 4 GiB, are refused.
  const uint64_t bytes = uint64_t{count} * m_sectorSize;
  if (bytes > 0xFFFFFFFFu) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (uint32_t rc =
          m_file->ReadBytes(m_start + sector * m_sectorSize, buffer, static_cast<uint32_t>(bytes)))
    return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t ImExtentFlat::Write(uint64_t sector, uint32_t count, const void* data,
                             uint32_t writeFlags) {
  if (!m_file || !data) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // A call without the data flag succeeds and leaves the file alone.
  if (!(writeFlags & VIM_WRITE_DATA)) return 0;
  const uint64_t bytes = uint64_t{count} * m_sectorSize;
  if (bytes > 0xFFFFFFFFu) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (uint32_t rc =
          m_file->WriteBytes(m_start + sector * m_sectorSize, data, static_cast<uint32_t>(bytes)))
    return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t ImExtentFlat::GetBlockAllocRange(uint64_t, uint32_t, uint32_t*, bool*) {
  return VIM_E_UNKNOWN_FORMAT;  // no blocks: never asked
}

// ---- The raw disk ----

uint64_t ImDiskFlat::GetExtentSize(uint32_t index) {
  if (index == 0 && m_extentCount > 0 && m_extents[0]) return m_extents[0]->GetCapacity();
  return 0;
}

void ImDiskFlat::GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) {
  if (m_extentCount > 0 && m_extents[0]) {
    CalculateLBAGeometry(m_extents[0]->GetCapacity(), cylinders, heads, sectors);
  } else {
    cylinders = 0;
    heads = sectors = 0;
  }
}

uint32_t ImDiskFlat::OpenInternal(ImFile* file, uint32_t, const void*, uint32_t) {
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  uint64_t size = 0;
  if (uint32_t rc = file->GetSize(&size)) return VIM_FAIL(Log(), rc);
  // 20 MiB is 40,960 sectors of 512 bytes; anything smaller is reported as not this format.
  if (size < kMinRawBytes) return VIM_E_UNKNOWN_FORMAT;
  auto* extent = new (m_mm) ImExtentFlat(Log(), m_mm, this);
  if (!extent) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  // The extent covers the whole file, but its capacity is a whole number of sectors, so a tail
  // shorter than 512 bytes is not counted.
  uint32_t rc = extent->Open(file, 0, size, VIM_SECTOR_SIZE, false);
  if (rc == 0) rc = SetExtent(extent);
  if (rc != 0) {
    // Passing false leaves the file open, since it came from the caller.
    extent->Close(false);
    return VIM_FAIL(Log(), rc);
  }
  m_sectorSize = VIM_SECTOR_SIZE;
  return 0;
}

uint32_t ImDiskFlat::CreateInternal(const char* path, uint32_t, const void*, uint32_t, ImDisk*,
                                    const char*, VimCreationInfo* info) {
  if (!path || !info || info->size == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // Bounds the sector count so that the multiplication below cannot wrap.
  if (info->size > UINT64_MAX / VIM_SECTOR_SIZE) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint64_t bytes = info->size * VIM_SECTOR_SIZE;
  ImFile* file = nullptr;
  uint32_t rc = CreateVimFileEx(m_mm, Log(), m_param.fileIo, path, 0, &file);
  if (rc != 0) return VIM_FAIL(Log(), rc);
  ImExtentFlat* extent = nullptr;
  rc = file->SetSize(bytes);
  if (rc == 0) {
    extent = new (m_mm) ImExtentFlat(Log(), m_mm, this);
    if (!extent) rc = VIM_E_NO_MEMORY;
  }
  // SetSize has given the file its full length already; this writes one zeroed sector at its
  // start.
  if (rc == 0) rc = extent->Open(file, 0, bytes, VIM_SECTOR_SIZE, true);
  if (rc == 0) rc = SetExtent(extent);
  if (rc != 0) {
    // No partial image stays behind.
    if (extent) extent->Close(false);
    // This method created the file, so it also closes it, marked for deletion before the close.
    file->SetDeleteOnExit(true);
    file->Close();
    return VIM_FAIL(Log(), rc);
  }
  m_sectorSize = VIM_SECTOR_SIZE;
  return 0;
}

void GetFlatGeometry(uint64_t sectors, FormatInfo*, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectorsPerTrack) {
  CalculateLBAGeometry(sectors, cylinders, heads, sectorsPerTrack);
}

}  // namespace VIM

#undef VIM_SOURCE
