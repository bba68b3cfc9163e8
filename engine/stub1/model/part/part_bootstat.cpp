// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition::CorrectBootStatFile: marks the boot status file of every
// Windows installation on the volume, so that Windows does not offer its
// recovery menu at the first start after the volume was changed under it;
// CPartition::Reg_Correct_PartMovRsz: the Windows records that name the
// volume follow it to its new extent.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/winrecordslink.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"

namespace {

constexpr char kBootStat[] = "/bootstat.dat";
constexpr uint64_t kMarkOffset = 10;
constexpr uint8_t kMark[2] = {0x01, 0x01};
constexpr uint32_t kMinWindowsType = 4;  // the low byte of the Windows word must exceed it

}  // namespace

JRV_STATUS CPartition::CorrectBootStatFile(int doIt) {
  if (!doIt || (!IsNTFS() && !IsFAT())) return JRV_OK;
  const std::vector<WindowsFound> found = winrecords::WindowsOn(this, WindowsProbe::Version);
  if (found.empty()) return JRV_OK;

  OMVL::CRWBlock* block = nullptr;
  OMVL::COMVL* volume = nullptr;
  std::unique_ptr<CNAFile> file;
  std::string base;
  if (IsOmvlRequired(1, 0)) {
    block = GetVolumeRWBlock(RWBlockLoan{.lock = true});
    if (!block) return m_lastError ? m_lastError : JRV_E_INTERNAL;
    const uint32_t opened = OMVLOpenVolume(block, &volume, 0, 0);
    if (opened != 0) volume = nullptr;
    file.reset(CreateOMVLFile(block));
    base = "/";
  } else {
    file.reset(CreateArcFile());
    char mount[1024] = {};
    if (GetMountPathByPart(mount, PATH_WITH_SLASH)) base = mount;
  }

  JRV_STATUS rc = file ? JRV_OK : JRV_E_NO_MEMORY;
  for (auto it = found.begin(); file && it != found.end(); ++it) {
    if (!it->hasRoot || it->root.empty() || (it->winFlags & 0xFF) <= kMinWindowsType) continue;
    std::string path = base;
    if (!path.empty() && path.back() == '/') path.pop_back();
    path += "/";
    path += it->root;
    path += kBootStat;
    // A failure with one installation is reported, and the next one is
    // still marked.
    rc = file->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ | NAFILE_WRITE, 0);
    if (rc == 0) {
      rc = file->WriteFileEx(kMark, sizeof kMark, kMarkOffset) == 0 ? JRV_OK : JRV_E_WRITE_FILE;
      file->CloseFile();
    }
    if (rc != JRV_OK)
      logprintf("Can't mark the boot status file \"%s\" (0x%x)\n", path.c_str(), rc);
  }
  file.reset();
  if (volume) OMVLCloseVolume(volume);
  if (block) ReleaseVolumeRWBlock();
  return rc;
}

JRV_STATUS CPartition::Reg_Correct_PartMovRsz(uint64_t oldStartBytes, uint64_t oldSizeBytes) {
  // The Windows registries and boot stores that name this volume follow
  // it. The data has moved already: a failed correction is logged there
  // and never turns the move into a failure.
  winrecords::AfterMoveOrResize(this, oldStartBytes, oldSizeBytes);
  return JRV_OK;
}
