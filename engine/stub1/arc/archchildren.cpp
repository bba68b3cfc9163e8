// SPDX-License-Identifier: GPL-2.0-or-later
// The child archives of compound, disk and virtual-container archives:
// found once through the list of open archives and kept as a table of
// handle-table ids, with their parent links recorded in the archive
// database.
//
// A disk archive names its children by the partition records of its
// header's handle area, in disk order; each partition record is paired
// with the next reference (from the header, or from the merge list of its
// index file). Logical partitions that follow the extended partition's
// record hang below one extended-partition archive made in memory from
// that record. Other archives name their children by their references
// alone.
//
// The header is outside input: the walk works on a copy of the bytes the
// archive holds, every record lies inside the handle area held, the walk
// over references is bounded, and a look-up that leads back to an archive
// whose children are being found (itself or an ancestor) ends the walk
// instead of recursing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/archtable/archtable.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/newarchive.h"
#include "polder/imgref.h"

namespace childwalk {

using SourceRecords::RecordForm;
using StubBackupInfoIndex::CBackupIndexBlock;

// Disk and virtual-container archives of formats above this one list
// their children by partition records.
constexpr uint32_t kLastVersionWithoutRecords = 0x2000F;
// No archive has more members than this; a merge list that claims more is
// not walked further.
constexpr uint32_t kMostReferences = 1024;
// Deeper parent chains than this are taken for a loop.
constexpr int kMostAncestors = 64;
// Eight bytes of 0xFF start the unused rest of a handle area.
constexpr uint8_t kEndOfRecords[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// ParentType values of the archive database.
constexpr int kParentNone = 0;
constexpr int kParentDisk = 1;
constexpr int kParentCompound = 5;

bool IsRecordsType(uint8_t type) {
  return type == IMGHDR_KIND_DISK_IMAGE ||
         (type >= IMGHDR_KIND_VIRTUAL_FIRST && type <= IMGHDR_KIND_VIRTUAL_LAST);
}

uint64_t GuidOf(const polder::ARCHIV_GUID& g) { return (uint64_t{g.high} << 32) | g.low; }

// What a merge-list reference takes over from a model reference: where
// and how the archive is reached.
struct RefPlace {
  uint8_t kind = ARCREF_HOST_FILE;
  uint8_t role = 0;
  uint8_t location[sizeof polder::imgref_::location] = {};
  bool known = false;
};

RefPlace PlaceOf(const polder::imgref_* ref) {
  RefPlace p;
  if (!ref) return p;
  p.kind = ref->kind;
  p.role = ref->role;
  std::memcpy(p.location, ref->location, sizeof p.location);
  p.known = true;
  return p;
}

// The references a walk opens its children by, one at a time: the
// header's reference records in stored order, or the part GUIDs of the
// index file's merge list whose key is `key`.
class RefCursor {
 public:
  // The header's records in the area copy.
  void FromHeader(const uint8_t* area, int64_t size, uint32_t count) {
    walker_ = std::make_unique<polder::RefWalker>(area, size, count);
    headerStep();
  }
  // The merge list, from its first or its last entry with that key;
  // `forward` says which way it then goes.
  JRV_STATUS FromMergeList(CBackupIndexBlock* index, const polder::ARCHIV_GUID& key,
                           const char* indexName, const RefPlace& place, bool fromLast,
                           bool forward) {
    index_ = index;
    key_ = key;
    indexName_ = indexName ? indexName : "";
    place_ = place;
    forward_ = forward;
    polder::ARCHIV_GUID guid{};
    const JRV_STATUS rc =
        fromLast ? index_->GetLastMergedGuid(key_, guid) : index_->GetFirstMergedGuid(key_, guid);
    return take(rc, guid);
  }

  // The current reference, null once the source ended.
  const polder::imgref_* Current() const { return current_; }

  // Moves on: 0, JRV_E_ARCHIVE_CHOICE at the end, or the merge list's
  // error.
  JRV_STATUS Advance() {
    if (++steps_ >= kMostReferences) {
      current_ = nullptr;
      return JRV_E_ARCHIVE_CHOICE;
    }
    if (!index_) return headerStep();
    polder::ARCHIV_GUID guid{};
    const JRV_STATUS rc =
        forward_ ? index_->GetNextMergedGuid(key_, guid) : index_->GetPrevMergedGuid(key_, guid);
    return take(rc, guid);
  }

 private:
  JRV_STATUS headerStep() {
    const uint8_t* record = nullptr;
    size_t size = 0;
    current_ = walker_->Next(&record, &size)
                   ? reinterpret_cast<const polder::imgref_*>(const_cast<uint8_t*>(record))
                   : nullptr;
    return current_ ? JRV_OK : JRV_E_ARCHIVE_CHOICE;
  }

  // A reference of the archive's own index file, without a file name,
  // for the part GUID; reached as the model reference is.
  JRV_STATUS take(JRV_STATUS rc, const polder::ARCHIV_GUID& guid) {
    owned_.reset();
    current_ = nullptr;
    if (rc != JRV_OK) return rc;
    owned_.reset(CArchive::CreateEmptyRef3(indexName_, "", GuidOf(guid), false, nullptr));
    if (!owned_) return JRV_E_NO_MEMORY;
    owned_->kind = place_.kind;
    owned_->role = place_.role;
    std::memcpy(owned_->location, place_.location, sizeof owned_->location);
    current_ = owned_.get();
    return JRV_OK;
  }

  std::unique_ptr<polder::RefWalker> walker_;
  CBackupIndexBlock* index_ = nullptr;
  polder::ARCHIV_GUID key_{};
  const char* indexName_ = "";
  RefPlace place_;
  bool forward_ = true;
  polder::ImgRefPtr owned_;
  const polder::imgref_* current_ = nullptr;
  uint32_t steps_ = 0;
};

// Finds the children of one archive (the phases of CArchive::GetChildren).
class ChildWalker {
 public:
  ChildWalker(CArchive& arc, uint32_t keep) : arc_(arc), keep_(keep) {}

  JRV_STATUS Run(uint64_t** table, uint32_t* count) {
    arc_.m_findingChildren = true;
    JRV_STATUS rc = arc_.Open(keep_, 1);
    if (rc != JRV_OK) {
      arc_.m_findingChildren = false;
      return rc;
    }
    (void)arc_.GetInfo(nullptr, static_cast<int>(keep_));
    rc = Snapshot();
    if (rc == JRV_OK) rc = Walk();
    // The end of a merge list is where a walk over it ends, no error.
    if (rc == JRV_E_ARCHIVE_CHOICE) rc = JRV_OK;
    if (rc == JRV_OK && keep_ && arc_.m_children) RecordInTable();
    arc_.Close(0);
    arc_.m_findingChildren = false;
    if (rc == JRV_OK) rc = Serve(arc_, table, count);
    if (rc != JRV_OK || !keep_) DropChildren(arc_);
    return rc;
  }

  // The kept table: a new copy for the caller.
  static JRV_STATUS Serve(const CArchive& arc, uint64_t** table, uint32_t* count) {
    if (table && arc.m_childCount) {
      *table = new (std::nothrow) uint64_t[arc.m_childCount];
      if (!*table) return JRV_E_NO_MEMORY;
      std::memcpy(*table, arc.m_children, arc.m_childCount * sizeof(uint64_t));
    }
    if (count) *count = arc.m_childCount;
    return JRV_OK;
  }

  // An empty table with room for `room` children: the children are known
  // from here on, even while there are none.
  static JRV_STATUS Reserve(CArchive& arc, uint32_t room) {
    auto* table = new (std::nothrow) uint64_t[room ? room : 1];
    if (!table) return JRV_E_NO_MEMORY;
    delete[] arc.m_children;
    arc.m_children = table;
    arc.m_childRoom = room ? room : 1;
    arc.m_childCount = 0;
    return JRV_OK;
  }

  static void DropChildren(CArchive& arc) {
    delete[] arc.m_children;
    arc.m_children = nullptr;
    arc.m_childRoom = 0;
    arc.m_childCount = 0;
  }

 private:
  // A copy of the header bytes the archive holds: the look-ups may open
  // and close this archive, which replaces its header.
  JRV_STATUS Snapshot() {
    const polder::IMGHDR* header = arc_.GetHeader();
    if (!header) return JRV_E_INVALID_ARCHIVE;
    const size_t held = arc_.GetHeaderBytes();
    if (held < polder::kHeaderFixedBytes) return JRV_E_INVALID_ARCHIVE;
    const auto* bytes = reinterpret_cast<const uint8_t*>(header);
    header_.assign(bytes, bytes + held);
    return JRV_OK;
  }
  const polder::IMGHDR& Header() const {
    return *reinterpret_cast<const polder::IMGHDR*>(header_.data());
  }
  polder::ARCHIV_GUID OwnGuid() const {
    polder::ARCHIV_GUID g{};
    g.low = Header().guid_low;
    g.high = Header().guid_high;
    return g;
  }
  // The reference area inside the copy; false when the header's sizes do
  // not fit the bytes held.
  bool RefArea(const uint8_t** area, int64_t* size) const {
    const polder::IMGHDR& h = Header();
    const uint64_t end = h.header_size;
    const uint64_t start = uint64_t{polder::kHeaderFixedBytes} + h.hdl_size;
    const uint64_t tail = h.cmt_size;
    if (end > header_.size() || start + tail > end) return false;
    *area = header_.data() + start;
    *size = static_cast<int64_t>(end - tail - start);
    return true;
  }
  void HeaderRefs(RefCursor& cursor) const {
    const uint8_t* area = nullptr;
    int64_t size = 0;
    if (!RefArea(&area, &size)) size = 0;
    cursor.FromHeader(area, size, Header().ref_count);
  }
  const polder::imgref_* FirstHeaderRef() const {
    RefCursor cursor;
    HeaderRefs(cursor);
    return cursor.Current();
  }

  JRV_STATUS Walk() {
    const polder::IMGHDR& h = Header();
    const RecordForm form = SourceRecords::FormOfVersion(h.version);
    size_t skip = 0;
    if (arc_.IsArcDisk(keep_))
      skip = SourceRecords::DiskRecordBytes(form);
    else if (arc_.IsArcExtended(keep_))
      skip = SourceRecords::PartRecordBytes(form);
    const size_t held = header_.size() - polder::kHeaderFixedBytes;
    const size_t area = h.hdl_size < held ? h.hdl_size : held;
    const uint8_t* records = header_.data() + polder::kHeaderFixedBytes + skip;
    const size_t left = area > skip ? area - skip : 0;
    if (IsRecordsType(h.arc_kind) && h.version > kLastVersionWithoutRecords)
      return WalkRecords(records, left, form);
    return WalkReferences();
  }

  // A child that leads back to an archive whose children are being found,
  // or to an ancestor of this one: the archive contains itself.
  bool ClosesCycle(const CArchive* child) const {
    if (child->m_findingChildren) return true;
    int depth = 0;
    for (const CArchive* a = &arc_; a && depth < kMostAncestors; a = a->m_parent, ++depth)
      if (a == child) return true;
    return depth >= kMostAncestors;
  }

  JRV_STATUS WalkRecords(const uint8_t* records, size_t size, RecordForm form) {
    const size_t recordBytes = SourceRecords::PartRecordBytes(form);
    const size_t count = size / recordBytes;
    if (count) {
      if (const JRV_STATUS rc = Reserve(arc_, static_cast<uint32_t>(count))) return rc;
    }
    arc_.SetVirtualExtendedChild(nullptr);
    const polder::imgref_* first = FirstHeaderRef();
    // Children on removable media are not kept: the next disc may be
    // another one.
    if (first && first->kind == ARCREF_REMOVABLE) keep_ = 0;

    RefCursor cursor;
    CBackupIndexBlock* index = arc_.GetIndexBlock();
    JRV_STATUS rc = JRV_OK;
    if (index && index->GetMergedNumber() >= 1) {
      // Reached as the header's first reference says, else as the archive
      // itself is.
      rc = cursor.FromMergeList(index, OwnGuid(), arc_.GetIndexName(),
                                PlaceOf(first ? first : arc_.GetArchiveRef()), false, true);
    } else {
      // Also with an index file whose merge list names no part: the
      // header's references are the only ones there are.
      HeaderRefs(cursor);
    }
    if (rc == JRV_E_ARCHIVE_CHOICE) rc = JRV_OK;

    CArchive* extended = nullptr;
    for (size_t i = 0; rc == JRV_OK && i < count; ++i) {
      const uint8_t* record = records + i * recordBytes;
      if (std::memcmp(record, kEndOfRecords, sizeof kEndOfRecords) == 0) break;
      const SourceRecords::PartPlace place = SourceRecords::StoredPartPlace(record, form);
      if (place.extended) {
        rc = MakeExtended(record, recordBytes, form, static_cast<uint32_t>(count - i), &extended);
        continue;
      }
      const polder::imgref_* ref = cursor.Current();
      if (!ref) break;  // the references ended before the records
      CArchive* child = nullptr;
      rc = arc_.GetChildArchHandle(ref, &child, keep_);
      if (rc != JRV_OK) break;
      if (ClosesCycle(child)) {
        rc = JRV_E_INVALID_ARCHIVE;
        break;
      }
      child->SetArchType(ARC_KIND_PARTITION);
      child->SetObjHandle(record, static_cast<uint32_t>(recordBytes));
      child->SetMemberRecord(record, recordBytes, form);
      CArchive* parent = extended && !place.primary ? extended : &arc_;
      rc = parent->AddChild(child);
      if (rc != JRV_OK) break;
      const JRV_STATUS step = cursor.Advance();
      if (step != JRV_E_ARCHIVE_CHOICE) rc = step;
    }
    return rc;
  }

  // The extended partition's archive, made from its stored record: it has
  // no file of its own, and only counts its opens.
  JRV_STATUS MakeExtended(const uint8_t* record, size_t length, RecordForm form, uint32_t room,
                          CArchive** out) {
    // A disk has one extended partition: a second record is damage.
    if (*out) return JRV_E_INVALID_ARCHIVE;
    std::unique_ptr<CNewArchive> made(new (std::nothrow) CNewArchive(arc_.GetMan()));
    if (!made) return JRV_E_NO_MEMORY;
    made->SetVirtualExtended(1);
    made->SetArchType(ARC_KIND_EXTENDED);
    made->m_parent = &arc_;
    const _GET_ARCHIVE_INFO* own = arc_.GetKeptInfo();
    if (!own) return JRV_E_INTERNAL;
    auto info = std::unique_ptr<_GET_ARCHIVE_INFO>(new (std::nothrow) _GET_ARCHIVE_INFO);
    if (!info) return JRV_E_NO_MEMORY;
    std::memset(info.get(), 0, sizeof *info);
    made->SetObjHandle(record, static_cast<uint32_t>(length));
    (void)CArchive::FillPartInfoFromHandle(record, length, &info->source.part, form, nullptr);
    info->kind = ARC_KIND_EXTENDED;
    info->version = own->version;
    info->creationTime = own->creationTime;
    info->engineTag = own->engineTag;
    info->archiveHandle = HandleOf(made.get());
    if (const JRV_STATUS rc = made->KeepInfo(*info)) return rc;
    if (const JRV_STATUS rc = Reserve(*made, room)) return rc;
    if (const JRV_STATUS rc = arc_.AddChild(made.get())) return rc;
    *out = made.get();
    arc_.SetVirtualExtendedChild(made.release());
    return JRV_OK;
  }

  JRV_STATUS WalkReferences() {
    RefCursor cursor;
    CBackupIndexBlock* index = arc_.GetIndexBlock();
    const uint8_t type = Header().arc_kind;
    int64_t count = 0;
    JRV_STATUS rc = JRV_OK;
    if (!index) {
      count = Header().ref_count;
      HeaderRefs(cursor);
    } else {
      count = index->GetMergedNumber();
      if (count > 0)
        rc = cursor.FromMergeList(index, polder::ARCHIV_GUID{}, arc_.GetIndexName(),
                                  PlaceOf(arc_.GetArchiveRef()), true, IsRecordsType(type));
    }
    if (count > kMostReferences) count = kMostReferences;

    // A compound archive lists its members last first.
    const bool reversed = arc_.m_kind == ARC_KIND_COMPOUND;
    std::vector<CArchive*> found;
    for (int64_t i = 0; i < count && cursor.Current(); ++i) {
      CArchive* child = nullptr;
      const JRV_STATUS looked = arc_.GetChildArchHandle(cursor.Current(), &child, keep_);
      if (looked == JRV_OK && child && ClosesCycle(child)) return JRV_E_INVALID_ARCHIVE;
      if (looked == JRV_OK && child) {
        if (reversed)
          found.insert(found.begin(), child);
        else
          found.push_back(child);
      }
      const JRV_STATUS step = cursor.Advance();
      // Without an index file the last look-up answers for the walk; with
      // one, the last step of its merge list.
      rc = index ? step : looked;
      if (index && step != JRV_OK) break;
    }

    if (const JRV_STATUS made = Reserve(arc_, static_cast<uint32_t>(found.size()))) return made;
    for (CArchive* child : found)
      if (const JRV_STATUS added = arc_.AddChild(child)) return added;
    return rc;
  }

  int ParentTypeOf() {
    const uint8_t type = Header().arc_kind;
    if (type == IMGHDR_KIND_VIRTUAL_LAST) return kParentCompound;
    if (type == IMGHDR_KIND_DISK_IMAGE || type == IMGHDR_KIND_VIRTUAL_FIRST ||
        type == IMGHDR_KIND_VIRTUAL_CONTAINER || arc_.m_kind == ARC_KIND_DISK)
      return kParentDisk;
    if (type == IMGHDR_KIND_SET || arc_.m_kind == ARC_KIND_COMPOUND) return kParentCompound;
    return kParentNone;
  }

  // Each child's row names this archive as its parent; the extended
  // partition's archive has no row, so its children's rows do.
  void RecordInTable() {
    using namespace ArchiveDirectory;
    IArchiveTable* table = getArchiveTable();
    if (!table) return;
    const ARC_GUID own{Header().guid_low, Header().guid_high};
    FieldList fields;
    fields << CTableField(ParentID, own) << CTableField(ParentType, ParentTypeOf());
    ITransaction* transaction = table->transaction_();
    for (uint32_t i = 0; i < arc_.m_childCount; ++i) {
      CArchive* child = CArchive::FromHandle(arc_.m_children[i]);
      if (!child) continue;
      if (!child->IsArcVirtualExtended()) {
        UpdateRow(*table, fields, *child);
        continue;
      }
      for (uint32_t j = 0; j < child->m_childCount; ++j)
        if (CArchive* grandchild = CArchive::FromHandle(child->m_children[j]))
          UpdateRow(*table, fields, *grandchild);
    }
    if (transaction) transaction->commit();
  }

  static void UpdateRow(ArchiveDirectory::IArchiveTable& table,
                        const ArchiveDirectory::FieldList& fields, CArchive& child) {
    using namespace ArchiveDirectory;
    // The header the child keeps names it as its container does.
    ARC_GUID guid{0, 0};
    if (!getArcHdrGuid(child.GetHeader(), guid)) return;
    IsArcGUID same(guid, ArchiveID);
    PredicateList byId;
    byId << same;
    table.update_(fields, byId);
  }

  CArchive& arc_;
  uint32_t keep_;
  std::vector<uint8_t> header_;
};

}  // namespace childwalk

JRV_STATUS CArchive::GetChildren(uint64_t** table, uint32_t* count, uint32_t keep) {
  if (table) *table = nullptr;
  if (m_children) return childwalk::ChildWalker::Serve(*this, table, count);
  if (count) *count = 0;
  // Asked again while its own children are being found: the archive is
  // its own descendant.
  if (m_findingChildren) return JRV_E_INVALID_ARCHIVE;
  return childwalk::ChildWalker(*this, keep).Run(table, count);
}

JRV_STATUS CArchive::GetChildrenNum(uint32_t* count) { return GetChildren(nullptr, count, 1); }

JRV_STATUS CArchive::AddChild(CArchive* child) {
  const uint64_t handle = HandleOf(child);
  if (!handle) return JRV_E_BAD_PARAMETER;
  if (m_childCount == m_childRoom) {
    const uint32_t room = m_childRoom ? m_childRoom * 2 : 4;
    auto* grown = new (std::nothrow) uint64_t[room];
    if (!grown) return JRV_E_NO_MEMORY;
    if (m_childCount) std::memcpy(grown, m_children, m_childCount * sizeof(uint64_t));
    delete[] m_children;
    m_children = grown;
    m_childRoom = room;
  }
  m_children[m_childCount++] = handle;
  child->m_parent = this;
  // Remembered beyond a dropped table: a dying parent must leave no
  // child pointing at it.
  bool linked = false;
  for (uint64_t h : m_linkedChildren) linked = linked || h == handle;
  if (!linked) m_linkedChildren.push_back(handle);
  return JRV_OK;
}
