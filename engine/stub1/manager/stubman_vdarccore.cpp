// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's answers to the copy descriptors and the record builders of
// the backups kept in virtual disk containers
// (engine/stub1/vdarc/vdarccore_managerlink.h).
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarccore_managerlink.h"

namespace {

JRV_STATUS AnswerBuildComputer(CStubMan* man, FDISK::IFDiskItem* item, CBaseObj* parent,
                               FDISK::IFDiskManager* manager) {
  return man->BuildComputer(item, parent, manager);
}

CPartition* AnswerGetPartByPath(CStubMan* man, char* path, int rewrite) {
  return man->GetPartByPath(path, rewrite);
}

int AnswerChangeObjIdToOmvl(CStubMan* man, ObjID_tag* id, char* path, int list) {
  return man->Change_ObjID_To_OMVL(id, path, list);
}

bool InstallVdArcCoreAnswers() {
  VD_ArcCore::g_managerLink.buildComputer = AnswerBuildComputer;
  VD_ArcCore::g_managerLink.getPartByPath = AnswerGetPartByPath;
  VD_ArcCore::g_managerLink.changeObjIdToOmvl = AnswerChangeObjIdToOmvl;
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern "C" {
extern const bool vx_stub1_answers_vdarccore;
const bool vx_stub1_answers_vdarccore = InstallVdArcCoreAnswers();
}
