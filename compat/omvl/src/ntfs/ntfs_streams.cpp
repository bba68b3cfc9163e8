// SPDX-License-Identifier: GPL-2.0-or-later
// The data streams of an NTFS file: its unnamed $DATA attribute and the
// named ones Windows calls alternate streams.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"
#include "compat/omvl/src/ntfs/ntfs_writeorder.h"

namespace omvl {

using namespace OMVL;

namespace {

// Lists, reads and writes a file's $DATA streams by path. Each operation resolves the path to an
// inode and has CollectStreams walk its attribute records into StreamInfo entries with names in
// host byte order. Reading and writing then let FindStream choose an entry and turn its stored
// spelling back into little-endian units with ToLe, because the library opens an attribute by that
// exact name. The inode reference has to outlive the attribute handle opened on it.
std::vector<ntfschar> ToLe(const std::u16string& name) {
  std::vector<ntfschar> le(name.begin(), name.end());
  for (auto& c : le) c = cpu_to_le16(c);
  return le;
}

// The stream of `streams` that Windows takes for `name`: its exact
// spelling first, else one that differs in letter case alone.
const StreamInfo* FindStream(ntfs_volume* vol, const std::vector<StreamInfo>& streams,
                             const std::u16string& name) {
  const std::vector<ntfschar> asked = ToLe(name);
  const StreamInfo* found = nullptr;
  for (const StreamInfo& s : streams) {
    // An exact match wins even after a looser one was noted: with LOG and log stored, asking for
    // log passes over LOG and returns log.
    if (s.name == name) return &s;
    const std::vector<ntfschar> have = ToLe(s.name);
    if (!found && ntfs_names_are_equal(have.data(), have.size(), asked.data(), asked.size(),
                                       IGNORE_CASE, vol->upcase, vol->upcase_len))
      found = &s;
  }
  // Points into `streams`, so the caller must keep that vector unchanged while using it; null when
  // nothing matches.
  return found;
}

}  // namespace

// Appends to `streams` without clearing it, and on an error leaves the entries gathered so far.
uint32_t NtfsVolume::CollectStreams(ntfs_inode* ni, std::vector<StreamInfo>* streams) {
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return OMVL_E_NO_MEMORY;
  uint32_t rc = 0;
  // A null name matches every $DATA attribute, named or not.
  while (!ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
    const ATTR_RECORD* a = ctx->attr;
    // A stream split over several records is described by its first one.
    if (a->non_resident && sle64_to_cpu(a->lowest_vcn) != 0) continue;
    const uint32_t length = le32_to_cpu(a->length);
    const size_t nameOffset = le16_to_cpu(a->name_offset), nameLength = a->name_length;
    // Name lengths count 16-bit units, hence the doubling: a name of 4 units at offset 24 needs a
    // record of at least 32 bytes.
    if (nameOffset + 2 * nameLength > length) {
      rc = OMVL_E_BAD_STATE;
      break;
    }
    StreamInfo s;
    const auto* name = reinterpret_cast<const uint8_t*>(a) + nameOffset;
    for (size_t i = 0; i < nameLength; ++i) {
      uint16_t unit;
      std::memcpy(&unit, name + 2 * i, 2);
      s.name.push_back(static_cast<char16_t>(le16_to_cpu(unit)));
    }
    if (a->non_resident) {
      const s64 size = sle64_to_cpu(a->data_size), allocated = sle64_to_cpu(a->allocated_size);
      if (size < 0 || allocated < 0) {
        rc = OMVL_E_BAD_STATE;
        break;
      }
      s.size = static_cast<uint64_t>(size);
      s.allocated = static_cast<uint64_t>(allocated);
    } else {
      s.size = le32_to_cpu(a->value_length);
      // A resident value lives in the record and is counted in steps of 8 bytes: 13 bytes give 20
      // & ~7 = 16.
      s.allocated = (s.size + 7) & ~uint64_t{7};
    }
    streams->push_back(std::move(s));
  }
  // The lookup ends the loop by failing, and ENOENT is its normal end. After a break, rc is
  // already set and errno says nothing about it.
  if (!rc && errno != ENOENT) rc = NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  ntfs_attr_put_search_ctx(ctx);
  return rc;
}

uint32_t NtfsVolume::ListStreams(const std::string& path, std::vector<StreamInfo>* streams) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  streams->clear();
  return CollectStreams(ref.get(), streams);
}

uint32_t NtfsVolume::ReadStream(const std::string& path, const std::u16string& name,
                                uint64_t offset, void* buffer, uint32_t length, uint32_t* done) {
  *done = 0;
  if (!m_vol) return OMVL_E_NO_VOLUME;
  if (name.size() > 255) return OMVL_E_BAD_PARAMETER;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  // Windows finds a stream whatever the letter case of its name; the
  // library only by its exact spelling, so look the spelling up first.
  std::vector<StreamInfo> streams;
  if (uint32_t rc = CollectStreams(ref.get(), &streams)) return rc;
  const StreamInfo* found = FindStream(m_vol, streams, name);
  if (!found) return OMVL_E_NOT_FOUND;
  std::vector<ntfschar> spelt = ToLe(found->name);
  // An empty name means the unnamed stream, which is opened through AT_UNNAMED.
  ntfs_attr* na = spelt.empty() ? ntfs_attr_open(ref.get(), AT_DATA, AT_UNNAMED, 0)
                                : ntfs_attr_open(ref.get(), AT_DATA, spelt.data(),
                                                 static_cast<u32>(spelt.size()));
  if (!na) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  uint32_t rc = 0;
  const uint64_t size = na->data_size > 0 ? static_cast<uint64_t>(na->data_size) : 0;
  // Clamps the read to the stream's end: size 100, offset 90 and length 50 leave 10 bytes. At or
  // past the end nothing is read and the call succeeds with *done at 0.
  uint64_t want = offset < size ? std::min<uint64_t>(size - offset, length) : 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (want) {
    const s64 got =
        ntfs_attr_pread(na, static_cast<s64>(offset + *done), static_cast<s64>(want), out + *done);
    // Zero bytes while some are still wanted is an error too; otherwise the loop would not end.
    // *done keeps what was read before.
    if (got <= 0) {
      rc = got < 0 ? NtfsErrnoToStatus(errno, OMVL_E_READ_DATA) : OMVL_E_READ_DATA;
      break;
    }
    *done += static_cast<uint32_t>(got);
    want -= static_cast<uint64_t>(got);
  }
  ntfs_attr_close(na);
  return rc;
}

uint32_t NtfsVolume::WriteStream(const std::string& path, const std::u16string& name,
                                 uint64_t offset, const void* buffer, uint32_t length,
                                 uint32_t* done) {
  *done = 0;
  if (uint32_t rc = WritableCheck()) return rc;
  if (name.empty() || name.size() > 255) return OMVL_E_BAD_PARAMETER;
  if (!buffer && length) return OMVL_E_BAD_PARAMETER;
  // Keeps offset + length within the signed 64-bit positions the library takes; written as a
  // subtraction so that the check itself cannot overflow.
  if (offset > static_cast<uint64_t>(INT64_MAX) - length) return OMVL_E_BAD_PARAMETER;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  std::vector<StreamInfo> streams;
  if (uint32_t rc = CollectStreams(ref.get(), &streams)) return rc;
  const StreamInfo* found = FindStream(m_vol, streams, name);
  // An existing stream keeps its stored spelling; the caller's spelling is used only for a new
  // one.
  std::vector<ntfschar> spelt = ToLe(found ? found->name : name);
  const auto units = static_cast<u32>(spelt.size());
  // The stream's clusters are written before the record that names them
  // (ntfs_writeorder.h).
  NtfsWriteOrder order(m_vol, NtfsChangeKind::FileData);
  // A new stream starts empty, so a write of length 0 still creates it.
  if (!found && ntfs_attr_add(ref.get(), AT_DATA, spelt.data(), units, nullptr, 0))
    return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  ntfs_attr* na = ntfs_attr_open(ref.get(), AT_DATA, spelt.data(), units);
  if (!na) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  uint32_t rc = 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (*done < length) {
    const s64 n =
        ntfs_attr_pwrite(na, static_cast<s64>(offset + *done), length - *done, in + *done);
    if (n <= 0) {
      // A write that makes no progress sets no errno to rely on, so it is reported as a full
      // volume.
      rc = NtfsErrnoToStatus(n < 0 ? errno : ENOSPC, OMVL_E_WRITE);
      break;
    }
    *done += static_cast<uint32_t>(n);
  }
  // The attribute is closed before its inode is synced, and the sync is skipped when a write
  // failed.
  ntfs_attr_close(na);
  if (!rc && ntfs_inode_sync(ref.get())) rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  const uint32_t committed = order.Commit();
  const uint32_t released = ref.reset();
  // The commit and the release both run whatever happened before, and the earliest failure is the
  // one returned.
  return rc ? rc : committed ? committed : released;
}

}  // namespace omvl
