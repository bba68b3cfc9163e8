// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan::ArcCheckIntegrity (action 294): reads an archive back and has
// the container check every block of it. A partition archive is checked
// directly; a disk or compound archive partition archive by partition
// archive, the host deciding whether a member that cannot be opened stops
// the check or is left out.
//
// The check runs at once, also while a step is recorded: what the user
// asked for is the answer now. The step's stored copy names the archive
// by its reference and asks for no check, so that the replay only opens
// the archive and does not read it all again.
#include <memory>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/manager/arcprogressframe.h"
#include "engine/stub1/manager/arcrestorecopy.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/records/storedaction.h"
#include "polder/hdarchive.h"
#include "polder/imgref.h"

namespace {

constexpr uint32_t kCheckNow = 0x4000;  // the check word's bit: check, do not only open
constexpr uint32_t kOperationCheck = 294;
constexpr uint32_t kMsgOpeningArchive = 723;  // "Opening archive %s..."
constexpr uint32_t kMsgAllDone = 100;         // "All operations have been finished"

// The archive's kind as its information says, 0 when it cannot be read.
uint32_t KindOf(CArchive* archive) {
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  if (archive->GetInfo(info.get(), 1) != JRV_OK) return 0;
  return info->kind;
}

// The name a member is shown and asked about by: its file name, without
// the credentials a network path may carry; empty for a member without a
// reference or a name in it.
std::string MemberName(CArchive* member) {
  const polder::imgref_* ref = member->GetArchiveRef();
  const char* name = ref ? imgRef_GetFileName(ref) : nullptr;
  const std::string shown = name ? CArchive::arcFilterCredentials(name) : std::string();
  const char* file = polder::CHDArchive::getFileNameFromPath(shown.c_str());
  return file ? std::string(file) : std::string();
}

// One member of a disk or compound archive, opened again through its
// parent and checked when it is a partition archive. A member that does
// not open is left out when the user cancelled its loading, else when the
// host says so; the host's 0 stops the whole check.
JRV_STATUS CheckMember(CArchive* parent, uint64_t handle) {
  CArchive* member = CArchive::FromHandle(handle);
  if (!member) return JRV_OK;
  std::string name = MemberName(member);
  CStub1Teletype(0, kMsgOpeningArchive, name.c_str());
  CArchive* opened = nullptr;
  const JRV_STATUS loaded = parent->ReloadChildren(member, &opened, 1);
  if (loaded == JRV_E_BROKEN_BY_USER) return JRV_OK;
  if (loaded != JRV_OK)
    return CallCritAns(CRITANS_CHILD_UNOPENED, name.data()) == 0 ? JRV_E_BROKEN_BY_USER : JRV_OK;
  if (!CArchive::Valid(opened)) return JRV_OK;
  JRV_STATUS rc = JRV_OK;
  if (KindOf(opened) == ARC_KIND_PARTITION) rc = opened->CheckIntegrity();
  opened->Close(0);
  return rc;
}

JRV_STATUS CheckMembers(CStubMan* man, CArchive* archive) {
  uint64_t* table = nullptr;
  uint32_t count = 0;
  JRV_STATUS rc = man->ArcGetChildrenEx(archive, &table, &count);
  const std::unique_ptr<uint64_t[]> members(table);
  for (uint32_t i = 0; rc == JRV_OK && members && i < count; ++i)
    rc = CheckMember(archive, members[i]);
  return rc;
}

JRV_STATUS RunCheck(CStubMan* man, CArchive* archive) {
  ArcProgressFrame frame(kOperationCheck);
  JRV_STATUS rc = JRV_OK;
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  // An archive whose information cannot be read, or a virtual container,
  // has no blocks of this format to check.
  if (archive->GetInfo(info.get(), 1) == JRV_OK && !archive->IsArcHdrTypeVHD()) {
    if (info->kind == ARC_KIND_PARTITION)
      rc = archive->CheckIntegrity();
    else
      rc = CheckMembers(man, archive);
  }
  frame.End(nullptr, rc == JRV_OK ? kMsgAllDone : 0);
  return rc;
}

}  // namespace

JRV_STATUS CStubMan::ArcCheckIntegrity(void* block, uint32_t length, _STUBACTION* stored) {
  uint32_t declared = 0;
  if (const JRV_STATUS rc = arcrestore::DeclaredLength(block, length, &declared); rc != JRV_OK)
    return rc;
  auto* info = static_cast<_RESTORE_INFO*>(block);
  info->password[sizeof info->password - 1] = '\0';

  CArchive* archive = nullptr;
  if (const uint64_t handle = info->archiveHandle; handle != 0) {
    archive = CArchive::FromHandle(handle);
    if (!archive) return JRV_E_BAD_PARAMETER;
    info->area = uint32_t{info->area} | kCheckNow;
    if (stored) {
      const JRV_STATUS rc =
          arcrestore::RewriteStoredCopy(stored, static_cast<const uint8_t*>(block), archive);
      if (rc != JRV_OK) return rc;
      reinterpret_cast<_RESTORE_INFO*>(stored->params)->area = 0;
    }
  } else {
    if (const JRV_STATUS rc = ArcRestoreOpenByReference(info, declared, &archive); rc != JRV_OK)
      return rc;
  }
  if (!archive) return JRV_E_BAD_PARAMETER;
  if (!(uint32_t{info->area} & kCheckNow)) return JRV_OK;
  return RunCheck(this, archive);
}
