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

JRV_STATUS DeleteArchive(CStubMan* man, CPartition* part, const char* indexPath,
                         const _NetCredentials* credentials) {
  _STUB_FILE_INFO file{};
  CStubMan::SFI_Create(part, indexPath, credentials, &file);
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector{};
  VD_ArcSupp_CreateArcSelector(&selector, &file, nullptr);
  VD_Arc::VDArcOpenFlags flags;
  flags.reuse = true;
  JRV_STATUS rc = JRV_OK;
  VD_Arc::VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(man, nullptr, &selector, &rc, flags);
  if (!item || !item->arc) return rc != JRV_OK ? rc : JRV_E_INTERNAL;
  // The management's delete keeps the chain's references, the database and
  // the list of open archives in step with the files, and refuses what it
  // refuses anywhere else: a pinned archive, one that others build on, one
  // whose containers are in use.
  return VD_ArcSupp_ManageVDArc(man, item, VDArcManage_Delete, nullptr, true, nullptr);
}

}  // namespace replacedarc

JRV_STATUS VD_ArcSupp_DeleteVDArcIfExists(CStubMan* man, CPartition* part, const char* indexPath,
                                          const _NetCredentials* credentials) {
  if (!indexPath || !replacedarc::ArchiveAt(man, part, indexPath, credentials)) return JRV_OK;
  if (!CBaseObj::IsWriteEnable()) return replacedarc::ConfirmOverwrite();
  return replacedarc::DeleteArchive(man, part, indexPath, credentials);
}

}  // namespace VD_ArcSupp
