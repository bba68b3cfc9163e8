// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the index file of a disk archive: the archive's one merge entry
// and its records, so that the archive can be found from the index.
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_backup.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/backupindex/indexrecords.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "polder/archguid.h"
#include "polder/imghdr.h"

namespace {

// The index's location record with a live handle of the partition it lies
// on; the manager's last error when that partition is gone.
JRV_STATUS ResolveIndexLocation(CStubManBase* man, _STUB_FILE_INFO* where) {
  // Only a volume path depends on a partition handle, so a location of another kind passes
  // unchanged.
  if (where->kind != SFI_VOLUME_PATH) return JRV_OK;
  CBaseObj* held = ObjectFromHandle(where->partHandle);
  // The stored handle is kept only if it is nonzero and still leads to a valid partition object;
  // otherwise the partition is looked up by its id and the handle replaced.
  if (where->partHandle != 0 && CBaseObj::Valid(held) && held->IsPartObj()) return JRV_OK;
  ObjID_tag id{};
  std::memcpy(&id, &where->partId, sizeof id);
  CBaseObj* found = man->GetObjByID(&id, 0, nullptr);
  if (!found) {
    const JRV_STATUS reason = man->GetLastError();
    // The fallback keeps a failed lookup from being returned as JRV_OK when the manager recorded
    // no error.
    return reason != JRV_OK ? reason : JRV_E_BAD_PARAMETER;
  }
  where->partHandle = HandleOf(found);
  return JRV_OK;
}

}  // namespace

JRV_STATUS CDisk::DiskFillBackupIndexBlock(CArchive* arc) {
  CStubManBase* man = GetStubMan() ? CStubManBase::Of(GetStubMan()) : nullptr;
  if (!arc || !man || !arc->GetBackupInfo() || !arc->GetArchiveRef()) return JRV_E_BAD_PARAMETER;
  // ArcBackup takes this one code as no failure, so such a backup still succeeds without its
  // index.
  if (arc->IsBurnToCD() || arc->UseNoDirectAccessFile()) return JRV_E_NOT_IMPLEMENTED;
  polder::ARCHIV_GUID guid{};
  if (const polder::IMGHDR* h = arc->GetRawHeader()) {
    guid.low = h->guid_low;
    guid.high = h->guid_high;
  }
  const polder::ARCHIV_GUID none{};
  const _BACKUP_INFO& info = *arc->GetBackupInfo();
  _STUB_FILE_INFO where{};
  // Work goes on in a local copy, so the new handle and the credentials do not reach the archive's
  // own backup parameters.
  std::memcpy(&where, &info.indexFile, sizeof where);
  if (const JRV_STATUS st = ResolveIndexLocation(man, &where); st != JRV_OK) return st;
  std::memcpy(&where.credentials, arc->GetNetCredentials(), sizeof where.credentials);

  std::unique_ptr<StubBackupInfoIndex::CBackupIndexBlock> index(new (
      std::nothrow) StubBackupInfoIndex::CBackupIndexBlock(IndexFileHostOf(GetComputer()), where));
  // Clearing comes before the null check, so the local credentials are wiped even when the
  // allocation failed.
  std::memset(&where.credentials, 0, sizeof where.credentials);
  if (!index) return JRV_E_NO_MEMORY;
  JRV_STATUS st = index->Open(StubBackupInfoIndex::OPEN_UPDATE);
  if (st == JRV_OK) st = index->WriteBackupUUID();
  // DiskBackupLoop::Run has set partCount by now for a whole-disk backup, without free space: 3
  // partitions and 2 free blocks give 3.
  if (st == JRV_OK) st = index->CreateMergeBlock(info.partCount);
  if (st == JRV_OK)
    st = index->AddMergedArchiveEx(arc->GetArchiveName(), guid, none,
                                   StubBackupInfoIndex::kNoOndiskPart);
  if (st == JRV_OK) st = index->WriteMergeBlock();
  if (st == JRV_OK) st = index->Init();
  if (st != JRV_OK) return st;
  // The first failed step above returns before this point, so Save runs only after the merge block
  // was written and Init succeeded.
  index->SetArchiveGuid(guid.low, guid.high);
  index->SetArchivePartGuid(guid.low, guid.high);
  index->SetArchiveIndex(arc->GetIndexName());
  index->SetArchivePath(arc->GetArchiveName());
  index->SetArchiveType(StubBackupInfoIndex::ARCTYPE_DISK);
  return index->Save();
}
