// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskCopy::CopyExtents: the sectors that hold a disk's partitioning
// (the partition-table library's extents of it: the first MiB, extended
// boot records, the GPT's backup copy, group metadata) copied onto the
// same sectors of another disk of the same sector size.
//
// Crash invariant: the target never names a table that is half the old
// and half the new. Its own extents are zeroed first, the one holding
// sector 0 (the MBR and the primary GPT) before the rest, so the old
// table is gone or still whole; the source's extents then arrive with the
// one holding sector 0 last, so a cut leaves no table at all, or only the
// new GPT's backup copy, which the GPT tools take up whole. A GPT made for
// a disk of another size is refitted to the target: its backup copy is
// written at the target's end before the first sectors bring the primary,
// whose header is fitted to name it before they are written, so that no
// write leaves a header naming the source's end (a usable range past the
// target's last sector on a smaller disk).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/gptfit.h"
#include "engine/fdisk/items.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/copy/diskcopy.h"
#include "engine/stub1/model/disk/disk.h"
#include "mirel/errorcodes.h"

namespace {

constexpr uint32_t kPieceBytes = 0x200000;  // one transfer at most
constexpr uint32_t kFirstAsk = 24;          // room for one extent

// One extent in sectors.
struct SectorRun {
  uint64_t first = 0, count = 0;
};

// The disk's extents, in sectors (the length taken up to whole sectors),
// the run holding sector 0 last.
JRV_STATUS ExtentsOf(CDisk* disk, std::vector<SectorRun>* runs) {
  FDISK::IFDiskManager* manager = disk->GetFDisk();
  std::vector<uint8_t> buffer(kFirstAsk, 0);
  auto* extents = reinterpret_cast<FDISK::FDISK_EXTENTS*>(buffer.data());
  uint32_t raw = manager->GetFDiskExtents(disk->GetDiskNumber(), extents,
                                          static_cast<uint32_t>(buffer.size()));
  if (raw == OMVL::OMVL_E_MORE_DATA) {
    const uint32_t count = extents->Count;
    buffer.assign(size_t{count} * sizeof(FDISK::FDISK_EXTENT) + 8, 0);
    extents = reinterpret_cast<FDISK::FDISK_EXTENTS*>(buffer.data());
    raw = manager->GetFDiskExtents(disk->GetDiskNumber(), extents,
                                   static_cast<uint32_t>(buffer.size()));
  }
  if (raw) return MapOMVLError(raw);
  const uint32_t sector = disk->GetSectorSize();
  const uint32_t count = extents->Count;
  // The count the library reports may exceed what the answer holds.
  if (size_t{count} * sizeof(FDISK::FDISK_EXTENT) + 8 > buffer.size()) return JRV_E_INTERNAL;
  runs->clear();
  for (uint32_t i = 0; i < count; ++i) {
    const FDISK::FDISK_EXTENT& e = extents->Extent(i);
    const uint64_t start = e.Start, length = e.Length;
    if (length == 0) continue;
    runs->push_back({start / sector, (start % sector + length + sector - 1) / sector});
  }
  std::stable_partition(runs->begin(), runs->end(),
                        [](const SectorRun& r) { return r.first != 0; });
  return JRV_OK;
}

// How CopyRuns goes about its runs.
struct RunCopyOptions {
  bool sectorZeroFirst = false;  // the run holding sector 0 before the others
  bool fitGpt = false;           // the primary GPT header fitted to `other` on its way there
};

// One transfer of a run read from the disk and written onto `other`; the
// one starting at sector 0 has its primary GPT header fitted first when
// asked, so that it reaches `other` already naming its end.
JRV_STATUS CopyTransfer(CDisk* disk, CDisk* other, uint64_t at, uint32_t n, uint8_t* buffer,
                        const RunCopyOptions& options) {
  JRV_STATUS rc = disk->DirectRead(at, n, buffer);
  if (rc != JRV_OK) return rc;
  if (options.fitGpt && at == 0) {
    if (!other->GetDiskRWBlock()) return JRV_E_FDISK_CORRUPTED;
    const uint32_t raw =
        FitGptPrimaryInBlocks(buffer, n, disk->GetSectorSize(), other->GetDiskRWBlock());
    if (raw) return MapOMVLError(raw);
  }
  return other->DirectWrite(at, n, buffer);
}

// Each run of the disk copied onto the same sectors of `other`, or, with
// no other disk, overwritten with zeros. The first failure ends it.
JRV_STATUS CopyRuns(CDisk* disk, CDisk* other, const std::vector<SectorRun>& runs,
                    const RunCopyOptions& options) {
  const uint32_t sector = disk->GetSectorSize();
  const uint32_t perPiece = std::max<uint32_t>(1, kPieceBytes / sector);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t{perPiece} * sector]);
  if (!buffer) return JRV_E_NO_MEMORY;
  if (!other) std::memset(buffer.get(), 0, size_t{perPiece} * sector);
  std::vector<SectorRun> order = runs;
  if (options.sectorZeroFirst)
    std::stable_partition(order.begin(), order.end(),
                          [](const SectorRun& r) { return r.first == 0; });
  for (const SectorRun& run : order) {
    for (uint64_t done = 0; done < run.count;) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(perPiece, run.count - done));
      const uint64_t at = run.first + done;
      JRV_STATUS rc = JRV_OK;
      if (other) {
        rc = CopyTransfer(disk, other, at, n, buffer.get(), options);
      } else {
        rc = disk->DirectWrite(at, n, buffer.get());
      }
      if (rc != JRV_OK) return rc;
      done += n;
    }
  }
  return JRV_OK;
}

// A basic GPT copied onto a disk of another size: its backup copy belongs
// at the target's end, not at the source's.
bool RefitsGpt(CDisk* source, CDisk* target) {
  return target && source->IsGPT() && !source->IsDynamic() &&
         source->GetSize() != target->GetSize();
}

// The runs to copy: a GPT refitted to the target leaves its backup copy
// (the run ending at the source's last sector) to the refit.
JRV_STATUS RunsToCopy(CDisk* disk, CDisk* other, std::vector<SectorRun>* runs) {
  JRV_STATUS rc = ExtentsOf(disk, runs);
  if (rc != JRV_OK || !RefitsGpt(disk, other)) return rc;
  const uint64_t end = disk->GetSize();
  runs->erase(std::remove_if(
                  runs->begin(), runs->end(),
                  [end](const SectorRun& r) { return r.first != 0 && r.first + r.count == end; }),
              runs->end());
  return JRV_OK;
}

// A disk's extents onto the other disk, or zeros over its own extents
// when there is no other.
JRV_STATUS CopyDiskExtentsCore(CDisk* disk, CDisk* other) {
  if (!disk) return JRV_E_BAD_PARAMETER;
  if (!disk->GetFDisk() || (other && !other->GetFDisk())) return JRV_E_FDISK_CORRUPTED;
  if (other && disk->IsDynamic() && disk->GetFDisk() == other->GetFDisk())
    return JRV_E_BAD_OBJECT_TYPE;
  std::vector<SectorRun> runs;
  JRV_STATUS rc = RunsToCopy(disk, other, &runs);
  if (rc != JRV_OK) return rc;
  // The old table goes with its first sector; the new one comes with it.
  if (!RefitsGpt(disk, other))
    return CopyRuns(disk, other, runs, RunCopyOptions{.sectorZeroFirst = other == nullptr});
  // A refitted GPT: its backup at the target's end before the first
  // sectors bring the primary, its header fitted to the target in memory.
  const auto zero = std::stable_partition(runs.begin(), runs.end(),
                                          [](const SectorRun& r) { return r.first != 0; });
  const std::vector<SectorRun> first(zero, runs.end());
  runs.erase(zero, runs.end());
  rc = CopyRuns(disk, other, runs, RunCopyOptions{});
  if (rc != JRV_OK) return rc;
  if (!disk->GetDiskRWBlock() || !other->GetDiskRWBlock()) return JRV_E_FDISK_CORRUPTED;
  const uint32_t raw = WriteRefittedGptBackup(disk->GetDiskRWBlock(), other->GetDiskRWBlock(),
                                              OMVL_GetMemoryManager());
  if (raw) return MapOMVLError(raw);
  return CopyRuns(disk, other, first, RunCopyOptions{.fitGpt = true});
}

// Every source extent lies on the target: a table cut off at the target's
// end would name sectors it does not have. A GPT refitted to the target
// must still hold every partition in front of its backup copy there.
JRV_STATUS CheckExtentsFit(CDisk* source, CDisk* target) {
  std::vector<SectorRun> runs;
  JRV_STATUS rc = RunsToCopy(source, target, &runs);
  if (rc != JRV_OK) return rc;
  for (const SectorRun& r : runs)
    if (r.first + r.count > target->GetSize()) return JRV_E_DISK_TOO_SMALL;
  if (!RefitsGpt(source, target)) return JRV_OK;
  if (!source->GetDiskRWBlock()) return JRV_E_FDISK_CORRUPTED;
  const uint32_t raw =
      CheckGptFitsBlocks(source->GetDiskRWBlock(), OMVL_GetMemoryManager(), target->GetSize());
  if (raw == FDISK::FDISK_E_INVALID_PARAMETER) return JRV_E_DISK_TOO_SMALL;
  return raw ? MapOMVLError(raw) : JRV_OK;
}

}  // namespace

JRV_STATUS CDiskCopy::CopyExtents(CDisk* source, CDisk* target) {
  if (!source || !target) return JRV_E_BAD_PARAMETER;
  if (source == target) return JRV_E_DISK_NOT_VALID;
  if (source->IsDynamic() && source->GetSize() > target->GetSize()) return JRV_E_DISK_TOO_SMALL;
  if (source->GetSectorSize() != target->GetSectorSize()) return JRV_E_BAD_SECTOR_SIZE;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  if (!source->GetFDisk() || !target->GetFDisk()) return JRV_E_FDISK_CORRUPTED;
  JRV_STATUS rc = CheckExtentsFit(source, target);
  if (rc != JRV_OK) return rc;
  // The target keeps its own disk signature where Windows names volumes
  // by it.
  const bool keepId = !source->IsDynamic() && !source->IsVHD() && !target->IsVHD() &&
                      (source->IsMBR() || (source->IsGPT() && source->IsRetained()));
  const uint32_t ownId = keepId ? target->GetMbrID() : 0;
  rc = target->Lock(DISKLOCK_WRITE);
  if (rc != JRV_OK) return rc;
  rc = CopyDiskExtentsCore(target, nullptr);
  if (rc == JRV_OK) rc = CopyDiskExtentsCore(source, target);
  // A signature that did not go back is a failure: Windows would look for
  // its volumes under the source's.
  if (rc == JRV_OK && keepId) rc = target->SetMbrID(ownId, 0);
  target->UnLock();
  if (rc == JRV_OK) rc = target->UpdateProperties();
  logprintfp("CComputer::CopyDiskExtents return. Return value: 0x%08X\n", rc);
  return rc;
}
