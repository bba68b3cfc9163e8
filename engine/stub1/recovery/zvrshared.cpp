// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrshared.h"

#include "engine/base/progressteletype.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/recovery/zvroptions.h"
#include "polder/cnafile.h"

namespace {

// "Error: missing %s file \"%s\" ..."
constexpr uint32_t kMsgMissingFile = 1040;

}  // namespace

JRV_STATUS ZvrRunChecks(__ZVR_OPTIONS* options, uint32_t length, CActionContext* man) {
  if (JRV_STATUS rc = ZVR_Check_SrcDst_Common(options, length, man); rc != JRV_OK) return rc;
  return ZVR_Check_SrcDst_Install(options, man);
}

std::string ZvrJoin(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

void ZvrFileDeleter::operator()(CNAFile* file) const {
  if (!file) return;
  file->CloseFile();
  delete file;
}

ZvrFilePtr ZvrNewFile(OMVL::CRWBlock* volume) {
  return ZvrFilePtr(volume ? CreateOMVLFile(volume) : CreateArcFile());
}

const char* ZvrLiloConfName(CPartition* partition) {
  const bool fat =
      partition && !partition->IsFreeSpace() && partition->IsFormatted() && partition->IsFAT();
  return fat ? "etc/lilo.con" : "etc/lilo.conf";
}

void ZvrReportMissing(const char* what, const char* name) {
  CStub1Teletype(0, kMsgMissingFile, what, name);
}
