// SPDX-License-Identifier: GPL-2.0-or-later
// The container archive's integrity check, which reads every block once
// (the container checks each block's check value as it reads it), its
// fault mark after a failed backup, and the compression ratio a trial
// backup measured.
//
// The check only reads: the archive's files are closed first so that it
// starts from the first part, and closed again at the end.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progressstub1.h"
#include "polder/cnafile.h"
#include "polder/hdarchive.h"
#include "polder/imgblk.h"
#include "polder/imgref.h"

namespace {

// "Checking archive integrity: %s "
constexpr uint32_t kMsgCheckingIntegrity = 722;

}  // namespace

void CNewArchive::SetArchiveErrorFlag() {
  if (m_container) m_container->SetErrorFlag();
}

JRV_STATUS CNewArchive::CheckIntegrity() {
  if (const JRV_STATUS st = CloseFiles(); st != JRV_OK) return st;
  if (const JRV_STATUS st = Open(1, 1); st != JRV_OK) return st;
  JRV_STATUS st = JRV_OK;
  auto info = std::unique_ptr<_GET_ARCHIVE_INFO>(new (std::nothrow) _GET_ARCHIVE_INFO{});
  if (!info) st = JRV_E_NO_MEMORY;
  if (st == JRV_OK) st = PrepareIntegrityRead(info.get());
  if (st == JRV_OK) {
    CStub1Teletype(0, kMsgCheckingIntegrity, info->name);
    if (m_container) m_container->ClearDamage();
    st = DamageVerdict(ReadEveryBlock(IntegrityProgressTotal(*info)));
  }
  Close(0);
  return st;
}

JRV_STATUS CNewArchive::DamageVerdict(JRV_STATUS rc) {
  if (!m_container) return rc;
  const polder::BlockDamage damage = m_container->Damage();
  if (!damage.Any()) return rc;
  const polder::imgref_* ref = GetArchiveRef();
  const char* name = ref ? imgRef_GetFileName(ref) : nullptr;
  logprintf(
      "The archive %s is damaged: %llu of its blocks fail their check value, the first one "
      "holding source sectors %llu to %llu.\n",
      arcFilterCredentials(name ? name : "").c_str(),
      static_cast<unsigned long long>(damage.blocks),
      static_cast<unsigned long long>(damage.firstStart),
      static_cast<unsigned long long>(damage.firstEnd - 1));
  return JRV_E_ARCHIVE_DAMAGED;
}

JRV_STATUS CNewArchive::PrepareIntegrityRead(_GET_ARCHIVE_INFO* info) {
  const polder::IMGHDR* header = GetHeader();
  if (!header || header->buf_sectors == 0) return JRV_E_INVALID_ARCHIVE;
  if (const JRV_STATUS st = GetInfo(info, 1); st != JRV_OK) return st;
  const uint32_t kind = info->kind;
  if (kind != ARC_KIND_PARTITION && kind != ARC_KIND_EXTENDED && kind != ARC_KIND_DISK)
    return JRV_E_INVALID_ARCHIVE;
  header = GetHeader();
  if (!header || !header->IsIncrement()) return JRV_OK;
  // An increment is read through its base.
  if (!m_container || !m_base) return JRV_E_FILE_IO;
  if (const JRV_STATUS st = BaseDirectAccessInit(); st != JRV_OK) return st;
  return DirectAccessInit(m_container, GetArchiveRef());
}

JRV_STATUS CNewArchive::BaseDirectAccessInit() {
  if (!m_base) return JRV_OK;
  const polder::archprms_* baseParams = m_base->GetArchParams();
  const polder::imgref_* baseRef = m_baseRef ? m_baseRef : baseParams ? baseParams->pRef : nullptr;
  return DirectAccessInit(m_base, baseRef);
}

// The done count is in source sectors. A partition's record says how many
// of its sectors are in use, which is what its archive holds. A disk
// archive's own blocks hold only its boot records, which its record does
// not measure: there the sectors the container keeps on disk stand in.
// Never 0, so that an empty source still reports.
uint64_t CNewArchive::IntegrityProgressTotal(const _GET_ARCHIVE_INFO& info) {
  uint64_t total = 0;
  if (info.kind == ARC_KIND_DISK)
    total = m_container ? m_container->GetOverallArchiveSize() / SectorBytes() : 0;
  else
    total = info.source.part.UsedSize;
  return total == 0 ? 1 : total;
}

JRV_STATUS CNewArchive::ReadEveryBlock(uint64_t total) {
  const polder::IMGHDR* header = GetHeader();
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(header->GetBufSizeBytes(), 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  _PROGRESS_RW_STATISTIC statistic{};
  uint64_t done = 0;
  BreakGuard guard;
  for (;;) {
    polder::imgblk_ block{};
    uint32_t clusters = 0;
    JRV_STATUS st = SequenceReadBlock(&block, nullptr, buffer.data(), &statistic, &clusters);
    if (st == JRV_E_END_OF_ARCHIVE) return JRV_OK;
    if (st != JRV_OK) return st;
    done += uint64_t{clusters} * block.GetClusterSize();
    if (SyncCheckBreak()) return JRV_E_BROKEN_BY_USER;
    // A stand-in total may be passed: the percent never goes beyond 100.
    const int64_t percent =
        std::min<int64_t>(100, static_cast<int64_t>(done * 100) / static_cast<int64_t>(total));
    stub1SetOperStatistic(static_cast<float>(percent), &statistic, 0.0f, 100.0f);
  }
}
