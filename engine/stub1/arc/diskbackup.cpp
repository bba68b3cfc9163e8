// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: backing a whole disk up into a disk archive: its container, its
// boot records, then one partition archive per archived partition and, for
// a one-to-one image, one archive of all free space, each a child of the
// disk archive.
//
// The archive database's rows of the disk archive and of its children are
// written inside one transaction, committed only when the whole backup
// succeeded; a failed backup marks its container faulty, as a failed
// partition backup does, and deleting what was written is the caller's.
// The boot records belong to the backup: a disk archive without them
// could not bring the disk back, so their failure fails the backup.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/archtable/archstatus.h"
#include "engine/archtable/archtable.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/arc/arcfields.h"
#include "engine/stub1/arc/arctabletransaction.h"
#include "engine/stub1/arc/diskarchivefile.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progressstub1.h"
#include "polder/archguid.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "polder/refarea.h"

namespace {

enum : uint32_t {
  kMsgBackupMbr = 691,         // "Backup MBR (disk %u) to file: %s"
  kMsgBackupFirstTrack = 693,  // "Backup First Track (disk %u) to file: %s"
  kMsgBackupLayout = 695,      // "Backup PLayout (disk %u) to file: %s"
  kMsgBackupDisk = 697,        // "Backup Disk %u to file: %s"
  kMsgBackupPrimary = 699,     // "Backup Primary partition %u (disk %u) to file: %s"
  kMsgBackupLogical = 700,     // "Backup Logical partition %u (disk %u) to file: %s"
};

// Lock check of a whole-disk backup: hot-backup options 4 to 6 read the
// disk while it is in use, from a snapshot or directly.
enum : uint32_t {
  kLockRead = 0x1,
  kLockHot = 0x10,
  kLockHotSnapshot = 0x20,
};
// The archive database's parent type of a disk archive's children.
constexpr int kParentTypeDisk = 1;

std::string ShownPath(CArchive* arc) {
  return CArchive::arcFilterCredentials(arc->GetArchiveName());
}

ArchiveDirectory::ARC_GUID HeaderGuid(CNewArchive* arc) {
  ArchiveDirectory::ARC_GUID guid{0, 0};
  if (const polder::IMGHDR* h = arc->GetRawHeader()) {
    guid.low = h->guid_low;
    guid.high = h->guid_high;
  }
  return guid;
}

bool IsRecordsOnly(DiskArcType type) { return type != DiskArcType::disk; }

uint32_t LockFlagsOf(const _BACKUP_INFO& info) {
  uint32_t flags = kLockRead;
  const uint32_t hot = info.hotOptions;
  if (hot >= 4 && hot <= 6) flags |= (info.options & BACKUP_OPT_VSS) ? kLockHotSnapshot : kLockHot;
  return flags;
}

// The row of a child: its parent and the parent's kind.
JRV_STATUS MarkChildRow(const ArchiveDirectory::ARC_GUID& child,
                        const ArchiveDirectory::ARC_GUID& parent, bool insert, CArchive* arc,
                        CPartition* part) {
  using namespace ArchiveDirectory;
  IArchiveTable* table = getArchiveTable();
  if (!table || (child.low == 0 && child.high == 0)) return JRV_OK;
  FieldList fields;
  if (insert) fields << *arc << *part;
  fields << CTableField(ParentID, parent) << CTableField(ParentType, kParentTypeDisk);
  IsArcGUID sameId(child, ArchiveID);
  PredicateList byId;
  byId << sameId;
  const int rc = insert ? table->ins_or_upd_(byId, fields, fields) : table->update_(fields, byId);
  return rc == ADB_OK ? JRV_OK : JRV_E_OPERATION_FAILED;
}

JRV_STATUS RecordDiskArchive(CNewArchive* arc, CDisk* disk) {
  using namespace ArchiveDirectory;
  IArchiveTable* table = getArchiveTable();
  const ARC_GUID guid = HeaderGuid(arc);
  if (!table || (guid.low == 0 && guid.high == 0)) return JRV_OK;
  FieldList fields;
  fields << *arc << *disk;
  const _BACKUP_INFO* info = arc->GetBackupInfo();
  if (info && (info->options & BACKUP_OPT_INDEX_FILE)) PutIndexLocation(fields, *arc, guid);
  IsArcGUID sameId(guid, ArchiveID);
  PredicateList byId;
  byId << sameId;
  return table->ins_or_upd_(byId, fields, fields) == ADB_OK ? JRV_OK : JRV_E_OPERATION_FAILED;
}

// The partition loop of a disk archive.
class DiskBackupLoop {
 public:
  DiskBackupLoop(CDisk* disk, CNewArchive* arc) : disk_(disk), arc_(arc) {}

  JRV_STATUS Run() {
    parentGuid_ = HeaderGuid(arc_);
    discs_ = arc_->IsBurnToCD();
    // Free space is not burned: discs hold the partitions only.
    withFree_ = arc_->IsOneToOne() && !discs_;
    if (discs_) {
      const JRV_STATUS read = TakeHeader();
      if (read != JRV_OK) return read;
    }
    const std::vector<CPartition*> items = DiskArcWalk(disk_);
    uint32_t count = disk_->GetPartitionsNumber();
    if (withFree_) count += disk_->GetFreePartitionsNumber();
    share_ = count ? 100.0f / static_cast<float>(count) : 0.0f;
    auto* info = const_cast<_BACKUP_INFO*>(arc_->GetBackupInfo());
    info->partCount = disk_->GetPartitionsNumber();

    JRV_STATUS st = JRV_OK;
    for (CPartition* item : items) {
      if (SyncCheckBreak()) {
        st = JRV_E_BROKEN_BY_USER;
        break;
      }
      stub1PutStatPercentLimits(pos_, pos_);
      if (item->IsFreeSpace() && !withFree_) continue;
      if (!item->IsFreeSpace() && !DiskArcIsArchived(item)) {
        stub1SetOperPercent(100.0f, pos_, pos_ + share_);
        pos_ += share_;
        continue;
      }
      st = BackupItem(item);
      if (st != JRV_OK) break;
      pos_ += share_;
    }
    if (freeSpace_) freeSpace_->Close(1);
    stub1PutStatPercentLimits(100.0f, 100.0f);
    return st;
  }

 private:
  JRV_STATUS BackupItem(CPartition* item) {
    std::unique_ptr<CNewArchive> child(new (std::nothrow) CNewArchive(disk_->GetStubMan()));
    if (!child) return JRV_E_NO_MEMORY;
    child->SetParentGuid(parentGuid_.low, parentGuid_.high);
    JRV_STATUS st = item->IsFreeSpace() ? BackupFreeBlock(item) : BackupPartition(item, *child);
    stub1PutStatPercentLimits(pos_ + share_, pos_ + share_);
    CNewArchive* written = item->IsFreeSpace() ? freeSpace_.get() : child.get();
    if (st == JRV_OK && !written->IsNULL()) {
      const _BACKUP_INFO* own = written->GetBackupInfo();
      auto* parentInfo = const_cast<_BACKUP_INFO*>(arc_->GetBackupInfo());
      if (own && !(own->options & BACKUP_OPT_INDEX_FILE))
        parentInfo->options = parentInfo->options & ~BACKUP_OPT_INDEX_FILE;
    }
    // The disk archive's own reference leads from each child back to it;
    // on discs the disk archive on every disc leads to the children.
    if (st == JRV_OK && !item->IsFreeSpace() && !discs_) st = AddParentRef(*child);
    if (!item->IsFreeSpace()) child->Close(1);
    return st;
  }

  JRV_STATUS AddParentRef(CNewArchive& child) {
    const polder::imgref_* own = arc_->GetArchiveRef();
    if (!own || child.IsNULL()) return JRV_OK;
    polder::ImgRefPtr copy(static_cast<polder::imgref_*>(std::malloc(own->size)));
    if (!copy) return JRV_E_NO_MEMORY;
    std::memcpy(copy.get(), own, own->size);
    copy->role = kDiskArcRefDisk;
    JRV_STATUS st = child.Open(1, 0);
    if (st != JRV_OK) return st;
    st = child.AddReference(copy.get());
    child.Close(0);
    return st;
  }

  JRV_STATUS BackupFreeBlock(CPartition* block) {
    JRV_STATUS st = JRV_OK;
    if (!freeSpace_) {
      freeSpace_.reset(new (std::nothrow) CNewArchive(disk_->GetStubMan()));
      if (!freeSpace_) return JRV_E_NO_MEMORY;
      freeSpace_->SetParentGuid(parentGuid_.low, parentGuid_.high);
      st = disk_->SubArcFillBackupInfo(freeSpace_.get(), arc_, block);
      if (st != JRV_OK) return st;
      freeSpace_->SetOneToOne(true);
      st = disk_->FreeSpaceArcCreate(freeSpace_.get(), block);
      if (st != JRV_OK) return st;
    }
    if (PartArcWriting()) {
      const std::string shown = ShownPath(freeSpace_.get());
      CStub1Teletype(0, block->IsPrimary() ? kMsgBackupPrimary : kMsgBackupLogical,
                     block->GetPartRelativeNumber(), block->GetDiskNumber(), shown.c_str());
    }
    st = block->ArcFillArchive1(freeSpace_.get(), ArcBlockStart::disk, pos_, pos_ + share_);
    if (st != JRV_OK || freeSpace_->IsNULL()) return st;
    return MarkChildRow(HeaderGuid(freeSpace_.get()), parentGuid_, true, freeSpace_.get(), block);
  }

  JRV_STATUS BackupPartition(CPartition* part, CNewArchive& child) {
    JRV_STATUS st = disk_->SubArcFillBackupInfo(&child, arc_, part);
    if (st != JRV_OK) return st;
    child.SetOwnerObj(part);
    if (discs_) {
      st = NameChildOnDisc(child);
      if (st != JRV_OK) return st;
      child.SetBurnDisk(1);
    }
    st = part->ArcBackup(&child, nullptr, pos_, pos_ + share_);
    if (discs_ && ref_) ref_ = ++refIndex_ < refCount_ ? naGetNextRef(ref_) : nullptr;
    TakeArchiveObrError(arc_, &st);
    if (st != JRV_OK || child.IsNULL()) return st;
    return MarkChildRow(HeaderGuid(&child), parentGuid_, false, &child, part);
  }

  // The disk archive's header as written, whose references the disc
  // backup fills in one by one.
  JRV_STATUS TakeHeader() {
    JRV_STATUS st = arc_->ReadHeader();
    const polder::IMGHDR* h = arc_->GetHeader();
    if (st == JRV_OK && !h) st = JRV_E_INVALID_ARCHIVE;
    if (st != JRV_OK) return st;
    const auto* bytes = reinterpret_cast<const uint8_t*>(h);
    header_.assign(bytes, bytes + uint32_t{h->header_size});
    auto* own = reinterpret_cast<polder::IMGHDR*>(header_.data());
    refCount_ = naGetRefCnt(own);
    ref_ = refCount_ ? naGetFirstRef(own) : nullptr;
    return JRV_OK;
  }

  // The reference of the child about to be written names the disc it
  // starts on (the run's identifier and the disc's number, as the disc's
  // labels do) and its file there; every disc's copy of the disk archive
  // carries what is known when that disc closes.
  JRV_STATUS NameChildOnDisc(CNewArchive& child) {
    if (!ref_) return JRV_E_INVALID_ARCHIVE;
    const polder::imgref_* own = child.GetArchiveRef();
    const char* path = own ? imgRef_GetFileName(own) : nullptr;
    if (!path) return JRV_E_BAD_PARAMETER;
    char name[kDiscNameRoom] = {};
    std::snprintf(name, sizeof name, "%s", path);
    if (std::strlen(path) >= sizeof name) return JRV_E_BAD_PARAMETER;
    OBR_GetCurrentFileName(name);
    std::string onDisc(name);
    if (const size_t sep = onDisc.find_last_of("/\\"); sep != std::string::npos)
      onDisc.erase(0, sep + 1);
    char label[32];
    std::snprintf(label, sizeof label, "%08x:%08x:%u", parentGuid_.high, parentGuid_.low,
                  OBR_GetCurrentDiskNum() + 1);
    const polder::RefStrings s =
        polder::GetRefStrings(reinterpret_cast<const uint8_t*>(ref_), ref_->size);
    const std::string index(s.indexName);
    if (!polder::PutRefStrings(ref_, label, onDisc, index)) return JRV_E_BAD_PARAMETER;
    ref_->kind = ARCREF_REMOVABLE;
    return arc_->UpdateHeader(reinterpret_cast<const polder::IMGHDR*>(header_.data()));
  }

  // Room for a part's name as the disc session hands it out.
  static constexpr size_t kDiscNameRoom = 260;

  CDisk* disk_;
  CNewArchive* arc_;
  ArchiveDirectory::ARC_GUID parentGuid_{0, 0};
  bool discs_ = false;
  std::vector<uint8_t> header_;
  polder::imgref_* ref_ = nullptr;
  uint32_t refCount_ = 0;
  uint32_t refIndex_ = 0;
  std::unique_ptr<CNewArchive> freeSpace_;
  bool withFree_ = false;
  float share_ = 0.0f;
  float pos_ = 0.0f;
};

// The end of a disc backup: a failed one stops the disc under way (the
// finished discs stay whole and counted); the disc still open is closed and
// the session's failure, a cancel included, fails the backup. The disc
// count carries on here: the backup action starts it afresh unless the
// next archive of a complex backup continues on the next disc.
JRV_STATUS EndDiscs(CNewArchive* arc, JRV_STATUS st) {
  if (st != JRV_OK) {
    OBR_CancelSession();
    OBR_SetSessionCallback(nullptr, nullptr);
  }
  const JRV_STATUS closed = OBR_CloseSessions(false);
  if (st == JRV_OK) st = closed;
  // A disc whose copy of the disk archive could not be written is no
  // disc to restore from.
  if (st == JRV_OK && arc->GetObrError() != 0) st = arc->GetObrError();
  arc->SetObrError(0);
  arc->Close(0);
  return st;
}

}  // namespace

JRV_STATUS CDisk::ArcBackup(CNewArchive* arc, CNewArchive* /*base*/, float /*low*/,
                            float /*high*/) {
  if (!CNewArchive::Valid(arc) || !arc->GetBackupInfo()) return JRV_E_BAD_PARAMETER;
  const _BACKUP_INFO& info = *arc->GetBackupInfo();
  stub1PutStatPercentLimits(0.0f, 0.0f);
  const DiskArcType type = DiskArcTypeOf(info);
  if (!IsRecordsOnly(type) && CheckLock(LockFlagsOf(info)) != JRV_OK) return JRV_E_RESTART_NEEDED;

  JRV_STATUS st = ArcCreate(arc);
  if (st != JRV_OK) {
    if (arc->IsBurnToCD()) OBR_SetSessionCallback(nullptr, nullptr);
    naSetSessionGuid(nullptr);
    return st;
  }
  {
    ArcTableTransaction transaction;
    const bool say = PartArcWriting();
    const std::string shown = say ? ShownPath(arc) : std::string();
    switch (type) {
      case DiskArcType::mbr:
        if (say) CStub1Teletype(0, kMsgBackupMbr, GetDiskNumber(), shown.c_str());
        st = ArcBackupMBR(arc);
        break;
      case DiskArcType::layout:
        if (say) CStub1Teletype(0, kMsgBackupLayout, GetDiskNumber(), shown.c_str());
        st = ArcBackupPartsLayout(arc);
        break;
      case DiskArcType::firstTrack:
        if (say) CStub1Teletype(0, kMsgBackupFirstTrack, GetDiskNumber(), shown.c_str());
        st = ArcBackupFirstTrack(arc);
        break;
      default:
        if (say) CStub1Teletype(0, kMsgBackupDisk, GetDiskNumber(), shown.c_str());
        if (IsGPT())
          st = ArcBackupMBR(arc);
        else if (IsMBR())
          st = ArcBackupFirstTrack(arc);
        if (st == JRV_OK) st = DiskBackupLoop(this, arc).Run();
        if (st == JRV_OK && !arc->IsNULL() && !arc->IsBurnToCD()) st = RecordDiskArchive(arc, this);
        break;
    }
    if (arc->IsBurnToCD()) st = EndDiscs(arc, st);
    transaction.End(st == JRV_OK);
  }
  if (st == JRV_OK && (info.options & BACKUP_OPT_INDEX_FILE)) {
    const JRV_STATUS index = DiskFillBackupIndexBlock(arc);
    if (index != JRV_E_NOT_IMPLEMENTED) st = index;
  }
  if (st != JRV_OK) arc->SetArchiveErrorFlag();
  naSetSessionGuid(nullptr);
  return st;
}
