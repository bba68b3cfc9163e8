// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan::ArcMerge (281): one compound container that lists a set of
// archives (a base and its increments, typically) by reference, so that
// the set opens as one archive. The merged archives are only read: the new
// container is a file of its own beside them, each of them gets it as
// parent in the archive database, and the new archive gets an index file
// and a row of its own.
//
// The database changes of the whole merge are one transaction, committed
// only after the container and its index file were written in full: a
// merge cut short leaves the database as it was, so that no row names a
// container that is not whole, and the merged archives stay what they were.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/archtable/archtable.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/handles.h"
#include "engine/base/progressteletype.h"
#include "engine/base/timehelpers.h"
#include "engine/scriptgen/genscriptblock.h"
#include "engine/stub1/arc/arcevents.h"
#include "engine/stub1/arc/arcfields.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/arctabletransaction.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "polder/archprms.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "polder/naapi.h"

// Named apart: the unity build puts this file beside the other handlers.
namespace arcmerge {

using polder::IMGHDR;
using polder::imgref_;
using polder::ImgRefPtr;

constexpr uint32_t kMsgMerging = 1028;  // "Merging archives into one archive..."
constexpr int kTextKindProgress = 1;

// The references of the merge: a 165-byte head (the fixed part and an
// empty label) and room for two names of 1,024 bytes each.
constexpr uint32_t kNameRoom = 1024;
constexpr uint32_t kMergeRefBytes = polder::kRefFixedBytes + 1 + 2 * kNameRoom;
static_assert(kMergeRefBytes == 2213);
constexpr uint8_t kMergeRefRole = 7;
// Reference slots beyond the merged archives' (one more for an increment).
constexpr uint32_t kSpareRefSlots = 5;
// The archive database's parent type of a merged archive.
constexpr int kParentTypeMerged = 5;
constexpr uint32_t kMergeBufferBytes = 0x200000;
constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kNoPartLimit = 0xFFFFFFFFu;
constexpr size_t kDescriptionChars = 63;
constexpr size_t kVolumePathBytes = 500;
// Bit of a header's options word: the archive was written without an
// index file, and so is whatever it is merged into.
constexpr uint32_t kOptionWrittenWithoutIndex = 1u << 1;
constexpr uint32_t kNoOndiskPart = 0xFFFFFFFFu;

_MERGE_ARCHIVES_INFO* Info(void* block) { return static_cast<_MERGE_ARCHIVES_INFO*>(block); }

// The names of the block: the new archive's index file, its file, then
// the merged archives (after the extra name of an increment). Read only
// within the block; the list ends at the first name that is empty or has
// no end inside it, or once `most` names were read.
std::vector<std::string> NamesOf(const void* block, uint32_t bound, size_t most) {
  std::vector<std::string> names;
  uint64_t at = sizeof(_MERGE_ARCHIVES_INFO);
  for (std::string name; names.size() < most; at += name.size() + 1) {
    if (!GenScriptBlock::ReadText(block, bound, at, &name) || name.empty()) break;
    names.push_back(name);
  }
  return names;
}

// The partition that holds the archives (null: host files), with its
// identifier. A live handle in the block names it and has its identifier
// written into the block for the replay.
JRV_STATUS FindHolder(CStubMan* man, _MERGE_ARCHIVES_INFO* info, CPartition** holder,
                      ObjID_tag* id) {
  *holder = nullptr;
  const uint64_t handle = info->partHandle;
  CBaseObj* given = handle != 0 ? ObjectFromHandle(handle) : nullptr;
  if (CBaseObj::Valid(given) && CPartition::FromObject(given)) {
    ObjID_tag found{};
    if (const JRV_STATUS rc = CStubManBase::GetObjID(handle, &found); rc != JRV_OK) return rc;
    std::memcpy(&info->partId, &found, sizeof found);
  }
  std::memcpy(id, &info->partId, sizeof *id);
  if (id->objType != 0) *holder = CPartition::FromObject(man->GetObjByID(id, 0, nullptr));
  return JRV_OK;
}

// A merge reference record: a host file, or a file of the holding
// partition's volume; null without memory or for a name that does not fit.
ImgRefPtr MergeRef(const CPartition* holder, const ObjID_tag& id, std::string_view file,
                   std::string_view index) {
  static_assert(sizeof(ObjID_tag) == sizeof(imgref_::location));
  ImgRefPtr ref(static_cast<imgref_*>(std::calloc(1, kMergeRefBytes)));
  if (!ref) return nullptr;
  ref->size = static_cast<uint16_t>(kMergeRefBytes);
  ref->role = kMergeRefRole;
  ref->kind = holder ? ARCREF_VOLUME_FILE : ARCREF_HOST_FILE;
  if (holder) std::memcpy(ref->location, &id, sizeof id);
  if (file.size() >= kNameRoom || index.size() >= kNameRoom ||
      !polder::PutRefStrings(ref.get(), "", file, index))
    return nullptr;
  return ref;
}

// What the merged archives' headers lend the new one.
struct ScanMarks {
  bool noIndex = false;
  bool compressed = false;
  bool optical = false;
  std::vector<uint8_t> comment;
};

void TakeMarks(const IMGHDR& h, ScanMarks* marks) {
  if (uint32_t{h.options} & kOptionWrittenWithoutIndex) marks->noIndex = true;
  if (h.flags & polder::kHdrCompressed) marks->compressed = true;
  if (h.flags & polder::kHdrOnOpticalDisc) marks->optical = true;
  const uint32_t length = h.header_size;
  const uint32_t comment = h.cmt_size;
  if (comment == 0 || !marks->comment.empty() || length < polder::kHeaderFixedBytes ||
      comment > length - polder::kHeaderFixedBytes)
    return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&h);
  marks->comment.assign(bytes + length - comment, bytes + length);
}

// Opens each merged archive once for its flags; the scan ends after the
// first one whose comment was taken. One that does not open is passed over.
ScanMarks ScanMerged(CNewArchive* target, const CPartition* holder, const ObjID_tag& id,
                     const std::vector<std::string>& names, size_t first) {
  ScanMarks marks;
  for (size_t i = first; i < names.size() && marks.comment.empty(); ++i) {
    ImgRefPtr ref = MergeRef(holder, id, names[i], "");
    if (!ref) continue;
    polder::archprms_ params;
    target->FillContainerParams(&params);
    params.pRef = ref.get();
    params.PartSectors = kNoPartLimit;
    params.ReadOnly = 1;
    IMGHDR* header = nullptr;
    NAHANDLE container = nullptr;
    const uint32_t rc = naOpenArch(&params, &header, &container, nullptr, 0);
    explicit_bzero(params.Password, sizeof params.Password);
    if (rc == 0 && header) TakeMarks(*header, &marks);
    if (container) naCloseArch(container);
    naFreeBuffer(reinterpret_cast<void**>(&header));
  }
  return marks;
}

struct HeaderPlan {
  uint32_t refSlots = 0;
  bool enciphered = false;
  bool increment = false;
  bool optical = false;
};

// The new container's header: the reference area for the merged archives
// and the comment of the first one that had one.
std::vector<uint8_t> MergeHeader(const _MERGE_ARCHIVES_INFO& info, const HeaderPlan& plan,
                                 const ScanMarks& marks) {
  const auto comment = static_cast<uint32_t>(marks.comment.size());
  const uint32_t total = polder::kHeaderFixedBytes + kMergeRefBytes * plan.refSlots + comment;
  std::vector<uint8_t> bytes(total, 0);
  auto* h = reinterpret_cast<IMGHDR*>(bytes.data());
  h->header_size = total;
  le::put<uint64_t>(h->caller_time, static_cast<uint64_t>(GetTime()));
  h->buf_sectors = kMergeBufferBytes / kSectorBytes;
  h->arc_kind = IMGHDR_KIND_SET;
  h->ref_count = 0;
  h->sector_shift = 9;
  std::memcpy(h->label, info.label, strnlen(info.label, kDescriptionChars));
  uint8_t flags = 0;
  if (marks.compressed) flags |= polder::kHdrCompressed;
  if (plan.enciphered) flags |= polder::kHdrEnciphered;
  if (plan.optical || marks.optical) flags |= polder::kHdrOnOpticalDisc;
  if (plan.increment) flags |= polder::kHdrIsIncrement;
  h->flags = flags;
  h->cmt_size = comment;
  if (comment != 0) std::memcpy(bytes.data() + total - comment, marks.comment.data(), comment);
  return bytes;
}

// The new archive object: the one the list of open archives finds for the
// look-up reference, or a new one bound to the new file and index path.
CNewArchive* NewArchiveFor(CStubMan* man, CArcList* list, CPartition* holder, const imgref_* lookUp,
                           const std::string& file, const std::string& index,
                           const _MERGE_ARCHIVES_INFO& info, JRV_STATUS* rc) {
  *rc = JRV_OK;
  CArchive* found = man->ArcGetHandle(holder, lookUp, info.password, &info.credentials, 0);
  if (CNewArchive::Valid(found)) return static_cast<CNewArchive*>(found);
  std::unique_ptr<CNewArchive> made(new (std::nothrow) CNewArchive(man));
  const size_t size = polder::kRefFixedBytes + 1 + polder::RefNameRoom(file.size()) +
                      polder::RefNameRoom(index.size());
  ImgRefPtr ref(static_cast<imgref_*>(std::calloc(1, size)));
  if (!made || !ref || size > UINT16_MAX) {
    *rc = JRV_E_NO_MEMORY;
    return nullptr;
  }
  ref->size = static_cast<uint16_t>(size);
  ref->kind = ARCREF_VOLUME_FILE;
  if (!polder::PutRefStrings(ref.get(), "", file, index)) {
    *rc = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  if ((*rc = made->Create(holder, ref.get(), info.password, &info.credentials)) != JRV_OK)
    return nullptr;
  if (!list || (*rc = list->AddArcHandle(made.get())) != JRV_OK) {
    if (*rc == JRV_OK) *rc = JRV_E_INTERNAL;
    return nullptr;
  }
  return made.release();
}

ArchiveDirectory::ARC_GUID GuidOf(CNewArchive* arc) {
  ArchiveDirectory::ARC_GUID guid{0, 0};
  ArchiveDirectory::getArcHdrGuid(arc->GetRawHeader() ? arc->GetRawHeader() : arc->GetHeader(),
                                  guid);
  return guid;
}

// The merged archive's rows get the new archive as parent: the rows whose
// location is the name itself (never a name that merely begins with it)
// and, on a partition, whose host is that partition's volume.
JRV_STATUS MarkMergedRows(const std::string& name, const char* volumePath,
                          const ArchiveDirectory::ARC_GUID& parent) {
  using namespace ArchiveDirectory;
  IArchiveTable* table = getArchiveTable();
  if (!table) return JRV_OK;
  FieldList fields;
  fields << CTableField(ParentID, parent) << CTableField(ParentType, kParentTypeMerged);
  IsArcLocation atName(name.c_str(), Location);
  IsArcLocation onVolume(volumePath, HostAddress);
  PredicateList which;
  which << atName;
  if (volumePath[0] != 0) which << onVolume;
  return table->update_(fields, which) == ADB_OK ? JRV_OK : JRV_E_OPERATION_FAILED;
}

// The new archive's index file: one merge entry naming the archive, and
// its information block of a merged archive.
JRV_STATUS WriteMergeIndex(CStubMan* man, CNewArchive* arc, CPartition* holder,
                           const imgref_* lookUp, const std::string& indexPath,
                           const ArchiveDirectory::ARC_GUID& guid) {
  _STUB_FILE_INFO where{};
  if (const char* index = imgRef_GetIdxFName(lookUp))
    std::strncpy(where.path, index, sizeof where.path - 1);
  if (holder) {
    where.kind = SFI_VOLUME_PATH;
    where.partHandle = HandleOf(holder);
  }
  std::memcpy(&where.credentials, arc->GetNetCredentials(), sizeof where.credentials);
  auto* computer = static_cast<CComputer*>(man->GetComputer());
  std::unique_ptr<StubBackupInfoIndex::CBackupIndexBlock> index(
      new (std::nothrow) StubBackupInfoIndex::CBackupIndexBlock(IndexFileHostOf(computer), where));
  explicit_bzero(&where.credentials, sizeof where.credentials);
  if (!index) return JRV_E_NO_MEMORY;

  polder::ARCHIV_GUID own{};
  own.low = guid.low;
  own.high = guid.high;
  const polder::ARCHIV_GUID none{};
  const char* file = imgRef_GetFileName(lookUp);
  JRV_STATUS rc = index->Open(StubBackupInfoIndex::OPEN_UPDATE);
  // A new index file gets its signature block first; one that exists
  // must carry a valid one.
  if (rc == JRV_OK && index->WriteBackupUUID() != JRV_OK) rc = JRV_E_INDEX_BAD_SIGNATURE;
  if (rc == JRV_OK) rc = index->CreateMergeBlock(1);
  if (rc == JRV_OK) rc = index->AddMergedArchiveEx(file, own, none, kNoOndiskPart);
  if (rc == JRV_OK) rc = index->WriteMergeBlock();
  if (rc == JRV_OK) rc = index->Init();
  if (rc == JRV_OK) {
    index->SetArchiveGuid(own.low, own.high);
    index->SetArchivePartGuid(own.low, own.high);
    index->SetArchiveIndex(indexPath.c_str());
    index->SetArchivePath(file);
    index->SetArchiveType(StubBackupInfoIndex::ARCTYPE_DISK);
    rc = index->Save();
  }
  index->Close();
  return rc;
}

// The new archive's own row, with its index file unless it has none.
JRV_STATUS RecordMergedArchive(CNewArchive* arc, const ArchiveDirectory::ARC_GUID& guid,
                               bool withIndex) {
  using namespace ArchiveDirectory;
  IArchiveTable* table = getArchiveTable();
  if (!table) return JRV_OK;
  FieldList fields;
  fields << *arc;
  ARC_GUID held{0, 0};
  if (!(fields >> held) || held.low != guid.low || held.high != guid.high) return JRV_OK;
  if (withIndex) PutIndexLocation(fields, *arc, guid);
  IsArcGUID byId(guid, ArchiveID);
  PredicateList which;
  which << byId;
  return table->ins_or_upd_(which, fields, fields) == ADB_OK ? JRV_OK : JRV_E_OPERATION_FAILED;
}

bool NamesOneOf(const std::string& name, const std::vector<std::string>& names, size_t first) {
  for (size_t i = first; i < names.size(); ++i)
    if (names[i] == name) return true;
  return false;
}

}  // namespace arcmerge

JRV_STATUS CStubMan::ArcMerge(void* block, uint32_t length, _STUBACTION* stored) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length <= sizeof(_MERGE_ARCHIVES_INFO)) return JRV_E_PARAM_TOO_SMALL;
  PrepareStubActForCommit(stored);
  _MERGE_ARCHIVES_INFO* info = arcmerge::Info(block);
  const uint32_t declared = info->length;
  if (declared > length) return JRV_E_BAD_PARAMETER;

  CPartition* holder = nullptr;
  ObjID_tag holderId{};
  if (const JRV_STATUS rc = arcmerge::FindHolder(this, info, &holder, &holderId); rc != JRV_OK)
    return rc;

  const bool increment = info->increment != 0;
  const uint32_t count = info->count;
  const size_t merged = count > 0 ? count - 1 : 0;
  const size_t firstMerged = 2;
  const size_t firstScanned = firstMerged + (increment ? 1 : 0);
  const std::vector<std::string> names =
      arcmerge::NamesOf(block, declared, firstMerged + merged + (increment ? 1 : 0));
  // Without the new archive's index file and file there is nothing to make.
  if (names.size() < firstMerged) return JRV_E_BAD_PARAMETER;
  const std::string& indexPath = names[0];
  const std::string& filePath = names[1];
  // The new container must not overwrite one of the archives it lists.
  if (arcmerge::NamesOneOf(filePath, names, firstMerged) ||
      arcmerge::NamesOneOf(indexPath, names, firstMerged))
    return JRV_E_BAD_PARAMETER;
  info->password[sizeof info->password - 1] = '\0';

  polder::ImgRefPtr lookUp(
      CArchive::CreateEmptyRef3(indexPath.c_str(), filePath.c_str(), 0, false, nullptr));
  if (!lookUp) return JRV_E_NO_MEMORY;
  if (CArchive::UseNoSeekRef(lookUp.get()) || CArchive::UseNoDirectAccessRef(lookUp.get()))
    return JRV_E_NO_RANDOM_ACCESS;
  // A step only records the merge; its application makes it.
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;

  JRV_STATUS rc = JRV_OK;
  CNewArchive* arc = arcmerge::NewArchiveFor(this, m_pArcList, holder, lookUp.get(), filePath,
                                             indexPath, *info, &rc);
  if (!arc) return rc;

  ArcTableTransaction transaction;
  const arcmerge::ScanMarks marks =
      arcmerge::ScanMerged(arc, holder, holderId, names, firstScanned);
  const bool onDiscs = info->onDiscs != 0;
  arcmerge::HeaderPlan plan;
  plan.refSlots = static_cast<uint32_t>(merged) + arcmerge::kSpareRefSlots + (increment ? 1 : 0);
  plan.enciphered = info->password[0] != '\0';
  plan.increment = increment;
  plan.optical = onDiscs;
  std::vector<uint8_t> header;
  polder::ImgRefPtr ownRef = arcmerge::MergeRef(holder, holderId, filePath, indexPath);
  if (!ownRef) return JRV_E_NO_MEMORY;
  try {
    header = arcmerge::MergeHeader(*info, plan, marks);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }

  CStub1Teletype(arcmerge::kTextKindProgress, arcmerge::kMsgMerging);
  polder::archprms_ params;
  arc->FillContainerParams(&params);
  params.pRef = ownRef.get();
  params.PartSectors = arcmerge::kNoPartLimit;
  params.Method = marks.compressed ? 1 : 0;
  params.Inherit = 0;
  rc = arc->CreateArchive(&params, reinterpret_cast<const polder::IMGHDR*>(header.data()), nullptr,
                          nullptr, nullptr);
  explicit_bzero(params.Password, sizeof params.Password);
  const bool created = rc == JRV_OK;

  char volumePath[arcmerge::kVolumePathBytes] = {};
  if (rc == JRV_OK && holder) (void)holder->GetOmvPath(volumePath, sizeof volumePath);
  const ArchiveDirectory::ARC_GUID guid =
      rc == JRV_OK ? arcmerge::GuidOf(arc) : ArchiveDirectory::ARC_GUID{0, 0};
  for (size_t i = firstMerged; rc == JRV_OK && i < names.size(); ++i) {
    polder::ImgRefPtr ref = arcmerge::MergeRef(holder, holderId, names[i], "");
    if (!ref) {
      rc = JRV_E_NO_MEMORY;
      break;
    }
    rc = arc->AddReference(ref.get());
    if (rc == JRV_OK && !arc->IsNULL()) rc = arcmerge::MarkMergedRows(names[i], volumePath, guid);
  }
  // The container is whole once closed; a failed one is closed all the
  // same, and no row names it.
  if (created) arc->Close(0);

  const bool withIndex = !onDiscs && !marks.noIndex;
  if (rc == JRV_OK && withIndex && !arc->IsBurnToCD() && !arc->UseNoDirectAccessFile())
    rc = arcmerge::WriteMergeIndex(this, arc, holder, lookUp.get(), indexPath, guid);
  if (rc == JRV_OK && !arc->IsNULL()) rc = arcmerge::RecordMergedArchive(arc, guid, withIndex);
  // Only a whole merge reaches the database.
  transaction.End(rc == JRV_OK);
  if (rc == JRV_E_BROKEN_BY_USER) arc->DeleteArchive(0);
  return rc;
}
