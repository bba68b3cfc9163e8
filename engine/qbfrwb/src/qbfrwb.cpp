// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfrwb.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfdiskinfo.h"
#include "engine/qbfrwb/src/qbfstrings.h"

namespace QBF {

namespace {

// Parts are owned through the layout's entries, so each pointer is cleared before its part is
// destroyed and no entry is left pointing at a dead part. A null layout and entries without a part
// are accepted.
void DestroyParts(QbfLayout* layout) {
  if (!layout) return;
  for (uint32_t i = 0; i < layout->PartCount; ++i)
    if (QbfPart* part = layout->Parts[i].part) {
      layout->Parts[i].part = nullptr;
      part->Destroy();
    }
}

}  // namespace

// The object is built by placement new in memory from `mm`, so it has to end through Destroy,
// which gives that memory back; plain delete would not match. `*disk` stays null on each failure
// after it was cleared, and a failed Open destroys the half-built object here.
uint32_t OpenQbf(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files, const char* path,
                 OMVL::IFile* templateFile, const QbfOpenOptions& options, QbfRWBlock** disk) {
  if (disk) *disk = nullptr;
  if (!mm || !files || !path || !disk) return JRV_E_ARCHIVE_BAD_PARAM;
  void* mem = mm->Malloc(sizeof(QbfRWBlockImpl));
  if (!mem) return JRV_E_NO_MEMORY;
  auto* impl = new (mem) QbfRWBlockImpl(mm, log, files);
  if (const uint32_t rc = impl->Open(path, templateFile, options)) {
    impl->Destroy();
    return rc;
  }
  *disk = impl;
  return 0;
}

void QbfRWBlockImpl::Destroy() {
  // The memory manager is copied out first because m_mm may not be read once the destructor has
  // run.
  OMVL::CMemoryManager* mm = m_mm;
  this->~QbfRWBlockImpl();
  mm->Free(this);
}

// Each argument may be null. The parts go before the layout's memory, since their pointers live
// inside it. The destructor, a failed Open and Keep all release through here.
void QbfRWBlockImpl::Drop(QbfRW* store, QbfLayout* layout, uint8_t* bounce) {
  if (store) store->Destroy();
  DestroyParts(layout);
  if (layout) m_mm->Free(layout);
  if (bounce) m_mm->Free(bounce);
}

// --- opening ---------------------------------------------------------------

uint32_t QbfRWBlockImpl::Open(const char* path, OMVL::IFile* templateFile,
                              const QbfOpenOptions& options) {
  if (!path) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitDisk, __LINE__);
  // The new store and layout are gathered in locals, so the disk's own members stay untouched
  // until Keep succeeds.
  QbfRW* store = nullptr;
  QbfLayout* layout = nullptr;
  uint32_t rc = templateFile ? OpenFromTemplate(path, templateFile, options, &store, &layout)
                             : OpenFromArchives(path, options, &store, &layout);
  if (!rc) rc = Keep(store, layout);
  // No bounce buffer is passed because Keep makes its own and holds one only when it succeeds.
  // Parts opened before the failure go with the layout.
  if (rc) Drop(store, layout, nullptr);
  return rc;
}

uint32_t QbfRWBlockImpl::OpenFromTemplate(const char* path, OMVL::IFile* templateFile,
                                          const QbfOpenOptions& options, QbfRW** store,
                                          QbfLayout** layout) {
  char** names = nullptr;
  if (const uint32_t rc = LoadTemplate(m_mm, m_log, templateFile, store, layout, &names)) return rc;
  // This result stands when the template names no archive at all. The store and layout are already
  // handed out by then, so Open drops them.
  uint32_t rc = JRV_E_ARCHIVE_BAD_PARAM;
  if (names && names[0]) rc = OpenParts(path, names, options, *layout);
  FreeNames(m_mm, names);
  return rc;
}

// The parts lie in the folder of `path`, named as the template names them
// (the loader refuses names that would step out of that folder).
uint32_t QbfRWBlockImpl::OpenParts(const char* path, char* const* names,
                                   const QbfOpenOptions& options, QbfLayout* layout) {
  // The folder length has to include the trailing separator, as none is added when the path is
  // joined. With "/b/set.x" and `name` at "set.x" it is 3, and the name "two.x" gives "/b/two.x".
  const char* name = path;
  parse_path(path, &name);
  const size_t folderLen = static_cast<size_t>(name - path);
  // The names end at the first null, which may come before PartCount. Entries after it are not
  // opened here, and ReadSectors refuses a place that has no part.
  for (uint32_t i = 0; i < layout->PartCount && names[i]; ++i) {
    const size_t nameLen = safe_strlen(names[i]);
    auto* partPath = static_cast<char*>(m_mm->Malloc(folderLen + nameLen + 1));
    if (!partPath) return Fail(m_log, JRV_E_NO_MEMORY, kUnitDisk, __LINE__);
    std::memcpy(partPath, path, folderLen);
    std::memcpy(partPath + folderLen, names[i], nameLen + 1);
    const uint32_t rc =
        OpenQbfArc(m_mm, m_log, m_files, partPath, options.flags, options.password,
                   options.callback, options.context, &layout->Parts[i].part, options.passwordOut);
    m_mm->Free(partPath);
    if (rc) {
      // Whatever the failed open left in the entry is cleared, so that DestroyParts does not call
      // into it. Parts opened in earlier rounds stay in the layout for Open to drop.
      layout->Parts[i].part = nullptr;
      return Fail(m_log, rc, kUnitDisk, __LINE__);
    }
  }
  return 0;
}

uint32_t QbfRWBlockImpl::OpenFromArchives(const char* path, const QbfOpenOptions& options,
                                          QbfRW** store, QbfLayout** layout) {
  uint32_t count = 0;
  QbfPart** parts = nullptr;
  uint32_t rc = OpenQbfArcArray(m_mm, m_log, m_files, path, options.flags, options.password,
                                options.callback, options.context, &count, &parts);
  if (rc) return rc;
  // The builder has to clear the array slot of each part it places in the layout, because the loop
  // below destroys every part still listed, after success and failure alike. A slot left set would
  // leave the layout with a dead part.
  rc = BuildTemplate(m_mm, m_log, count, parts, store, layout);
  // What the builder did not place is of no use to the disk.
  for (uint32_t i = 0; i < count; ++i)
    if (parts[i]) parts[i]->Destroy();
  m_mm->Free(parts);
  return rc;
}

uint32_t QbfRWBlockImpl::Keep(QbfRW* store, QbfLayout* layout) {
  // A sector size of 0 is refused here because ReadBlocks divides by it.
  if (!store || !layout || layout->SectorSize == 0) return JRV_E_ARCHIVE_BAD_PARAM;
  // The only step that can still fail comes before the old contents are dropped, so a shortage of
  // memory leaves the disk as it was.
  auto* bounce = static_cast<uint8_t*>(m_mm->Malloc(layout->SectorSize));
  if (!bounce) return JRV_E_NO_MEMORY;
  Drop(m_store, m_layout, m_bounce);
  m_store = store;
  m_layout = layout;
  m_bounce = bounce;
  return 0;
}

// --- geometry and layout ---------------------------------------------------

// A size of 0 is refused: the disk divides by the block size.
void QbfRWBlockImpl::SetBlockSize(uint32_t size) {
  if (m_blockSize != 0 && size != 0) m_blockSize = size;
}

uint64_t QbfRWBlockImpl::GetNumberOfBlocks() {
  if (!m_layout || m_blockSize == 0) return 0;
  // The division rounds down. With 1001 sectors of 512 bytes and 4096-byte blocks, 512512 bytes
  // give 125 blocks, and the last 512 bytes belong to no whole block.
  return m_layout->TotalSectors * m_layout->SectorSize / m_blockSize;
}

void QbfRWBlockImpl::GetPartLayout(uint32_t index, QbfArcLayout* entry) {
  if (!entry) return;
  *entry = QbfArcLayout{nullptr, 0, 0};
  if (m_layout && index < m_layout->PartCount) *entry = m_layout->Parts[index];
}

uint32_t QbfRWBlockImpl::Export(OMVL::IFile* file) {
  if (!file || !m_layout || !m_store) return JRV_E_ARCHIVE_BAD_PARAM;
  return SaveTemplate(m_mm, m_log, file, m_store, m_layout);
}

// --- reading ---------------------------------------------------------------

uint32_t QbfRWBlockImpl::ReadSectors(uint64_t first, void* buffer, uint32_t count) {
  if (!buffer || !m_store || !m_layout) return JRV_E_ARCHIVE_BAD_PARAM;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t sectorSize = m_layout->SectorSize;
  // Entries must be in ascending order and must not overlap. The scan only moves forward, and an
  // entry ending before `pos` would make the length computed from its end wrap around.
  const QbfArcLayout* entry = m_layout->Parts;
  const QbfArcLayout* end = m_layout->Parts + m_layout->PartCount;
  while (entry != end && entry->StartSect + entry->Size <= first) ++entry;
  uint32_t done = 0;
  for (; done < count && entry != end;) {
    const uint64_t pos = first + done;
    const uint32_t left = count - done;
    uint8_t* dest = out + static_cast<uint64_t>(done) * sectorSize;
    if (pos >= entry->StartSect) {
      const auto n =
          static_cast<uint32_t>(std::min<uint64_t>(left, entry->StartSect + entry->Size - pos));
      // A place the template names but whose archive is missing cannot be
      // read; zeros there would pass for the user's data.
      if (!entry->part) return JRV_E_ARCHIVE_BAD_PARAM;
      // The part counts from its own start: disk sector 130 in an entry starting at 100 is its
      // sector 30. The buffer advances by the layout's sector size, so the archive's sector size
      // has to be the same.
      if (const uint32_t rc = entry->part->ReadSectors(pos - entry->StartSect, dest, n)) return rc;
      done += n;
      // Moving on is right in both cases: either the entry was read to its end, or the request is
      // complete and the loop stops.
      ++entry;
    } else {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, entry->StartSect - pos));
      // The byte count is a 32-bit product, so a caller has to keep the request below 4 GiB. The
      // entry is not advanced, as the next round starts exactly at its first sector.
      if (const uint32_t rc = m_store->ReadBytes(pos * sectorSize, dest, n * sectorSize)) return rc;
      done += n;
    }
  }
  if (done < count)
    return m_store->ReadBytes((first + done) * sectorSize,
                              out + static_cast<uint64_t>(done) * sectorSize,
                              (count - done) * sectorSize);
  return 0;
}

// `offset` plus `length` must not exceed one sector, the size of m_bounce. The buffer is shared by
// all reads of this disk, so two reads must not run at the same time.
uint32_t QbfRWBlockImpl::ReadPartial(uint64_t sector, uint32_t offset, uint8_t* dest,
                                     uint32_t length) {
  if (ReadSectors(sector, m_bounce, 1)) return OMVL::OMVL_E_READ_DATA;
  std::memcpy(dest, m_bounce + offset, length);
  return 0;
}

uint32_t QbfRWBlockImpl::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  if (!m_layout || !buffer) return OMVL::OMVL_E_BAD_PARAMETER;
  // An empty request succeeds before the range is looked at, even behind the disk's end.
  if (count == 0) return 0;
  const uint32_t sectorSize = m_layout->SectorSize;
  // Nothing behind the disk's end is read: the store would answer zeros
  // there and a caller could take them for data. One request moves less
  // than 4 GiB, as the store's and the parts' transfers do.
  const uint64_t diskBytes = m_layout->TotalSectors * sectorSize;
  // Comparing by division keeps the product below from overflowing and ensures that `diskBytes -
  // offset` cannot go below zero.
  if (first > diskBytes / m_blockSize) return OMVL::OMVL_E_BAD_PARAMETER;
  const uint64_t offset = first * m_blockSize;
  uint64_t length = static_cast<uint64_t>(count) * m_blockSize;
  if (length > UINT32_MAX || length > diskBytes - offset) return OMVL::OMVL_E_BAD_PARAMETER;
  auto* out = static_cast<uint8_t*>(buffer);
  // Blocks and sectors may differ in size, so a read has up to three pieces. With 512-byte blocks
  // and 4096-byte sectors, 10 blocks from block 7 start at byte 3584: 512 bytes end sector 0,
  // sector 1 is read whole, and 512 bytes come from sector 2.
  uint64_t sector = offset / sectorSize;
  const auto within = static_cast<uint32_t>(offset % sectorSize);
  if (within) {
    // The minimum covers a request that begins and ends inside one sector; nothing is then left
    // for the later steps.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(sectorSize - within, length));
    if (const uint32_t rc = ReadPartial(sector, within, out, n)) return rc;
    out += n;
    length -= n;
    ++sector;
  }
  const uint64_t whole = length / sectorSize;
  if (whole) {
    // Whole sectors go straight into the caller's buffer without passing through m_bounce.
    if (ReadSectors(sector, out, static_cast<uint32_t>(whole))) return OMVL::OMVL_E_READ_DATA;
    out += whole * sectorSize;
    length -= whole * sectorSize;
    sector += whole;
  }
  if (length) return ReadPartial(sector, 0, out, static_cast<uint32_t>(length));
  return 0;
}

uint32_t QbfRWBlockImpl::WriteBlocks(const uint64_t&, const void* buffer, uint32_t) {
  if (!m_layout || !buffer) return OMVL::OMVL_E_BAD_PARAMETER;
  // The mode set by SetReadWriteMode makes no difference to this answer.
  return OMVL::OMVL_E_ACCESS_DENIED;
}

// --- disk control ----------------------------------------------------------

uint32_t QbfRWBlockImpl::IoCtl(FDISK::DISKRW_IOCONTROL code, const void*, uint32_t, void* out,
                               uint32_t outLength, uint32_t* returned) {
  if (!m_layout) return FDISK::FDISK_E_INVALID_PARAMETER;
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  if (code != FDISK::DISKRW_IOCTL_DISK_INFORMATION) return OMVL::OMVL_E_NOT_SUPPORTED;
  if (!out || outLength < sizeof(FDISK::DISK_INFORMATION)) return FDISK::FDISK_E_INVALID_PARAMETER;
  // The record is built locally and copied as bytes, so `out` needs no particular alignment, and a
  // longer buffer is written only up to the record's size.
  FDISK::DISK_INFORMATION info;
  FillDiskInformation(*m_layout, &info);
  std::memcpy(out, &info, sizeof info);
  *returned = sizeof info;
  return 0;
}

}  // namespace QBF
