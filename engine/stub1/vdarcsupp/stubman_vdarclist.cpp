// SPDX-License-Identifier: GPL-2.0-or-later
// The operation manager's answers to the list of open archives kept in
// virtual disk containers, which lies below it: where a file description
// points, how a disk of an archive's own computer is disconnected, how an
// index file is read and an archive measured, how a
// newly opened archive enters the archive database, and the clearing
// that the engine's start, rebuild and end ask for.
#include "engine/stub1/arc/vdarclist.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarcfiles.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivedb.h"

namespace {

bool InstallVDArcListAnswers() {
  VD_Arc::VDArcListHost host = VD_Arc::VD_Arc_VDArcList_GetHost();
  host.getOmvlPart = [](CStubMan* man, _STUB_FILE_INFO* info, uint32_t* error) {
    return man->SFI_GetOmvlPart(info, error);
  };
  host.disconnectVHD = [](CStubMan* man, CDisk* disk, CComputer* computer) {
    CStubMan* owner = man ? man : CStubMan::m_pMan;
    return owner ? owner->DisconnectVHD(disk, computer) : JRV_E_NOT_INITIALIZED;
  };
  host.registerArc = [](CStubMan* man, VD_Arc::VDArc* arc, CPartition* part, const char* indexPath,
                        _NetCredentials* credentials, uint64_t size) {
    return VD_ArcSupp::VD_ArcSupp_ArchiveDB_AddVDArc(arc, part, indexPath, credentials, false,
                                                     false, man, size);
  };
  host.readArc = [](CStubMan* man, CPartition* part, const char* indexPath,
                    _NetCredentials* credentials, VD_Arc::VDArc** arc) {
    return VD_Arc::VD_Arc_ReadUpdateVDArc(man, arc, part, indexPath, credentials, false, nullptr);
  };
  host.arcSize = [](VD_Arc::VDArc* arc, CPartition* part, const char* indexPath,
                    _NetCredentials* credentials) {
    return VD_Arc::VD_Arc_GetArcSize(arc, part, indexPath, credentials, nullptr);
  };
  VD_Arc::VD_Arc_VDArcList_SetHost(host);
  vdarclist::Install(&VD_Arc::VD_Arc_VDArcList_Clear);
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern "C" {
extern const bool vx_stub1_vdarclist_answers;
const bool vx_stub1_vdarclist_answers = InstallVDArcListAnswers();
}
