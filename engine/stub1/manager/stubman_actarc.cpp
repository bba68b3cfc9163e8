// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan::ActArc: the archive actions of stubAct. Each code's block is
// checked against the code's own rule first (a short or null block gets
// the code's own answer and nothing else happens); then the code is
// answered here (short queries on an open archive, the optical drives, the
// archive database's row of an archive) or handed to the handler that
// owns it.
//
// Nothing that crosses the action interface is an address: archives are
// named by ids of the engine-wide handle table, checked for their kind
// without being touched; an archive's block device by the number the
// engine lent for it; and the archive-row field list by the number of a
// ticket that only engine code can hold.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actcodes.h"
#include "engine/archtable/archtable.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archdirbinding.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcrowticket.h"
#include "engine/stub1/arc/arcrwblocks.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"

namespace {

// A block shorter than `least`, or a null one, is refused with the code's
// own answers; `least` 0 leaves both checks to the handler.
struct ArcRule {
  ActCode code;
  uint32_t least;
  JRV_STATUS whenShort;
  JRV_STATUS whenNull;
};

constexpr JRV_STATUS kNoOp = JRV_E_NOT_SUPPORTED;  // "Invalid operation code"

// clang-format off
constexpr ArcRule kArcRules[] = {
    {ActCode::getArchiveParent, 16, kNoOp, JRV_E_BAD_PARAMETER},
    {ActCode::getArchiveChildren, 25, kNoOp, JRV_E_BAD_PARAMETER},
    {ActCode::getArchiveInfo, sizeof(_GET_ARCHIVE_INFO), kNoOp, JRV_E_BAD_PARAMETER},
    {ActCode::getCDburners, sizeof(_OBR_DRIVE_LIST), JRV_E_NO_MEMORY, JRV_E_BAD_PARAMETER},
    {ActCode::getBurnerInfo, sizeof(_OBR_BURNER_RECORD), JRV_E_NO_MEMORY, JRV_E_BAD_PARAMETER},
    {ActCode::getArchiveInfo2, sizeof(_GET_ARCHIVE_INFO), kNoOp, JRV_E_BAD_PARAMETER},
    {ActCode::getArchiveIndexInfo, sizeof(_GET_ARCHIVE_INFO), kNoOp, JRV_E_BAD_PARAMETER},
    {ActCode::deleteArchive, sizeof(_GET_ARCHIVE_HANDLE), kNoOp, JRV_E_BAD_PARAMETER},
    {ActCode::archive319, sizeof(_GET_ARCHIVE_REF_KIND), kNoOp, JRV_E_BAD_PARAMETER},
    {ActCode::archive320, sizeof(_GET_ARCHIVE_RWBLOCK), JRV_E_PARAM_TOO_SMALL, JRV_E_BAD_PARAMETER},
    {ActCode::archive321, sizeof(_GET_ARCHIVE_RWBLOCK), JRV_E_PARAM_TOO_SMALL, JRV_E_BAD_PARAMETER},
    {ActCode::addArchiveToDB, sizeof(uint32_t), kNoOp, kNoOp},
    {ActCode::queryArchivePartitionDependences, 21, kNoOp, kNoOp},
    {ActCode::getArchiveExcludeFiles, sizeof(_GET_ARCHIVE_EXCLUDES), kNoOp, JRV_E_BAD_PARAMETER},
};
// clang-format on

JRV_STATUS RuleRefusal(int32_t code, const void* block, uint32_t length) {
  for (const ArcRule& rule : kArcRules) {
    if (static_cast<int32_t>(rule.code) != code) continue;
    if (length < rule.least) return rule.whenShort;
    return block ? JRV_OK : rule.whenNull;
  }
  return JRV_OK;
}

// 282, 306, 307: the archive's information record, the block itself.
JRV_STATUS ArchiveInfo(int32_t code, void* block) {
  auto* info = static_cast<_GET_ARCHIVE_INFO*>(block);
  CArchive* archive = CArchive::FromHandle(blockfield::Get<uint64_t>(block, 0));
  if (!archive) return JRV_E_INVALID_ARCHIVE;
  switch (static_cast<ActCode>(code)) {
    case ActCode::getArchiveInfo2:
      return archive->GetInfo2(info);
    case ActCode::getArchiveIndexInfo:
      return archive->GetInfoFromIndexFile(info);
    default:
      return archive->GetInfo(info, 1);
  }
}

// 319: the type byte of the archive's reference record.
JRV_STATUS ReferenceKind(void* block) {
  auto* query = static_cast<_GET_ARCHIVE_REF_KIND*>(block);
  CArchive* archive = CArchive::FromHandle(query->archive);
  const polder::imgref_* reference = archive ? archive->GetArchiveRef() : nullptr;
  if (!reference) return JRV_E_INVALID_ARCHIVE;
  query->kind = reference->kind;
  return JRV_OK;
}

// 320 and 321: the block named in the request goes first; 320 then lends
// a new one over the archived volume.
JRV_STATUS ArchiveRWBlock(int32_t code, void* block) {
  auto* request = static_cast<_GET_ARCHIVE_RWBLOCK*>(block);
  const bool destroyed = request->block != 0 && arcrwblocks::Destroy(request->block);
  if (static_cast<ActCode>(code) == ActCode::archive321) return JRV_OK;
  // A destroyed block's number is never left behind for the caller.
  if (destroyed) request->block = 0;
  CArchive* archive = CArchive::FromHandle(request->archive);
  if (!archive) return JRV_E_INVALID_ARCHIVE;
  FDISK::CVolumeRWBlock* made = nullptr;
  if (const JRV_STATUS rc = archive->CreateRWBlock(&made); rc != JRV_OK) return rc;
  if (!made) return JRV_E_INTERNAL;
  const uint32_t id = arcrwblocks::Lend(made);
  if (id == 0) {
    made->Destroy();
    return JRV_E_NO_MEMORY;
  }
  request->block = id;
  return JRV_OK;
}

// 283: the drive codes follow the count byte; the room the caller claims
// never reaches past its block.
JRV_STATUS DriveList(void* block, uint32_t length) {
  auto* list = static_cast<_OBR_DRIVE_LIST*>(block);
  constexpr uint32_t kCodesAt = offsetof(_OBR_DRIVE_LIST, codes);
  auto count = static_cast<uint8_t>(std::min<uint32_t>(list->count, length - kCodesAt));
  const JRV_STATUS rc = OBR_GetDrives(static_cast<uint8_t*>(block) + kCodesAt, &count);
  list->count = count;
  return rc;
}

// 328: the row of the archive the fields name, updated or added in one
// transaction of the archive table. A list without a GUID changes nothing.
JRV_STATUS PutArchiveRow(const void* block) {
  using namespace ArchiveDirectory;
  const FieldList* fields = CArcRowTicket::Fields(blockfield::Get<uint32_t>(block, 0));
  if (!fields) return JRV_E_BAD_PARAMETER;
  ARC_GUID guid{0, 0};
  if (!(*fields >> guid)) return JRV_OK;
  IArchiveDirectoryBinding* binding = GetArchiveDirectoryBinding();
  auto* table = binding ? static_cast<IArchiveTable*>(binding->Table()) : nullptr;
  if (!table) return JRV_OK;
  ITransaction* transaction = table->transaction_();
  IsArcGUID byGuid(guid, ArchiveID);
  PredicateList predicates;
  predicates << byGuid;
  table->ins_or_upd_(predicates, *fields, *fields);
  if (transaction) transaction->commit();
  return JRV_OK;
}

// 347: the old excludes list of an archive given by handle, or of one
// found (and closed again) by the names in the block.
JRV_STATUS OldExcludes(CStubMan* man, void* block) {
  auto* query = static_cast<_GET_ARCHIVE_EXCLUDES*>(block);
  CArchive* archive = CArchive::FromHandle(query->archive);
  std::vector<uint8_t> lookUp;
  if (!archive) {
    // The look-up block: the fixed part, the index path as the first name
    // and an empty second name.
    const uint32_t size = offsetof(_GET_ARCHIVE_HANDLE, names) + sizeof query->indexPath + 1;
    lookUp.assign(size, 0);
    auto* handle = reinterpret_cast<_GET_ARCHIVE_HANDLE*>(lookUp.data());
    handle->length = size;
    std::memcpy(handle->password, query->password, sizeof handle->password);
    std::memcpy(&handle->credentials, &query->credentials, sizeof handle->credentials);
    handle->partition = static_cast<uint64_t>(query->partition);
    std::memcpy(&handle->partitionId, &query->partitionId, sizeof handle->partitionId);
    std::memcpy(handle->names, query->indexPath, sizeof query->indexPath);
    if (const JRV_STATUS rc = man->ArcGetHandle(lookUp.data(), size, nullptr, 1); rc != JRV_OK)
      return rc;
    archive = CArchive::FromHandle(handle->archive);
    if (!archive) return JRV_E_INVALID_ARCHIVE;
  }
  query->result = archive->OldExcludesCompatibility_LoadExcludesFile(nullptr);
  if (!lookUp.empty()) man->ArcCloseFile(lookUp.data(), static_cast<uint32_t>(lookUp.size()));
  return JRV_OK;
}

}  // namespace

JRV_STATUS CStubMan::ActArc(int32_t code, void* block, uint32_t length, _STUBACTION* stored) {
  if (const JRV_STATUS refused = RuleRefusal(code, block, length); refused != JRV_OK)
    return refused;
  switch (static_cast<ActCode>(code)) {
    case ActCode::restore:
      return ArcRestore(block, length, stored);
    case ActCode::checkRestore:
      return ArcCheckRestore(block, length);
    case ActCode::backup:
      return ArcBackup(block, length, stored);
    case ActCode::getArchiveHandle:
      return ArcGetHandle(block, length, stored, 1);
    case ActCode::getArchiveParent:
      return ArcGetParentBlock(block);
    case ActCode::getArchiveChildren:
      return ArcGetChildren(block, length);
    case ActCode::mergeArchives:
      return ArcMerge(block, length, stored);
    case ActCode::getArchiveInfo:
    case ActCode::getArchiveInfo2:
    case ActCode::getArchiveIndexInfo:
      return ArchiveInfo(code, block);
    case ActCode::getCDburners:
      return DriveList(block, length);
    case ActCode::getBurnerInfo:
      return OBR_GetBurnerInfo(static_cast<_OBR_BURNER_RECORD*>(block));
    case ActCode::checkIntegrity:
      return ArcCheckIntegrity(block, length, stored);
    case ActCode::predictArchiveSize:
      return ArcPredictArchiveSize(block, length, stored);
    case ActCode::deleteArchive:
      return ArcDeleteArchive(block, length, stored);
    case ActCode::rearrangeArchive:
      return ArcRearrangeBlock(block, length);
    case ActCode::archive319:
      return ReferenceKind(block);
    case ActCode::archive320:
    case ActCode::archive321:
      return ArchiveRWBlock(code, block);
    case ActCode::archive324:
      return ArcCloseFile(block, length);
    case ActCode::archive326:
      CloseArcsList();
      return JRV_OK;
    case ActCode::addArchiveToDB:
      return PutArchiveRow(block);
    case ActCode::queryArchivePartitionDependences:
      return ArcQueryPartDependences(block, length);
    case ActCode::removeFolder:
      return ArcDeleteFolder(block, length, stored);
    case ActCode::getArchiveExcludeFiles:
      return OldExcludes(this, block);
    default:
      return JRV_OK;
  }
}
