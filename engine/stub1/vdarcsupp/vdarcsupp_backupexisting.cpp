// SPDX-License-Identifier: GPL-2.0-or-later
// An archive where a new backup is to be written
// (vdarcsupp_backupexisting.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_backupexisting.h"

#include <cstdlib>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_managevdarc.h"
#include "mirel/mirel.h"

namespace VD_ArcSupp {

namespace replacedarc {

constexpr uint32_t kMsgOverwrite = 1292;

bool ArchiveAt(CStubMan* man, CPartition* part, const char* indexPath,
               const _NetCredentials* credentials) {
  VD_Arc::VDArc* arc = nullptr;
  const JRV_STATUS rc =
      VD_Arc::VD_Arc_ReadUpdateVDArc(man, &arc, part, indexPath, credentials, false, nullptr);
  std::free(arc);
  return rc == JRV_OK;
}

JRV_STATUS ConfirmOverwrite() {
  MESSAGE_BOX_QUESTION record{getMessage(kMsgOverwrite), MESSAGE_BOX_CONFIRM_OVERWRITE};
  // Only an answer that agrees lets the archive go: a host that fails
  // (a negative answer) stops the backup as a refusal does.
  return CallCritAns(CRITANS_MESSAGE_BOX, &record) > 0 ? JRV_OK : JRV_E_BROKEN_BY_USER;
}

// The archive at indexPath through the list of open archives (opened when
// it is not there yet).
VD_Arc::VDArcListItem* OpenArchive(CStubMan* man, CPartition* part, const char* indexPath,
                                   const _NetCredentials* credentials, JRV_STATUS* rc) {
  _STUB_FILE_INFO file{};
  CStubMan::SFI_Create(part, indexPath, credentials, &file);
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector{};
  VD_ArcSupp_CreateArcSelector(&selector, &file, nullptr);
  VD_Arc::VDArcOpenFlags flags;
  flags.reuse = true;
  *rc = JRV_OK;
  VD_Arc::VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(man, nullptr, &selector, rc, flags);
  if (item && item->arc) return item;
  if (*rc == JRV_OK) *rc = JRV_E_INTERNAL;
  return nullptr;
}

// The rules of an archive's deletion hold for its replacement too: a pinned
// archive stays, and so does a base whose increments are differences over
// its containers. Only those refusals stop the replacement: an archive
// whose chain does not read (an index without references, or of a form
// the engine does not know) has no pin or increment recorded to keep, and
// is replaced as before.
JRV_STATUS ReplaceRefusal(CStubMan* man, CPartition* part, const char* indexPath,
                          const _NetCredentials* credentials, CLogFile* log) {
  JRV_STATUS rc = JRV_OK;
  VD_Arc::VDArcListItem* item = OpenArchive(man, part, indexPath, credentials, &rc);
  if (!item) return JRV_OK;
  rc = VD_ArcSupp_ManageVDArcRefusal(man, item, VDArcManage_Delete, log, false);
  return rc == JRV_E_VD_ARC_PINNED || rc == JRV_E_VD_CANT_DELETE ? rc : JRV_OK;
}

JRV_STATUS DeleteArchive(CStubMan* man, CPartition* part, const char* indexPath,
                         const _NetCredentials* credentials) {
  JRV_STATUS rc = JRV_OK;
  VD_Arc::VDArcListItem* item = OpenArchive(man, part, indexPath, credentials, &rc);
  if (!item) return rc;
  // The management's delete keeps the chain's references, the database and
  // the list of open archives in step with the files, and refuses what it
  // refuses anywhere else: a pinned archive, one that others build on, one
  // whose containers are in use.
  return VD_ArcSupp_ManageVDArc(man, item, VDArcManage_Delete, nullptr, true, nullptr);
}

}  // namespace replacedarc

JRV_STATUS VD_ArcSupp_CheckVDArcReplaceable(CStubMan* man, CPartition* part, const char* indexPath,
                                            const _NetCredentials* credentials, CLogFile* log) {
  if (!indexPath || !replacedarc::ArchiveAt(man, part, indexPath, credentials)) return JRV_OK;
  return replacedarc::ReplaceRefusal(man, part, indexPath, credentials, log);
}

JRV_STATUS VD_ArcSupp_DeleteVDArcIfExists(CStubMan* man, CPartition* part, const char* indexPath,
                                          const _NetCredentials* credentials) {
  if (!indexPath || !replacedarc::ArchiveAt(man, part, indexPath, credentials)) return JRV_OK;
  // Refused before the user is asked: an answer could not allow it.
  if (JRV_STATUS rc = replacedarc::ReplaceRefusal(man, part, indexPath, credentials, nullptr))
    return rc;
  if (!CBaseObj::IsWriteEnable()) return replacedarc::ConfirmOverwrite();
  return replacedarc::DeleteArchive(man, part, indexPath, credentials);
}

}  // namespace VD_ArcSupp
