// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the file a member of a disk archive was opened as is that
// member. A member is found by its file name only; a valid archive of the
// same set copied over it (member 2's file in member 1's place) opens
// without complaint, and its data would be checked as member 1's and
// restored into member 1's partition. The parent's header pairs a
// partition record with each member, and the member's own header holds
// the record of the partition it was made of: the two must describe the
// same partition.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/newarchive.h"

namespace {

// The partition a stored record describes; false when it does not read.
bool ReadMemberRecord(const uint8_t* record, size_t length, SourceRecords::RecordForm form,
                      _PARTITION_INFO* out) {
  std::memset(out, 0, sizeof *out);
  if (!record || length < SourceRecords::PartRecordBytes(form)) return false;
  return CArchive::FillPartInfoFromHandle(record, length, out, form, nullptr) == JRV_OK;
}

bool IsZeroGuid(const GUID& g) {
  static const GUID kZero{};
  return std::memcmp(&g, &kZero, sizeof g) == 0;
}

// One partition: the same place and size, and the same partition GUID
// where both records have one.
bool SamePartition(const _PARTITION_INFO& a, const _PARTITION_INFO& b) {
  if (uint64_t{a.NewStart} != uint64_t{b.NewStart} || uint64_t{a.Size} != uint64_t{b.Size})
    return false;
  if (IsZeroGuid(a.partGuid) || IsZeroGuid(b.partGuid)) return true;
  return std::memcmp(&a.partGuid, &b.partGuid, sizeof a.partGuid) == 0;
}

}  // namespace

void CArchive::SetMemberRecord(const uint8_t* record, size_t length,
                               SourceRecords::RecordForm form) {
  m_memberRecord.clear();
  if (!record || length == 0) return;
  m_memberRecord.assign(record, record + length);
  m_memberForm = form;
}

JRV_STATUS CArchive::CheckMemberIdentity(CArchive* opened) const {
  if (m_memberRecord.empty() || !opened) return JRV_OK;
  const polder::IMGHDR* header = opened->GetHeader();
  const size_t held = opened->GetHeaderBytes();
  // Only a partition archive holds a partition record of its own.
  if (!header || held <= polder::kHeaderFixedBytes || header->arc_kind != IMGHDR_KIND_PARTITION)
    return JRV_OK;
  if ((header->flags & ARCHDR_FLAG_OLD_FORMAT) != 0) return JRV_OK;
  const size_t area = std::min<size_t>(header->hdl_size, held - polder::kHeaderFixedBytes);
  const SourceRecords::RecordForm form = SourceRecords::FormOfVersion(header->version);
  auto own = std::make_unique<_PARTITION_INFO>();
  auto named = std::make_unique<_PARTITION_INFO>();
  const auto* bytes = reinterpret_cast<const uint8_t*>(header) + polder::kHeaderFixedBytes;
  if (!ReadMemberRecord(bytes, area, form, own.get()) ||
      !ReadMemberRecord(m_memberRecord.data(), m_memberRecord.size(), m_memberForm, named.get()))
    return JRV_OK;
  return SamePartition(*own, *named) ? JRV_OK : JRV_E_INVALID_ARCHIVE;
}
