// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_file.h"

#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"
#include "compat/omvl/src/ntfs/ntfs_writeorder.h"

namespace omvl {

using namespace OMVL;

// Reads and writes a file's unnamed data stream through one library attribute that stays open from
// Open to Detach. Open attaches the object to its volume, and Detach, called directly or by the
// destructor, undoes that and clears m_volume, which the other calls test before they touch the
// library. Write and Flush each run inside an NtfsWriteOrder and end with its Commit, while
// SetSize changes the attribute without one.
uint32_t NtfsFile::Open(NtfsVolume* volume, NtfsInodeRef ref, bool forWrite,
                        std::unique_ptr<NtfsFile>* out) {
  ntfs_attr* na = ntfs_attr_open(ref.get(), AT_DATA, AT_UNNAMED, 0);
  if (!na) {
    // Only a missing stream on a file opened for writing goes on; a reader gets the error.
    if (errno != ENOENT || !forWrite) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
    // A file without a data stream gets an empty one when written.
    if (ntfs_attr_add(ref.get(), AT_DATA, AT_UNNAMED, 0, nullptr, 0))
      return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
    na = ntfs_attr_open(ref.get(), AT_DATA, AT_UNNAMED, 0);
    if (!na) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  }
  std::unique_ptr<NtfsFile> file(new (std::nothrow) NtfsFile(volume, std::move(ref), forWrite));
  if (!file) {
    // No object owns na until m_na is set, so it is closed by hand.
    ntfs_attr_close(na);
    return OMVL_E_NO_MEMORY;
  }
  file->m_na = na;
  volume->AttachFile(file.get());
  *out = std::move(file);
  return 0;
}

NtfsFile::~NtfsFile() { Detach(); }

void NtfsFile::Detach() {
  // Makes a second call harmless, as when the destructor runs after the volume has already
  // detached the file.
  if (!m_volume) return;
  // The attribute points into the inode, so it is closed before the reference to that inode is
  // dropped.
  if (m_na) ntfs_attr_close(m_na);
  m_na = nullptr;
  m_ref.reset();
  m_volume->DetachFile(this);
  m_volume = nullptr;
}

void NtfsFile::Touch() {
  // The times are set once per open file, at its first change; later writes leave them alone.
  if (m_touched) return;
  m_touched = true;
  ntfs_inode_update_times(m_ref.get(), static_cast<ntfs_time_update_flags>(NTFS_UPDATE_MCTIME));
}

uint32_t NtfsFile::Read(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (!m_volume) return OMVL_E_NO_VOLUME;
  if (!buffer && length) return OMVL_E_BAD_PARAMETER;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return OMVL_E_BAD_PARAMETER;
  uint32_t total = 0;
  while (total < length) {
    const s64 n = ntfs_attr_pread(m_na, static_cast<s64>(offset + total), length - total,
                                  static_cast<uint8_t*>(buffer) + total);
    if (n < 0) {
      if (done) *done = total;
      return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
    }
    // End of the data, which is no error: reading 64 bytes at 80 from a 100-byte stream returns 0
    // with done = 20.
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  if (done) *done = total;
  return 0;
}

uint32_t NtfsFile::Write(uint64_t offset, const void* buffer, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (!m_volume) return OMVL_E_NO_VOLUME;
  if (!m_forWrite) return OMVL_E_ACCESS_DENIED;
  if (!buffer && length) return OMVL_E_BAD_PARAMETER;
  // Bounds the end of the write and not just its start; subtracting from the limit avoids an
  // overflow in offset + length.
  if (offset > static_cast<uint64_t>(INT64_MAX) - length) return OMVL_E_BAD_PARAMETER;
  // The data goes to its clusters first, the record that names them
  // after (ntfs_writeorder.h).
  NtfsWriteOrder order(m_volume->vol(), NtfsChangeKind::FileData);
  Touch();
  uint32_t total = 0;
  while (total < length) {
    const s64 n = ntfs_attr_pwrite(m_na, static_cast<s64>(offset + total), length - total,
                                   static_cast<const uint8_t*>(buffer) + total);
    // A write that makes no progress counts as a full volume; going on would loop forever.
    if (n <= 0) {
      if (done) *done = total;
      return NtfsErrnoToStatus(n < 0 ? errno : ENOSPC, OMVL_E_WRITE);
    }
    total += static_cast<uint32_t>(n);
  }
  // Set before the sync, so the caller learns how many bytes were taken even if the sync or Commit
  // fails.
  if (done) *done = total;
  // The record as the write leaves it: the library may have changed the
  // data's flags (sparse while it fills) apart from the file's own, which
  // only a sync writes; a cut must find the two agreeing.
  if (ntfs_inode_sync(m_ref.get())) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  return order.Commit();
}

uint64_t NtfsFile::Size() const { return m_na ? static_cast<uint64_t>(m_na->data_size) : 0; }

uint32_t NtfsFile::SetSize(uint64_t size) {
  if (!m_volume) return OMVL_E_NO_VOLUME;
  if (!m_forWrite) return OMVL_E_ACCESS_DENIED;
  if (size > static_cast<uint64_t>(INT64_MAX)) return OMVL_E_BAD_PARAMETER;
  // An unchanged size returns before Touch, so the file's times stay as they are.
  if (static_cast<s64>(size) == m_na->data_size) return 0;
  Touch();
  if (ntfs_attr_truncate(m_na, static_cast<s64>(size)))
    return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  return 0;
}

uint32_t NtfsFile::Flush() {
  if (!m_volume) return OMVL_E_NO_VOLUME;
  // A file opened for reading has nothing to write back, so no write order is started.
  if (!m_forWrite) return 0;
  NtfsWriteOrder order(m_volume->vol(), NtfsChangeKind::TablesOnly);
  if (ntfs_inode_sync(m_ref.get())) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  return order.Commit();
}

}  // namespace omvl
