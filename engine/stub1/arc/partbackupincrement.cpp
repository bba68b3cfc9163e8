// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: an increment of a base partition archive. The container
// library creates the increment as the base container's child; the blocks
// go to the base archive, which compares them with what it holds and
// passes only what differs into the increment. The base is only read.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/timehelpers.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/progressstub1.h"
#include "polder/archprms.h"
#include "polder/hdarchive.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

namespace {

// The new archive's names, else the parameter block's.
polder::imgref_* MakeIncrementRef(CPartition* part, CNewArchive* arc, const _BACKUP_INFO& info) {
  const char* index = arc->GetIndexName();
  const char* name = arc->GetArchiveName();
  if (!name || !*name) {
    index = info.indexFile.path;
    name = BackupArchivePath(&info);
  }
  return arc->CreateCommonRef2(part->GetStubMan(), nullptr, index, name, kPartArcRefRole);
}

}  // namespace

JRV_STATUS CPartition::ArcBackupIncrement(CNewArchive* arc, CNewArchive* base, float low,
                                          float high) {
  stub1PutStatPercentLimits(low, low);
  const uint32_t sector = GetSectorSize() ? GetSectorSize() : 512;
  const _BACKUP_INFO* info = arc ? arc->GetBackupInfo() : nullptr;
  const polder::IMGHDR* baseHeader = base ? base->GetRawHeader() : nullptr;
  if (!info || !baseHeader) return JRV_E_BAD_PARAMETER;
  JRV_STATUS st = base->SetBackupInfo(info, info->length);
  if (st != JRV_OK) return st;

  polder::ImgRefPtr ref(MakeIncrementRef(this, arc, *info));
  if (!ref || !arc->SetArchiveRef(ref.get())) return JRV_E_NO_MEMORY;

  // One-to-one follows the base: an increment compares blocks of the same
  // kind with it.
  const bool oneToOne = arc->IsOneToOne() || (baseHeader->flags & polder::kHdrOneToOne) != 0;
  arc->SetOneToOne(oneToOne);
  std::vector<uint8_t> record(SourceRecords::kPartRecordBytes, 0);
  st = CArchive::FillPartHandle(this, record.data(), record.size());
  if (st != JRV_OK) return st;
  const PartArcHeaderFlags flags{
      .oneToOne = oneToOne, .burned = arc->IsBurnToCD(), .increment = true};
  const std::vector<uint8_t> header =
      BuildPartitionArchiveHeader(*info, record.data(), ref->size, sector, flags, GetTime());
  if (header.empty()) return JRV_E_BAD_SECTOR_SIZE;
  arc->SetSizeBytes((oneToOne ? GetSize() : GetUsedSize()) * sector);

  polder::CHDArchive* created = nullptr;
  if (PartArcWriting()) {
    polder::archprms_ params{};
    FillPartitionArchiveParams(arc, *info, ref.get(), sector, &params);
    st = arc->CreateArchive(&params, reinterpret_cast<const polder::IMGHDR*>(header.data()),
                            nullptr, base->GetArchiveHandle(), &created);
    std::memset(params.Password, 0, sizeof params.Password);
    // A base that is itself an increment compares through its own base.
    if (st == JRV_OK) st = base->BaseDirectAccessInit();
    if (st == JRV_OK) st = base->DirectAccessInit(base->GetArchiveHandle(), base->GetArchiveRef());
    if (st == JRV_OK)
      st = oneToOne ? ArcFillArchive1(base, ArcBlockStart::partition, low, high)
                    : ArcFillArchive(base, arc, low, high);
    TakeArchiveObrError(arc, &st);
  }
  stub1PutStatPercentLimits(high, high);
  if (created) {
    if (st == JRV_OK && !arc->IsNULL())
      (void)arc->SaveQFM(created, arc->GetArchiveRef(), true, !arc->IsBurnToCD());
    arc->Close(0);
  }
  if (st == JRV_OK && !arc->IsNULL()) st = RecordPartitionArchive(*arc, *this, PartArcRow::mapOnly);
  return st;
}
