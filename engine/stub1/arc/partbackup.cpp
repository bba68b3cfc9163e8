// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: backing a partition up into a new container archive, or into
// an increment of a base archive; the archive files the archive database
// knows on the partition, which a backup may leave out.
//
// The archive database's row is written inside one transaction with the
// archive's creation and fill, so a failed backup leaves no row behind;
// the archive itself is marked faulty then, so that nothing takes it for
// a whole one.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/archtable/archstatus.h"
#include "engine/archtable/archtable.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/arc/arcfields.h"
#include "engine/stub1/arc/arcfilesets.h"
#include "engine/stub1/arc/arctabletransaction.h"
#include "engine/stub1/arc/backuptoitselflink.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "engine/stub1/arc/partbackupcommands.h"
#include "engine/stub1/arc/pathsqueue.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progressstub1.h"
#include "polder/archguid.h"

namespace {

enum : uint32_t {
  kMsgBackupPrimary = 699,  // "Backup Primary partition %u (disk %u) to file: %s"
  kMsgBackupLogical = 700,  // "Backup Logical partition %u (disk %u) to file: %s"
};

// The new full archive: header, container, fill, map and row.
JRV_STATUS CreateAndFill(CPartition* part, CNewArchive* arc, CStubMan* man, float low, float high) {
  arc->SetStubMan(man);
  if (part->IsProcessOneToOne(true)) arc->SetOneToOne(true);
  std::vector<uint8_t> record(SourceRecords::kPartRecordBytes, 0);
  JRV_STATUS st = CArchive::FillPartHandle(part, record.data(), record.size());
  if (st == JRV_OK) st = CreatePartitionArchiveFile(arc, record.data(), part->GetSectorSize());
  TakeArchiveObrError(arc, &st);
  if (st != JRV_OK || (!PartArcWriting() && !arc->IsNULL())) return st;

  if (PartArcWriting()) {
    const std::string shown = CArchive::arcFilterCredentials(arc->GetArchiveName());
    CStub1Teletype(0, part->IsPrimary() ? kMsgBackupPrimary : kMsgBackupLogical,
                   part->GetPartRelativeNumber(), part->GetDiskNumber(), shown.c_str());
  }
  st = arc->IsOneToOne() ? part->ArcFillArchive1(arc, ArcBlockStart::partition, low, high)
                         : part->ArcFillArchive(arc, nullptr, low, high);
  TakeArchiveObrError(arc, &st);
  if (st != JRV_OK || arc->IsNULL()) return st;

  (void)arc->SaveQFM(arc->GetArchiveHandle(), arc->GetArchiveRef(), true, !arc->IsBurnToCD());
  return RecordPartitionArchive(*arc, *part, PartArcRow::withIndex);
}

}  // namespace

JRV_STATUS RecordPartitionArchive(CArchive& arc, CPartition& part, PartArcRow row) {
  using namespace ArchiveDirectory;
  FieldList fields;
  fields << arc << part;
  ARC_GUID guid{0, 0};
  const bool known = row == PartArcRow::withIndex ? getArcHdrGuid(&arc, guid) : (fields >> guid);
  if (!known) return JRV_OK;
  IArchiveTable* table = getArchiveTable();
  if (!table) return JRV_OK;
  PutQfmLocation(fields, arc, guid);
  if (row == PartArcRow::withIndex) PutIndexLocation(fields, arc, guid);
  IsArcGUID sameId(guid, ArchiveID);
  PredicateList byId;
  byId << sameId;
  // The table answers its own status family; any failure fails the backup.
  return table->ins_or_upd_(byId, fields, fields) == ArchiveDirectory::ADB_OK
             ? JRV_OK
             : JRV_E_OPERATION_FAILED;
}

JRV_STATUS CPartition::ArcBackup(CNewArchive* arc, CNewArchive* base, float low, float high) {
  CStubMan* man = GetStubMan();
  if (!CNewArchive::Valid(arc) || !man) return JRV_E_BAD_PARAMETER;
  stub1PutStatPercentLimits(low, low);
  const bool rerun = arc->IsBurnDisk() != 0;
  if (PartArcWriting() && !rerun) {
    if (const JRV_STATUS st = RunBackupCommand(BackupCommandStage::started, JRV_OK); st != JRV_OK)
      return st;
  }

  JRV_STATUS st = JRV_OK;
  bool locked = false;
  if (PartArcWriting()) {
    if (!base && IsProcessOneToOne(true)) arc->SetOneToOne(true);
    st = CheckBackupToItself(man, const_cast<_BACKUP_INFO*>(arc->GetBackupInfo()));
  }
  if (st == JRV_OK) {
    st = LockToRead();
    locked = st == JRV_OK;
  }

  if (st == JRV_OK) {
    ArcTableTransaction transaction;
    if (base) {
      st = base->Open(1, 0);
      if (st == JRV_OK) {
        st = ArcBackupIncrement(arc, base, low, high);
        base->Close(0);
      }
    } else {
      st = CreateAndFill(this, arc, man, low, high);
    }
    transaction.End(st == JRV_OK);
  }
  stub1PutStatPercentLimits(high, high);

  // Only a backup onto discs owns the disc session: a failed backup to
  // files (a size prediction's trial among them) leaves a disc backup
  // under way alone.
  if (st != JRV_OK && !rerun && arc->IsBurnToCD()) {
    OBR_CancelSession();
    OBR_SetSessionCallback(nullptr, nullptr);
  }
  if (st != JRV_OK) arc->SetArchiveErrorFlag();
  if (arc->IsBurnToCD() && !rerun) {
    arc->Close(0);
    // The backup action starts the disc count afresh unless this archive
    // is one of a complex backup, whose next archive goes on the next disc.
    const JRV_STATUS closed = OBR_CloseSessions(false);
    if (st == JRV_OK) st = closed;
    OBR_SetSessionCallback(nullptr, nullptr);
    naSetSessionGuid(nullptr);
  }
  if (locked) UnLock();
  if (PartArcWriting() && !rerun) {
    const JRV_STATUS done = RunBackupCommand(BackupCommandStage::done, st);
    if (st == JRV_OK) st = done;
  }
  return st;
}

JRV_STATUS CPartition::GetArchiveLibraryFileList(char** list) {
  if (!list) return JRV_E_BAD_PARAMETER;
  *list = nullptr;
  if (!Valid()) return JRV_OK;
  ArchiveDirectory::IArchiveTable* table = ArchiveDirectory::getArchiveTable();
  if (!table) return JRV_OK;
  ArchiveDirectory::PredicateList all;
  table->select_(all);
  ArchiveDirectory::RowPtrList& rows = table->selection();
  if (rows.empty()) return JRV_OK;
  // An archive is on this partition when its file opens in the volume;
  // its side files and the archives it was based on go with it.
  OMVL::COMVL* volume = GetVolumeOMVL(VOLACC_READ_ONLY);
  if (!volume) return m_lastError != JRV_OK ? m_lastError : JRV_E_CANT_INIT_VOLUME_OMVL;
  paths_queue found;
  JRV_STATUS st = JRV_OK;
  for (ArchiveDirectory::CTableRow* row : rows) {
    if (SyncCheckBreak()) {
      st = JRV_E_BROKEN_BY_USER;
      break;
    }
    if (!row) continue;
    const std::string path = LocationInVolume(this, row->fieldAsString(ArchiveDirectory::Location));
    if (!path.empty())
      CollectArcFilePaths(path.c_str(), nullptr, this, volume, row->IsSectorImage(), &found);
  }
  ReleaseVolumeOMVL();
  if (st != JRV_OK || found.is_empty()) return st;
  std::string out;
  for (std::string path; found.get(&path);) {
    out.append(path);
    out.push_back('\0');
  }
  out.push_back('\0');
  auto* made = static_cast<char*>(std::malloc(out.size()));
  if (!made) return JRV_E_NO_MEMORY;
  std::memcpy(made, out.data(), out.size());
  *list = made;
  return JRV_OK;
}
