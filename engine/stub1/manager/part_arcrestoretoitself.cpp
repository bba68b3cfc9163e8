// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the restore of a partition from an archive whose files lie
// on that same partition. A plain restore would overwrite the archive
// while reading it, so the file-system library first moves the archive's
// files out of the way of every cluster the restore writes and answers
// where the archive can then be read as a hidden disk area; the archive is
// reopened there, the partition restored from it, and the library
// finishes the volume.
//
// The work spans a possible restart: before the restore starts, the
// hidden-area reference goes into the legacy restart record, and after a
// reboot the restart runner carries the restore on from it. The archive
// password never goes to disk: the record only notes that the archive
// needs one, and a resumed run without it fails before touching the
// volume.
//
// It lives with the manager because it works through both the manager's
// list of open archives and the legacy restart record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "compat/omvl/omvl_fs.h"
#include "engine/api/objid.h"
#include "engine/base/errmap.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/arc/arcfilesets.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/archivebitmap.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/restart/restartlegacy.h"
#include "engine/stub1/services/engineswitches.h"
#include "polder/imgref.h"

namespace {

using polder::imgref_;

// The archive reference copied with its location turned into the hidden
// disk area that starts `start` sectors into the partition's disk.
struct HiddenAreaRef {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t length = 0;
  const imgref_* get() const { return reinterpret_cast<const imgref_*>(bytes.get()); }
};

// The copy keeps the reference's three names without the spare room the
// engine leaves behind each, so that it fits the restart record.
JRV_STATUS MakeHiddenAreaRef(const imgref_* ref, CDisk* disk, uint64_t start, HiddenAreaRef* out) {
  const uint32_t size = ref->size;
  if (size < polder::kRefFixedBytes) return JRV_E_BAD_PARAMETER;
  const polder::RefStrings names =
      polder::GetRefStrings(reinterpret_cast<const uint8_t*>(ref), size);
  const uint32_t length =
      static_cast<uint32_t>(polder::kRefFixedBytes + names.first.size() + 1 +
                            names.fileName.size() + 1 + names.indexName.size() + 1);
  if (length > 0xFFFF) return JRV_E_BAD_PARAMETER;
  out->bytes.reset(new (std::nothrow) uint8_t[length]());
  if (!out->bytes) return JRV_E_NO_MEMORY;
  out->length = length;
  uint8_t* at = out->bytes.get();
  std::memcpy(at, ref, polder::kRefFixedBytes);
  size_t offset = polder::kRefFixedBytes;
  for (std::string_view name : {names.first, names.fileName, names.indexName}) {
    std::memcpy(at + offset, name.data(), name.size());
    offset += name.size() + 1;
  }
  auto* made = reinterpret_cast<imgref_*>(at);
  made->size = static_cast<uint16_t>(length);
  ObjID_tag id{};
  disk->GetID(&id);
  id.partStart = start;
  id.partFlags = id.partFlags | OBJID_START64_VALID;
  static_assert(sizeof id == sizeof made->location);
  std::memcpy(made->location, &id, sizeof id);
  made->kind = ARCREF_HIDDEN_AREA;
  return JRV_OK;
}

// The first of the nested restores onto their own volumes writes the
// record; every one counts itself in. A reference too long for the record
// runs without one.
bool WriteRestartRecord(const HiddenAreaRef& ref, bool needsPassword) {
  if (ref.length + kLegacyPasswordTrailer > sizeof RRec.params) return false;
  if (g_RestartMbrSaved == 0) {
    InitSavr();
    BegSavr();
    SetRestoreToItselfRecord(ref.bytes.get(), ref.length, needsPassword);
    SavRRec();
  }
  ++g_RestartMbrSaved;
  return true;
}

// The archive files on the volume and the clusters the restore writes,
// freed with the run.
struct Preparation {
  char16_t** paths = nullptr;
  uint32_t pathCount = 0;
  uint8_t* bitmap = nullptr;
  uint64_t clusters = 0;
  Preparation() = default;
  Preparation(const Preparation&) = delete;
  Preparation& operator=(const Preparation&) = delete;
  ~Preparation() {
    if (bitmap) DestroyArchiveBitmap(bitmap);
    if (paths) FreeArchivesOnVolume(paths, pathCount);
  }
};

}  // namespace

namespace {

// What one real run holds until its closing step.
struct SelfRestoreRun {
  CPartition* part;
  CDisk* disk;
  OMVLBasicMessagesHandler* handler;
  std::optional<BreakGuard> noCancel;
  uint64_t offset = 0;
  // This run raised the restart record counter (a first run), or carries
  // on the run that did (a resumed run).
  bool counted = false;

  // The library's status mapped; without a volume object the partition's
  // last error.
  template <class Call>
  JRV_STATUS OnVolume(Call call) {
    OMVL::COMVL* volume = part->GetVolumeOMVL(0);
    if (!volume) return part->GetLastError() != JRV_OK ? part->GetLastError() : JRV_E_INTERNAL;
    const JRV_STATUS rc = MapOMVLError(call(volume));
    part->ReleaseVolumeOMVL();
    return rc;
  }

  // Lock for writing; breaking off and data loss are settled for the
  // whole run whatever the lock answers.
  JRV_STATUS Lock() {
    const JRV_STATUS rc = part->LockToWrite(WriteLock::Plain);
    EngineSwitches::SetDataLossEnable(1);
    noCancel.emplace();
    return rc;
  }

  JRV_STATUS FirstRun(CArchive*& arc, CStubMan* man);
  JRV_STATUS Close(JRV_STATUS rc);
};

JRV_STATUS SelfRestoreRun::FirstRun(CArchive*& arc, CStubMan* man) {
  Preparation prep;
  prep.paths = ArcGetArchivesOnVolume(part, arc, &prep.pathCount);
  JRV_STATUS rc = CreateArchiveBitmap(arc, &prep.clusters, &prep.bitmap);
  const imgref_* ref = arc->GetArchiveRef();
  const char* password = arc->GetArcPassword();
  const _NetCredentials* credentials = arc->GetNetCredentials();
  // The archive is read again only through the hidden area.
  arc->Close(1);
  const JRV_STATUS locked = Lock();
  if (rc == JRV_OK) rc = locked;
  if (rc == JRV_OK && !ref) rc = JRV_E_BAD_PARAMETER;
  if (rc == JRV_OK) {
    rc = OnVolume([&](OMVL::COMVL* volume) {
      return OMVL::PrepareRestore(volume, handler, prep.bitmap, prep.clusters, prep.paths,
                                  prep.pathCount, &offset);
    });
  }
  HiddenAreaRef hidden;
  if (rc == JRV_OK) rc = MakeHiddenAreaRef(ref, disk, part->GetStart() + offset, &hidden);
  if (rc != JRV_OK) return rc;
  if (CBaseObj::IsWriteEnable() && disk->IsRestartBufferEnable())
    counted = WriteRestartRecord(hidden, password != nullptr);
  if (!man) return JRV_E_INTERNAL;
  CArchive* reopened = man->ArcGetHandle(nullptr, hidden.get(), password, credentials, 0);
  if (!CArchive::Valid(reopened))
    return man->GetLastError() != JRV_OK ? man->GetLastError() : JRV_E_INTERNAL;
  // The engine made this reference itself, for this archive.
  reopened->TrustHiddenAreaRef(true);
  arc = reopened;
  return JRV_OK;
}

JRV_STATUS SelfRestoreRun::Close(JRV_STATUS rc) {
  if (disk->IsRestartBufferEnable()) {
    // A run that failed before it counted itself in leaves the count of
    // the runs around it alone.
    if (counted && g_RestartMbrSaved > 0) --g_RestartMbrSaved;
    InitSavr();
    ClosSavr();
  }
  part->UnLock();
  EngineSwitches::SetDataLossEnable(0);
  noCancel.reset();
  return rc;
}

}  // namespace

JRV_STATUS CPartition::ArcRestoreToItSelf(CArchive* arc) {
  CDisk* disk = GetDisk();
  if (!disk || !CArchive::Valid(arc)) return JRV_E_BAD_PARAMETER;
  if (!CBaseObj::IsWriteEnable()) {
    // A recorded step: the partition takes the archived file system in
    // the model only.
    auto record = std::make_unique<_GET_ARCHIVE_INFO>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof *record);
    JRV_STATUS rc = arc->GetInfo(record.get(), 1);
    if (rc == JRV_OK) rc = Format(&record->source.part, 0, FormatOptions{});
    return rc;
  }
  std::unique_ptr<OMVLBasicMessagesHandler> handler(
      new (std::nothrow) OMVLBasicMessagesHandler(1, false, 0.0f, 100.0f));
  if (!handler) return JRV_E_NO_MEMORY;
  handler->Init(nullptr, true, nullptr, nullptr);
  SelfRestoreRun run{this, disk, handler.get(), std::nullopt};

  JRV_STATUS rc = JRV_OK;
  const imgref_* ref = arc->GetArchiveRef();
  if (!ref || ref->kind != ARCREF_HIDDEN_AREA) {
    rc = run.FirstRun(arc, GetStubMan());
  } else {
    // Carried on after a restart: the volume is prepared, the archive
    // lies where the recorded reference says.
    ObjID_tag id;
    std::memcpy(&id, ref->location, sizeof id);
    const uint64_t at = id.GetPartStart();
    // The record this run carries on stands on the disk: the run counts
    // itself in as the first run did, so that the restore inside runs
    // under that record and the closing step takes it away.
    run.counted = true;
    if (disk->IsRestartBufferEnable()) ++g_RestartMbrSaved;
    if (at < GetStart() || at > GetEnd()) {
      rc = JRV_E_BAD_PARAMETER;
    } else {
      run.offset = at - GetStart();
      rc = run.Lock();
    }
  }
  if (rc == JRV_OK) rc = ArcRestore(arc, ArcRestoreOptions{}, 0.0f, 100.0f);
  if (rc == JRV_OK) {
    rc = run.OnVolume(
        [&](OMVL::COMVL* volume) { return OMVL::ApplyRestore(volume, handler.get(), run.offset); });
  }
  return run.Close(rc);
}

JRV_STATUS CStubMan::RestoreToItselfAfterRestart(CPartition* part, const polder::imgref_* ref,
                                                 const char* password) {
  CArchive* archive = ArcGetHandle(nullptr, ref, password, nullptr, 0);
  if (!archive) return GetLastError();
  // The reference comes from the engine's own restart record.
  archive->TrustHiddenAreaRef(true);
  return part->ArcRestoreToItSelf(archive);
}
