// SPDX-License-Identifier: GPL-2.0-or-later
// CRestoreRecord: the restart saver's record around a restore's writes.
#include "engine/stub1/restart/restorerecord.h"

#include <cstring>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/restart/restartlegacy.h"

namespace {

// The saver answers in the file-system library's family: a refused
// record is reported as a failed write, before anything was written.
JRV_STATUS SaverStatus(uint32_t raw) { return raw ? MapOMVLError(raw) : JRV_OK; }

}  // namespace

bool IsRestorePlan(const RestorePlan& plan) {
  return std::memcmp(plan.magic, kRestorePlanMagic, sizeof plan.magic) == 0 &&
         uint64_t{plan.firstSector} != 0 && uint64_t{plan.firstSector} <= uint64_t{plan.lastSector};
}

JRV_STATUS CRestoreRecord::Start(CPartition* target, uint64_t archiveGuid) {
  if (m_started || !target || !target->GetDisk()) return JRV_E_BAD_PARAMETER;
  // A restore onto the archive's own volume runs under the legacy restart
  // record, which marks it unfinished and carries it on after a restart;
  // that record holds the sectors this one would take.
  if (g_RestartMbrSaved > 0) return JRV_OK;
  CDisk* disk = target->GetDisk();
  if (const uint32_t raw = m_saver.Init(disk)) return SaverStatus(raw);

  OperationInfo info{};
  info.kind = OPERATION_RESTORE;
  info.before = RestartDescriptor(target);
  info.after = info.before;
  RestorePlan plan{};
  std::memcpy(plan.magic, kRestorePlanMagic, sizeof plan.magic);
  plan.guidLow = static_cast<uint32_t>(archiveGuid);
  plan.guidHigh = static_cast<uint32_t>(archiveGuid >> 32);
  plan.firstSector = info.before.firstSector;
  plan.lastSector = info.before.lastSector;

  OperationInfo standing{};
  RestorePlan earlier{};
  const bool sameRestore =
      m_saver.IsRunning() && m_saver.RecordedOperation(&standing) == 0 &&
      standing.kind == OPERATION_RESTORE &&
      m_saver.GetPlan(reinterpret_cast<uint8_t*>(&earlier), sizeof earlier) == 0 &&
      IsRestorePlan(earlier) && uint64_t{earlier.firstSector} == plan.firstSector &&
      uint64_t{earlier.lastSector} == plan.lastSector;
  uint32_t raw = 0;
  if (sameRestore) {
    // The restore is run again onto the partition an earlier one left
    // unfinished: the record is this one's now, and goes when it ends well.
    logprintf("The unfinished restore onto the partition at %llu of disk %u is run again.\n",
              static_cast<unsigned long long>(plan.firstSector), disk->GetDiskNumber());
    raw = m_saver.SetPlan(reinterpret_cast<const uint8_t*>(&plan), sizeof plan);
    if (raw == 0) raw = m_saver.SetOperationInfo(&info);
  } else if (m_saver.IsRunning()) {
    // Another operation's record stands: this restore nests under it and
    // leaves it, and its plan, as they are.
    raw = m_saver.Start();
  } else {
    raw = m_saver.SetPlan(reinterpret_cast<const uint8_t*>(&plan), sizeof plan);
    if (raw == 0) raw = m_saver.SetOperationInfo(&info);
    if (raw == 0) raw = m_saver.Start();
  }
  if (raw != 0) {
    logprintf(
        "The restore onto disk %u could not be marked unfinished (0x%08X); nothing is "
        "written.\n",
        disk->GetDiskNumber(), raw);
    return SaverStatus(raw);
  }
  m_started = true;
  return JRV_OK;
}

JRV_STATUS CRestoreRecord::Stop() {
  if (!m_started) return JRV_OK;
  const uint32_t raw = m_saver.Stop();
  if (raw == 0) m_started = false;
  return SaverStatus(raw);
}

JRV_STATUS CRestoreRecord::ClearCutRestore(CDisk* disk, CutRecords which) {
  if (!disk) return JRV_E_BAD_PARAMETER;
  CJrvRestartSaver saver;
  if (saver.Init(disk) != 0 || !saver.IsRunning()) return JRV_OK;
  OperationInfo standing{};
  if (saver.RecordedOperation(&standing) != 0) return JRV_OK;
  const bool growthStep = standing.kind == OPERATION_RESIZE || standing.kind == OPERATION_TABLE;
  if (standing.kind != OPERATION_RESTORE && !(which == CutRecords::withGrowth && growthStep))
    return JRV_OK;
  logprintf("The record of the restore cut off on disk %u goes: the whole disk is restored.\n",
            disk->GetDiskNumber());
  // The record is adopted with its one level: stopping it puts the former
  // sector 0 back, with the table that stands now.
  return SaverStatus(saver.Stop());
}
