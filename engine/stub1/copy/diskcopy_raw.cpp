// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskCopy::CopyRaw: a disk copied onto another sector for sector, up
// to the smaller of the two sizes, and the target's model rebuilt from the
// source's.
//
// Crash invariant: the target always holds its own table, whole, or the
// one the rebuilt model commits. The target's table is emptied and
// committed before any data moves; the data then goes around that table
// (a GPT's primary and backup copies and sector 0's entries), so the empty
// table stands until the model's commit, made for the target's own size,
// replaces it. The source's table, made for the source's size, never lands
// on the target: a cut after it would leave a GPT naming the source's end.
// The first chunk, with the source's boot code, is copied last.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/fdisk/mbrsector.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/copy/diskcopy.h"
#include "engine/stub1/copy/tablerebuild.h"
#include "engine/stub1/model/copyguard.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/winrecords/ntsearch.h"

namespace {

constexpr uint32_t kChunk = 4096;  // sectors per transfer
constexpr uint32_t kRawWipeBootable = 1, kRawQuestionParameter = 4;
constexpr uint32_t kMessageCopyingData = 861;

enum class Style { Mbr, Gpt, Apt };
Style StyleOf(CDisk* d) { return d->IsGPT() ? Style::Gpt : d->IsAPT() ? Style::Apt : Style::Mbr; }

class RawCopy {
 public:
  RawCopy(CDisk* source, CDisk* target, const RawDiskCopyOptions& options)
      : m_source(source),
        m_target(target),
        m_copyIdentity(options.copyIdentity),
        m_noBootFixups(options.noBootFixups),
        m_addToEfiMenu(options.addToEfiMenu) {}

  JRV_STATUS Run();

 private:
  JRV_STATUS EmptyTarget();
  JRV_STATUS CopySectors(uint64_t size, uint64_t* copiedEnd);
  JRV_STATUS CopyChunk(uint64_t first, uint32_t count, uint8_t* buffer);
  JRV_STATUS CopyFirstChunk(uint32_t count, uint8_t* buffer);
  uint64_t DataEnd(uint64_t size) const;
  JRV_STATUS Rebuild(uint64_t copiedEnd);
  void CorrectBoot();

  CDisk* m_source;
  CDisk* m_target;
  bool m_copyIdentity, m_noBootFixups, m_addToEfiMenu;
  bool m_targetLocked = false;
};

JRV_STATUS RawCopy::EmptyTarget() {
  m_target->UnLock();
  m_targetLocked = false;
  m_target->DeleteAllPartitions(1);
  m_target->CorrectPartitionsList();
  if (m_copyIdentity && m_source->IsGPT()) m_target->SetDiskGUID(m_source->GetDiskGUID());
  JRV_STATUS rc = CTableCommit(*m_target).Commit();
  if (rc == JRV_OK && StyleOf(m_source) != StyleOf(m_target)) {
    rc = m_source->IsGPT() && m_target->IsMBR() ? m_target->ConvertToBasicGpt(0)
                                                : m_target->ConvertToBasicMbr(4, 0);
  }
  if (rc == JRV_OK && CBaseObj::IsWriteEnable() && !m_noBootFixups) {
    logprintfp("Fix empty MbrID on destination disk.\n");
    m_target->FixEmptyMbrID(m_source->IsGPT() && m_source->IsRetained() ? 1 : 0);
  }
  return rc;
}

JRV_STATUS RawCopy::CopyChunk(uint64_t first, uint32_t count, uint8_t* buffer) {
  JRV_STATUS rc = m_source->DirectRead(first, count, buffer);
  if (rc == JRV_OK) rc = m_target->DirectWrite(first, count, buffer);
  return rc;
}

// Where the data stops: in front of the emptied GPT's backup copy when
// the target's end lies in the copied range (the sectors there belong to
// no partition a table made for the target can hold).
uint64_t RawCopy::DataEnd(uint64_t size) const {
  if (!m_target->IsGPT()) return size;
  const uint64_t backup = m_target->GetLastUsableSector() + 1;
  return backup > 1 && backup < size ? backup : size;
}

// The source's first chunk without its table: sector 0's entries and boot
// signature, and a GPT target's primary copy, stay the target's own.
JRV_STATUS RawCopy::CopyFirstChunk(uint32_t count, uint8_t* buffer) {
  const uint32_t sector = m_source->GetSectorSize();
  uint64_t keep = 1;
  if (m_target->IsGPT()) keep = std::max<uint64_t>(keep, m_target->GetFirstUsableSector());
  const auto kept = static_cast<uint32_t>(std::min<uint64_t>(keep, count));
  std::unique_ptr<uint8_t[]> own(new (std::nothrow) uint8_t[size_t{sector} * kept]);
  if (!own) return JRV_E_NO_MEMORY;
  JRV_STATUS rc = m_source->DirectRead(0, count, buffer);
  if (rc == JRV_OK) rc = m_target->DirectRead(0, kept, own.get());
  if (rc != JRV_OK) return rc;
  constexpr uint32_t kTableEnd = FDISK::kMbrBootSignatureOffset + 2;
  if (sector >= kTableEnd)
    std::memcpy(buffer + FDISK::kMbrTableOffset, own.get() + FDISK::kMbrTableOffset,
                kTableEnd - FDISK::kMbrTableOffset);
  if (kept > 1) std::memcpy(buffer + sector, own.get() + sector, size_t{sector} * (kept - 1));
  return m_target->DirectWrite(0, count, buffer);
}

JRV_STATUS RawCopy::CopySectors(uint64_t size, uint64_t* copiedEnd) {
  const uint32_t sector = m_source->GetSectorSize();
  const uint32_t ownSignature = m_copyIdentity ? 0 : m_target->GetMbrID();
  stub1PutStatPercentLimits(0.0f, 100.0f);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t{sector} * kChunk]);
  if (!buffer) return JRV_E_NO_MEMORY;
  _PROGRESS_RW_STATISTIC stat{};
  stat.totalBytes = size * sector;
  CStub1Teletype(0, kMessageCopyingData);
  JRV_STATUS rc = JRV_OK;
  uint64_t done = 0;
  // Everything after the first chunk first; the first chunk (the boot
  // code) last. A break stops at the chunk it hits: what lies before it
  // counts as copied only when the first chunk is in place.
  const uint32_t firstCount = static_cast<uint32_t>(std::min<uint64_t>(kChunk, size));
  const uint64_t dataEnd = DataEnd(size);
  for (uint64_t at = firstCount; at < dataEnd && rc == JRV_OK; at += kChunk) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kChunk, dataEnd - at));
    rc = CopyChunk(at, count, buffer.get());
    if (rc == JRV_OK) {
      done += uint64_t{count} * sector;
      stat.bytesProcessed = done;
      stub1SetOperStatistic(100.0f * static_cast<float>(done) / static_cast<float>(stat.totalBytes),
                            &stat, 0.0f, 100.0f);
    }
  }
  *copiedEnd = 0;
  if (rc == JRV_OK && size > 0) rc = CopyFirstChunk(firstCount, buffer.get());
  if (rc == JRV_OK) {
    *copiedEnd = dataEnd;
    stat.bytesProcessed = stat.totalBytes;
    stub1PutStatPercentLimits(100.0f, 100.0f);
    stub1SetOperStatistic(100.0f, &stat, 100.0f, 100.0f);
  }
  // The target keeps its own signature unless the identity was asked for.
  if (!m_copyIdentity && *copiedEnd) m_target->SetMbrID(ownSignature, 0);
  return rc;
}

// The target's model made from the source's: the partitions whose data
// was copied whole, those that end before copiedEnd. One the target's
// table cannot hold (an entry over another) is left out, and the answer
// says so; the others are named all the same, each over its data.
JRV_STATUS RawCopy::Rebuild(uint64_t copiedEnd) {
  m_target->DeleteAllPartitions(0);
  JRV_STATUS rc = m_target->CopyParams(m_source);
  if (rc != JRV_OK) return rc;
  const JRV_STATUS left = AddPartitionsLike(
      m_source, m_target,
      RebuildOptions{.keep = [copiedEnd](CPartition* p) { return p->GetEnd() < copiedEnd; }});
  m_target->CorrectPartitionsList();
  rc = CTableCommit(*m_target).Commit();
  return rc != JRV_OK ? rc : left;
}

void RawCopy::CorrectBoot() {
  // Each copied volume's Windows does not offer its recovery menu at the
  // first start; the source's partitions and the target's side by side.
  for (CPartition *from = m_source->GetFirstNotFreePartitionEx(),
                  *to = m_target->GetFirstNotFreePartitionEx();
       from && to; from = m_source->GetNextNotFreePartitionEx(from),
                  to = m_target->GetNextNotFreePartitionEx(to))
    to->CorrectBootStatFile(1);
  Reg_Correct_DiskCop(m_source, m_target, nullptr);
  if (m_addToEfiMenu) Bcd_Correct_DiskGptEfiNvramBootAdd(m_source, m_target);
  m_target->BootIni_SetCorrect(1);
}

JRV_STATUS RawCopy::Run() {
  if (!m_source || !m_target) return JRV_E_BAD_PARAMETER;
  if (m_source == m_target) return JRV_E_DISK_NOT_VALID;
  if (m_source->GetSectorSize() != m_target->GetSectorSize()) return JRV_E_BAD_SECTOR_SIZE;
  JRV_STATUS rc = CheckCopyVHDToItself(m_source, m_target, CopyGuardOptions{});
  if (rc != JRV_OK) return rc;
  stub1PutStatPercentLimits(0.0f, 0.0f);
  rc = m_target->Lock(DISKLOCK_WRITE);
  m_targetLocked = rc == JRV_OK;
  bool sourceLocked = false;
  if (rc == JRV_OK) {
    rc = m_source->Lock(0);
    sourceLocked = rc == JRV_OK;
  }
  if (rc == JRV_OK && !CBaseObj::IsWriteEnable() && m_target->DoesContainPart(0, nullptr)) {
    uint32_t answer = kRawQuestionParameter;
    if (CritAns && CritAns(kRawWipeBootable, &answer) == 0) rc = JRV_E_BROKEN_BY_USER;
    if (rc != JRV_OK) {
      m_target->UnLock();
      m_source->UnLock();
      return rc;
    }
  }
  if (rc == JRV_OK) rc = EmptyTarget();
  const uint64_t size = std::min<uint64_t>(m_source->GetSize(), m_target->GetSize());
  // While the step is simulated nothing is copied: the model is made as
  // the copy will make it.
  uint64_t copiedEnd = DataEnd(size);
  if (rc == JRV_OK && CBaseObj::IsWriteEnable()) rc = CopySectors(size, &copiedEnd);
  if (rc == JRV_OK || rc == JRV_E_BROKEN_BY_USER) {
    const JRV_STATUS rebuilt = Rebuild(copiedEnd);
    if (rc == JRV_OK) rc = rebuilt;
  }
  if (m_targetLocked) m_target->UnLock();
  if (sourceLocked) m_source->UnLock();
  if (rc == JRV_OK && CBaseObj::IsWriteEnable() && !m_target->IsEmpty() && !m_noBootFixups)
    CorrectBoot();
  return rc;
}

}  // namespace

JRV_STATUS CDiskCopy::CopyRaw(CDisk* source, CDisk* target, const RawDiskCopyOptions& options) {
  return RawCopy(source, target, options).Run();
}
