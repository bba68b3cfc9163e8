// SPDX-License-Identifier: GPL-2.0-or-later
// Rows of backups kept in virtual disk containers in the archive database
// (vdarcsupp_archivedb.h).
//
// An archive's rows are changed inside a transaction of their own and
// saved by committing it, which also tells the table's subscribers; a row
// that cannot be written rolls the whole archive back, so that the
// database never holds part of it. A transaction that someone else holds
// open takes the changes with it and saves (or drops) them when it ends.
#include "engine/stub1/vdarcsupp/vdarcsupp_archivedb.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/archtable/archtable.h"
#include "engine/archtable/srcdesc.h"
#include "engine/stub1/arc/arcfields.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/restart/restartswitches.h"
#include "engine/stub1/vdarc/vdarcfiles.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "unitext/unitext.h"

namespace VD_ArcSupp {

// Named, so that the names taken in here stay here when sources are
// compiled together.
namespace archivedbrows {

using namespace ArchiveDirectory;
using VD_Arc::_VDArcDisk;
using VD_Arc::_VDArcPart;
using VD_Arc::_VDGuid;
using VD_Arc::VDArc;
using VD_Arc::VDRecords;

// What CPartition::GetOmvPath is given for the host locator.
constexpr uint32_t kHostRoom = 500;
// Container paths are formed here before they are checked against the
// column's room.
constexpr size_t kPathRoom = 4096;
// The container type whose options word carries a compression level and
// a password bit.
constexpr uint16_t kQvhd = 7;

ARC_GUID ArcGuidOf(const _VDGuid& guid) { return ARC_GUID{guid.low, guid.high}; }

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A path goes into a column whole or not at all: the database file has a
// line per row and no escapes, so neither a control character nor a
// quote may stand in it, and a path cut to the column names another file.
bool FitsColumn(const std::string& text) {
  if (text.size() > CTableField::kMaxValue) return false;
  for (char c : text)
    if (IsControl(c) || c == '"') return false;
  return true;
}

// Any other text of a row comes from the archive's index file, which
// anyone can hand the engine: a control character in it would make the
// database file unreadable as a whole, so it is written as '_'.
void CleanTexts(FieldList& fields) {
  for (CTableField& field : fields) {
    std::string text = field.asString();
    bool changed = false;
    for (char& c : text)
      if (IsControl(c)) {
        c = '_';
        changed = true;
      }
    if (changed) field = text.c_str();
  }
}

// The comment is display text: cut to the column's room, never inside a
// character.
std::string CommentOf(const VDArc& arc) {
  const size_t stored = strnlen(arc.comment, sizeof arc.comment);
  size_t keep = 0;
  while (keep < stored) {
    const int n = utf8len(arc.comment + keep, static_cast<uint32_t>(stored - keep));
    if (n <= 0 || keep + static_cast<size_t>(n) > CTableField::kMaxValue) break;
    keep += static_cast<size_t>(n);
  }
  return std::string(arc.comment, keep);
}

std::string SizeText(uint64_t bytes) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
  return text;
}

// Ends the transaction the changes were made in: committed (and saved)
// when every row was written, else rolled back. A transaction already open
// is its holder's to end: the changes are in it, and only its holder can
// drop them.
bool FinishChanges(IArchiveTable& table, ITransaction* transaction, bool nested, bool written) {
  if (!written) {
    transaction->rollback();
    return false;
  }
  transaction->commit();
  if (nested) return true;
  // The commit drops a failed save silently; the table stays changed then.
  const auto* own = dynamic_cast<const CArchiveTable*>(&table);
  return !own || !own->IsDirty();
}

// Saves what was changed on the table as it stands.
bool CommitChanges(IArchiveTable& table) {
  const bool nested = table.isTransaction_();
  ITransaction* transaction = table.transaction_();
  if (!transaction) return false;
  return FinishChanges(table, transaction, nested, true);
}

// Deletes the rows with that identifier; whether there were any. Nothing
// is saved.
bool DeleteRowsOf(IArchiveTable& table, const ARC_GUID& id) {
  if (id.low == 0 && id.high == 0) return false;
  IsArcGUID sameId(id, ArchiveID);
  PredicateList byId;
  byId << sameId;
  if (!table.exists_(byId)) return false;
  table.delete_(byId);
  return true;
}

bool IsSystem(const _PARTITION_INFO& info) {
  return (static_cast<uint64_t>(info.stateFlags) & PINFO_SYSTEM) != 0;
}

bool HasExcludeLists(const _VDArcPart& part) {
  return part.maskListLength1 != 0 || part.maskListLength2 != 0;
}

// A volume spread over several disks is entered once: on the member that
// its selection lists first. True for every other member.
bool IsEnteredOnAnotherMember(VDArc& arc, _VDArcPart& part, uint32_t diskIndex,
                              uint32_t partIndex) {
  PtrsList<VD_Arc::_VDArcItemSelector> members;
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR key{};
  key.diskIndex = diskIndex;
  key.partIndex = partIndex;
  const VD_Arc::VDArcItemChoice choice;
  if (VD_Arc::VD_Arc_AddRemoveVDArcPartItemSelector(&arc, &part, &key, &members, choice,
                                                    VD_Arc::VDVolumeMembers::All) != JRV_OK)
    return false;
  const VD_Arc::_VDArcItemSelector* first = members.begin().get();
  return first && first->part != &part;
}

// The pin of an archive that is open: what its information says of it.
bool IsPinnedWhileOpen(CStubMan* man, const VDArc& arc) {
  const _VDGuid id = arc.ownId.guid;
  VD_Arc::VDArcListItem* item = VD_Arc::VD_Arc_VDArcList_GetItem(&id, nullptr, nullptr);
  if (!item) return false;
  auto info = std::make_unique<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO>();
  if (VD_ArcSupp_GetArcInfo(man, item, info.get(), nullptr, nullptr, nullptr, nullptr) != JRV_OK)
    return false;
  const uint32_t flags = info->flags[0] | (info->flags[1] << 8) | (info->flags[2] << 16);
  return (flags & VDINFO_PINNED) != 0;
}

// What the flag texts of the disk and its partitions gather.
struct DiskFacts {
  bool system = false;
  bool excluded = false;
};

// One registration: the rows of one archive and what they share.
class Registration {
 public:
  Registration(IArchiveTable& table, VDArc& arc, CPartition* indexPart, const char* indexPath,
               _NetCredentials* credentials)
      : table_(table),
        arc_(arc),
        indexPart_(indexPart),
        indexPath_(indexPath),
        credentials_(credentials),
        id_(ArcGuidOf(arc.ownId.guid)) {}

  const ARC_GUID& Id() const { return id_; }

  // The host locator and every path the rows will carry; false when a
  // path does not fit its column or a container cannot be named, and
  // then nothing has changed.
  bool Prepare(uint64_t knownSize) {
    if (!FitsColumn(indexPath_)) return false;
    char host[kHostRoom] = {};
    if (indexPart_ && indexPart_->GetOmvPath(host, kHostRoom) == JRV_OK) {
      host[kHostRoom - 1] = 0;
      host_ = host;
      hostKnown_ = true;
      if (!FitsColumn(host_)) return false;
    }
    type_ = ArchiveTypeOf(arc_);
    level_ = arc_.containerType == kQvhd
                 ? static_cast<uint8_t>(arc_.typeOptions & VD_Arc::VDARC_QVHD_COMPRESSION_MASK)
                 : 0;
    arcSize_ = knownSize ? knownSize
                         : VD_Arc::VD_Arc_GetArcSize(&arc_, indexPart_, indexPath_.c_str(),
                                                     credentials_, nullptr);
    return WithDiskRows() ? ContainerPathsFit() : true;
  }

  bool WithDiskRows() const { return !(arc_.flags & VD_Arc::VDARC_HYPERV); }

  // Every archive registered before at the same index file of the same
  // host goes with all its rows. Paths on this system tell case apart, and
  // a path is only the same when all of it is.
  void ReplaceOlder() {
    std::vector<ARC_GUID> older;
    table_.select_(PredicateList());
    for (CTableRow* row : table_.selection()) {
      if (std::strcmp(row->fieldAsString(IndexLocation), indexPath_.c_str()) != 0) continue;
      if (std::strcmp(row->fieldAsString(HostAddress), host_.c_str()) != 0) continue;
      ARC_GUID rowId;
      if (row->fieldAsGUID(ArchiveID, rowId)) older.push_back(rowId);
    }
    for (const ARC_GUID& id : older) DeleteRowsOf(table_, id);
  }

  FieldList ArchiveRow() const {
    FieldList fields;
    fields << CTableField(ArchiveType, type_) << CTableField(ArchiveID, id_);
    if (arc_.flags & VD_Arc::VDARC_INCREMENT)
      fields << CTableField(BaseArchiveID, ArcGuidOf(arc_.parentId.guid));
    PutShared(fields, SizeText(arcSize_));
    fields << CTableField(Location, indexPath_.c_str())
           << CTableField(IndexLocation, indexPath_.c_str());
    if (hostKnown_) fields << CTableField(HostAddress, host_.c_str());
    return fields;
  }

  // Whether the row went into the table.
  bool Insert(FieldList fields) {
    CleanTexts(fields);
    return table_.insert_(fields, nullptr, true) == ADB_OK;
  }

  bool Update(const ARC_GUID& id, FieldList fields) {
    CleanTexts(fields);
    IsArcGUID sameId(id, ArchiveID);
    PredicateList byId;
    byId << sameId;
    return table_.update_(fields, byId) == ADB_OK;
  }

  // The disk rows and their partitions' rows, in record order; false at
  // the first row that could not be written. The walks end at the first
  // record that cannot be had.
  bool RegisterDisks(bool existed) {
    for (uint32_t i = 0;; ++i) {
      JRV_STATUS error = JRV_OK;
      _VDArcDisk* disk = VD_Arc::VD_Arc_GetVDArcDisk(&arc_, i, &error, VDRecords::Present);
      if (!disk) return true;
      if (!RegisterDisk(*disk, i, existed)) return false;
    }
  }

  // The archive's own flag text, once its disks have been walked.
  std::string ArchiveFlagText() const {
    uint32_t bits = common_;
    if (archiveFacts_.system) bits |= kVDArcDbSystem;
    if (archiveFacts_.excluded || arc_.maskListLength1 != 0 || arc_.maskListLength2 != 0)
      bits |= kVDArcDbExcludedFiles;
    if (arc_.flags & VD_Arc::VDARC_FILE_LEVEL) bits |= kVDArcDbFileLevel;
    return FlagText(static_cast<uint16_t>(arc_.diskCount + 1u), bits);
  }

  void SetPinned(bool pinned) { common_ = CommonFlags(pinned); }

 private:
  static int ArchiveTypeOf(const VDArc& arc) {
    if (arc.flags & VD_Arc::VDARC_HYPERV) return kVDArcRowHyperV;
    if (arc.flags & VD_Arc::VDARC_SNAPSHOT) return kVDArcRowSnapshot;
    return kVDArcRowArchive;
  }

  uint32_t CommonFlags(bool pinned) const {
    uint32_t bits = kVDArcDbVirtualImage | kVDArcDbCanIncrement;
    if (arc_.flags & VD_Arc::VDARC_INCREMENT) bits |= kVDArcDbIncrement;
    if (arc_.containerType == kQvhd && (arc_.typeOptions & VD_Arc::VDARC_QVHD_PASSWORD))
      bits |= kVDArcDbEncrypted;
    if (level_ != 0) bits |= kVDArcDbCompressed;
    if (pinned) bits |= kVDArcDbPinned;
    return bits;
  }

  std::string FlagText(uint16_t count, uint32_t bits) const {
    char text[40] = {};
    DescribeFlags(text, sizeof text, count, level_, bits);
    return text;
  }

  // Created and LongComment, the same in every row, and the row's size.
  void PutShared(FieldList& fields, const std::string& size) const {
    // The column holds a 32-bit number: the low half of the time.
    const auto created = static_cast<uint32_t>(static_cast<int64_t>(arc_.createTime));
    fields << CTableField(Created, static_cast<int>(created))
           << CTableField(LongComment, CommentOf(arc_).c_str()) << CTableField(Size, size.c_str());
  }

  // The index path with its file name replaced by the disk's container
  // file; empty when the stored name is no container name or the path
  // does not fit the column.
  std::string ContainerPath(const _VDArcDisk& disk) const {
    char path[kPathRoom] = {};
    if (indexPath_.size() >= sizeof path) return {};
    std::memcpy(path, indexPath_.data(), indexPath_.size());
    if (VD_Arc::VD_Arc_FormatVDArcDiskPath(&disk, path, sizeof path) != JRV_OK) return {};
    std::string out(path);
    return FitsColumn(out) ? out : std::string();
  }

  bool ContainerPathsFit() const {
    for (uint32_t i = 0;; ++i) {
      JRV_STATUS error = JRV_OK;
      const _VDArcDisk* disk = VD_Arc::VD_Arc_GetVDArcDisk(&arc_, i, &error, VDRecords::Present);
      if (!disk) return true;
      if (ContainerPath(*disk).empty()) return false;
    }
  }

  // Location, IndexLocation and HostAddress of a disk or partition row:
  // the host locator always, empty when there is none.
  void PutPlace(FieldList& fields, const std::string& containerPath) const {
    fields << CTableField(Location, containerPath.c_str())
           << CTableField(IndexLocation, indexPath_.c_str())
           << CTableField(HostAddress, host_.c_str());
  }

  bool RegisterDisk(_VDArcDisk& disk, uint32_t diskIndex, bool existed) {
    const std::string containerPath = ContainerPath(disk);
    const std::string diskSize = SizeText(
        VD_Arc::VD_Arc_GetArcSize(&arc_, indexPart_, indexPath_.c_str(), credentials_, &disk));
    const ARC_GUID diskId = ArcGuidOf(disk.guid);

    _DISK_INFO info{};
    VD_Arc::VD_Arc_FillDiskInfoFromVDArcDisk(&info, &disk, VD_Arc::VDHandleKind::Archived, nullptr);
    FieldList row;
    row << &info;
    row << CTableField(ArchiveType, kVDArcRowDisk) << CTableField(ArchiveID, diskId)
        << CTableField(ParentType, type_) << CTableField(ParentID, id_);
    PutShared(row, diskSize);
    PutPlace(row, containerPath);
    if (!existed && !Insert(row)) return false;

    DiskFacts facts;
    for (uint32_t p = 0;; ++p) {
      JRV_STATUS error = JRV_OK;
      _VDArcPart* part = VD_Arc::VD_Arc_GetVDArcPart(&disk, p, &error, VDRecords::Present);
      if (!part) break;
      if (!RegisterPart(disk, *part, {diskIndex, p}, diskSize, containerPath, existed, facts))
        return false;
    }

    uint32_t bits = common_;
    if (facts.system) bits |= kVDArcDbSystem;
    if (facts.excluded) bits |= kVDArcDbExcludedFiles;
    if (disk.flags & VD_Arc::VDARCDISK_FILE_LEVEL) bits |= kVDArcDbFileLevel;
    row << CTableField(ArchiveFlags, FlagText(1, bits).c_str());
    return Update(diskId, row);
  }

  struct PartPlace {
    uint32_t disk, part;  // indexes among the saved records
  };

  // True also for a partition that gets no row of its own.
  bool RegisterPart(const _VDArcDisk& disk, _VDArcPart& part, PartPlace place,
                    const std::string& diskSize, const std::string& containerPath, bool existed,
                    DiskFacts& facts) {
    _PARTITION_INFO info{};
    VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(&info, &part, VD_Arc::VDHandleKind::Archived, nullptr);
    const bool system = IsSystem(info);
    const bool excluded = HasExcludeLists(part);
    facts.system |= system;
    facts.excluded |= excluded;
    archiveFacts_.system |= system;
    archiveFacts_.excluded |= excluded;

    const uint64_t state = info.stateFlags;
    if (state & (PINFO_EXTENDED | PINFO_FREE)) return true;
    if ((state & PINFO_DYNAMIC) && IsEnteredOnAnotherMember(arc_, part, place.disk, place.part))
      return true;

    const ARC_GUID partId = ArcGuidOf(part.guid);
    uint32_t bits = common_;
    if (system) bits |= kVDArcDbSystem;
    if (excluded) bits |= kVDArcDbExcludedFiles;
    if (part.flags & VD_Arc::VDARCPART_FILE_LEVEL) bits |= kVDArcDbFileLevel;

    FieldList row;
    row << &info;
    row << CTableField(ArchiveType, kVDArcRowPart) << CTableField(ArchiveID, partId)
        << CTableField(ParentType, kVDArcRowDisk) << CTableField(ParentID, ArcGuidOf(disk.guid));
    PutShared(row, diskSize);
    PutPlace(row, containerPath);
    row << CTableField(ArchiveFlags, FlagText(1, bits).c_str());
    return existed ? Update(partId, row) : Insert(row);
  }

  IArchiveTable& table_;
  VDArc& arc_;
  CPartition* indexPart_;
  const std::string indexPath_;
  _NetCredentials* credentials_;
  const ARC_GUID id_;
  std::string host_;
  bool hostKnown_ = false;
  int type_ = kVDArcRowArchive;
  uint8_t level_ = 0;
  uint64_t arcSize_ = 0;
  uint32_t common_ = 0;
  DiskFacts archiveFacts_;
};

}  // namespace archivedbrows

bool VD_ArcSupp_ArchiveDB_AddVDArc(VD_Arc::VDArc* arc, CPartition* indexPart, const char* indexPath,
                                   _NetCredentials* credentials, bool updateOnly, bool pinned,
                                   CStubMan* man, uint64_t knownSize) {
  using namespace archivedbrows;
  IArchiveTable* table = getArchiveTable();
  // Rows are found by their identifiers: an archive without one has none.
  if (!arc || !table || !indexPath || !*indexPath || arc->ownId.guid.IsNone()) return false;
  Registration reg(*table, *arc, indexPart, indexPath, credentials);
  IsArcGUID sameId(reg.Id(), ArchiveID);
  PredicateList byId;
  byId << sameId;
  const bool existed = table->exists_(byId);
  if (!existed && updateOnly) return false;
  if (existed && CRestartSwitches::DoesDoRestartLog()) return false;
  if (!reg.Prepare(knownSize)) return false;

  const bool nested = table->isTransaction_();
  ITransaction* transaction = table->transaction_();
  if (!transaction) return false;
  FieldList archiveRow = reg.ArchiveRow();
  bool written = true;
  if (!existed) {
    reg.ReplaceOlder();
    written = reg.Insert(archiveRow);
  }
  reg.SetPinned(pinned || (man && IsPinnedWhileOpen(man, *arc)));
  if (written && reg.WithDiskRows()) written = reg.RegisterDisks(existed);
  if (written) {
    archiveRow << CTableField(ArchiveFlags, reg.ArchiveFlagText().c_str());
    written = reg.Update(reg.Id(), archiveRow);
  }
  return FinishChanges(*table, transaction, nested, written);
}

bool VD_ArcSupp_ArchiveDB_RemoveVDArc(const VD_Arc::_VDGuid* guid) {
  using namespace archivedbrows;
  IArchiveTable* table = getArchiveTable();
  if (!guid || !table) return false;
  if (!DeleteRowsOf(*table, ArcGuidOf(*guid))) return false;
  return CommitChanges(*table);
}

bool VD_ArcSupp_ArchiveDB_RemoveVDArc(VD_Arc::VDArc* arc) {
  using namespace archivedbrows;
  IArchiveTable* table = getArchiveTable();
  if (!arc || !table) return false;
  // One save for all the rows, so that the database never holds part of
  // an archive.
  bool removed = false;
  for (uint32_t i = 0;; ++i) {
    JRV_STATUS error = JRV_OK;
    _VDArcDisk* disk = VD_Arc::VD_Arc_GetVDArcDisk(arc, i, &error, VDRecords::Present);
    if (!disk) break;
    for (uint32_t p = 0;; ++p) {
      _VDArcPart* part = VD_Arc::VD_Arc_GetVDArcPart(disk, p, &error, VDRecords::Present);
      if (!part) break;
      removed |= DeleteRowsOf(*table, ArcGuidOf(part->guid));
    }
    removed |= DeleteRowsOf(*table, ArcGuidOf(disk->guid));
  }
  removed |= DeleteRowsOf(*table, ArcGuidOf(arc->ownId.guid));
  return removed && CommitChanges(*table);
}

}  // namespace VD_ArcSupp
