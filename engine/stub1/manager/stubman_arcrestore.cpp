// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the restore action (272) and the check of a restore (273).
// 272 resolves the target and the archive, hands the archive a copy of the
// block and runs the restore planning; 273 runs 272 in a fresh step with
// writing off and the strict flag set, and leaves the disks alone.
//
// What must hold: the block comes from the host. Its declared length must
// lie inside what was passed, and the reference record behind the fixed
// part is used only when its own length lies inside the declared one.
// The stored copy of a recorded 272 carries the password and credentials
// for the replay: they stay in that copy in memory, where the action log
// and the restart log mask them as for every stored block.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/manager/arcrestorecopy.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/writeswitch.h"
#include "polder/imgref.h"

namespace {

constexpr uint32_t kFixedPart = sizeof(_RESTORE_INFO);

// The reference record behind the fixed part, when its own length covers
// its fixed part and lies inside the declared length; else null.
const polder::imgref_* BlockReference(const void* block, uint32_t declared) {
  if (declared < kFixedPart + polder::kRefFixedBytes) return nullptr;
  const auto* ref =
      reinterpret_cast<const polder::imgref_*>(static_cast<const uint8_t*>(block) + kFixedPart);
  const uint32_t size = ref->size;
  if (size < polder::kRefFixedBytes || size > declared - kFixedPart) return nullptr;
  return ref;
}

uint32_t RefLength(const polder::imgref_* ref) { return ref->size; }

bool IsOpticalReference(const polder::imgref_* ref) { return ref->kind == ARCREF_OPTICAL_PART; }

}  // namespace

// The archive a block names by its reference: listed already, else opened
// and listed; a missing file makes the host ask for its disc or file.
JRV_STATUS CStubMan::ArcRestoreOpenByReference(const _RESTORE_INFO* info, uint32_t declared,
                                               CArchive** out) {
  *out = nullptr;
  const polder::imgref_* blockRef = BlockReference(info, declared);
  if (!blockRef) return JRV_E_BAD_PARAMETER;
  if (IsOpticalReference(blockRef)) return JRV_E_FROM_OPTICAL_DISC;
  if (!m_pArcList) return JRV_E_INTERNAL;
  // A copy: the host's choice of another file rewrites it.
  std::vector<uint8_t> refBytes(reinterpret_cast<const uint8_t*>(blockRef),
                                reinterpret_cast<const uint8_t*>(blockRef) + RefLength(blockRef));
  auto* ref = reinterpret_cast<polder::imgref_*>(refBytes.data());
  ObjID_tag holder{};
  std::memcpy(&holder, ref->location, sizeof holder);
  CPartition* part = CPartition::FromObject(GetObjByID(&holder, 0, nullptr));
  char password[sizeof info->password];
  std::memcpy(password, info->password, sizeof password);
  password[sizeof password - 1] = '\0';
  _NetCredentials credentials = info->credentials;
  CArchive* archive = m_pArcList->GetArcHandle(part, ref, password, &credentials, 1, 1);
  JRV_STATUS rc = JRV_OK;
  if (!archive) {
    rc = m_pArcList->GetLastError();
    if (rc == JRV_E_FILE_IO)
      rc = CArchive::GetArcFileToRead(m_pArcList->GetMan(), ref, ref->kind, &archive, nullptr,
                                      password, &credentials);
  }
  explicit_bzero(password, sizeof password);
  explicit_bzero(&credentials, sizeof credentials);
  *out = archive;
  return rc;
}

// After the planning: a real restore closes the archive and unlists it
// (ejecting its disc when asked); a recorded one keeps it listed.
void CStubMan::ArcRestoreRelease(CArchive* archive, uint32_t flags, JRV_STATUS* result) {
  if (!CArchive::Valid(archive)) return;
  if (CBaseObj::IsWriteEnable()) {
    const bool disc = archive->GetHeader() && archive->IsBurnToCD();
    std::string name;
    if (flags & RESTORE_EJECT) {
      if (const char* n = archive->GetArchiveName()) name = n;
    }
    if (m_pArcList) m_pArcList->DeleteArcHandle(archive);
    if (!name.empty()) CArchive::ArcStub1EjectCD(name.c_str());
    if (disc) CallCritAns(CRITANS_DISC_RESTORED, result);
    return;
  }
  if (*result == JRV_E_FROM_OPTICAL_DISC) {
    if (const char* n = archive->GetArchiveName()) CArchive::ArcStub1EjectCD(n);
  }
}

JRV_STATUS CStubMan::ArcRestore(void* block, uint32_t length, _STUBACTION* stored) {
  uint32_t declared = 0;
  if (const JRV_STATUS rc = arcrestore::DeclaredLength(block, length, &declared); rc != JRV_OK)
    return rc;
  auto* info = static_cast<_RESTORE_INFO*>(block);
  info->password[sizeof info->password - 1] = '\0';

  if (const uint64_t target = info->targetHandle; target != 0) {
    ObjID_tag id{};
    if (const JRV_STATUS rc = GetObjID(target, &id); rc != JRV_OK) return rc;
    info->targetId = id;
  }

  CArchive* archive = nullptr;
  if (const uint64_t handle = info->archiveHandle; handle != 0) {
    archive = CArchive::FromHandle(handle);
    if (!archive) return JRV_E_BAD_PARAMETER;
    if (stored) {
      const JRV_STATUS rc =
          arcrestore::RewriteStoredCopy(stored, static_cast<const uint8_t*>(block), archive);
      if (rc != JRV_OK) return rc;
    }
  } else {
    if (const JRV_STATUS rc = ArcRestoreOpenByReference(info, declared, &archive); rc != JRV_OK)
      return rc;
  }
  if (!archive) return JRV_E_BAD_PARAMETER;
  if (const JRV_STATUS rc = archive->SetRestoreInfo(info, declared); rc != JRV_OK) return rc;

  ObjID_tag id = info->targetId;
  CBaseObj* target = GetObjByID(&id, 0, nullptr);
  const uint32_t flags = info->flags;
  if (!target && !archive->IsArcComplex(1) && !(flags & RESTORE_AS_IS)) {
    if (const JRV_STATUS rc = GetLastError(); rc != JRV_OK) return rc;
  }

  JRV_STATUS result = ArcRestore(target, archive, info, RestoreQuestions::asked);
  ArcRestoreRelease(archive, flags, &result);
  return result;
}

JRV_STATUS CStubMan::ArcCheckRestore(void* block, uint32_t length) {
  uint32_t declared = 0;
  if (const JRV_STATUS rc = arcrestore::DeclaredLength(block, length, &declared); rc != JRV_OK)
    return rc;
  std::vector<uint8_t> work(static_cast<const uint8_t*>(block),
                            static_cast<const uint8_t*>(block) + arcrestore::kLeastBlock);
  auto* info = reinterpret_cast<_RESTORE_INFO*>(work.data());

  CArchive* archive = CArchive::FromHandle(info->archiveHandle);
  if (!archive || archive->IsArcVirtualExtended()) return JRV_E_BAD_PARAMETER;
  const uint64_t targetHandle = info->targetHandle;
  if (targetHandle != 0 && !CBaseObj::Valid(ObjectFromHandle(targetHandle)))
    return JRV_E_BAD_PARAMETER;
  if (targetHandle == 0 && !archive->IsArcComplex(1) && !(uint32_t{info->flags} & RESTORE_AS_IS))
    return JRV_E_BAD_PARAMETER;
  if (targetHandle != 0) {
    ObjID_tag id{};
    if (const JRV_STATUS rc = GetObjID(targetHandle, &id); rc != JRV_OK) return rc;
    info->targetId = id;
    info->targetHandle = 0;
  }
  const polder::imgref_* ref = archive->GetArchiveRef();
  if (!ref || RefLength(ref) < polder::kRefFixedBytes) return JRV_E_BAD_PARAMETER;
  if (IsOpticalReference(ref)) return JRV_E_FROM_OPTICAL_DISC;

  std::vector<uint8_t> nested = arcrestore::BlockForArchive(work.data(), archive, ref);
  auto* nestedInfo = reinterpret_cast<_RESTORE_INFO*>(nested.data());
  nestedInfo->flags = uint32_t{nestedInfo->flags} | RESTORE_STRICT;

  // The check leaves no trace: no action log, no step, writing as it was.
  m_DoActionLog = 0;
  CStubMan* step = nullptr;
  JRV_STATUS result = OpenStep(&step);
  const bool writing = CBaseObj::IsWriteEnable() != 0;
  if (writing) WriteSwitch::DisableWrite();
  if (result == JRV_OK && CStubManBase::Valid(step))
    result = step->ActCodes(static_cast<int32_t>(ActCode::restore), nested.data(),
                            static_cast<uint32_t>(nested.size()));
  if (writing) WriteSwitch::EnableWrite();
  if (CStubManBase::Valid(step)) step->CloseStep(nullptr);
  m_DoActionLog = 1;
  explicit_bzero(nested.data(), nested.size());
  explicit_bzero(work.data(), work.size());
  return result;
}
