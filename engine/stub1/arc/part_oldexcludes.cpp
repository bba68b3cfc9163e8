// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: deleting from a restored file system what an old-style
// excludes file of its archive names.
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/actblocks_backup.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/model/part/maskitem.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progressstub1.h"
#include "mirel/mirel.h"
#include "unitext/unitext.h"

namespace {

constexpr uint32_t kRestoreOldExcludes = 0x100;
constexpr uint32_t kMsgGoingToDelete = 1046, kMsgDeleted = 1048, kMsgDeleteFailed = 1050;
constexpr uint32_t kNameUtf16 = 2;
constexpr size_t kMaxName = 1024;

// The list comes from a file beside the archive, which anyone who could
// write there controls: only paths that stay inside the volume are
// deleted. The volume's root is "/"; a drive letter, a host path or a
// ".." step leaves it.
bool StaysInVolume(const std::string& path) {
  if (path.empty() || path.find(':') != std::string::npos) return false;
  size_t from = 0;
  while (from <= path.size()) {
    size_t to = path.find_first_of("/\\", from);
    if (to == std::string::npos) to = path.size();
    if (path.compare(from, to - from, "..") == 0) return false;
    from = to + 1;
  }
  return true;
}

// The item as the library's UTF-16 name; empty when it cannot be one.
std::u16string VolumeName(const std::string& text) {
  if (!StaysInVolume(text)) return {};
  std::vector<char16_t> name(kMaxName);
  if (utf8stoutf16s(name.data(), text.c_str(), kMaxName) < 0) return {};
  return name.data();
}

void LogFailure(const std::string& text) {
  const char* format = getMessage(kMsgDeleteFailed);
  std::string line(format ? format : "");
  const size_t at = line.find("%s");
  if (at != std::string::npos) line.replace(at, 2, text);
  logprintf("\n%s", line.c_str());
}

uint32_t Delete(OMVL::COMVL* volume, const std::u16string& name) {
  uint32_t rc = volume->Unlink(kNameUtf16, name.c_str());
  if (rc == OMVL::OMVL_E_IS_FOLDER) rc = volume->RmDir(kNameUtf16, name.c_str());
  return rc;
}

}  // namespace

JRV_STATUS CPartition::OldExcludesCompatibility_ArcExcludeFiles(CArchive* arc) {
  const _RESTORE_INFO* restore = arc ? arc->GetRestoreInfo() : nullptr;
  if (!restore || !(uint32_t{restore->flags} & kRestoreOldExcludes)) return JRV_OK;
  PtrsList<MaskItem> list;
  arc->OldExcludesCompatibility_LoadExcludesFile(&list);
  if (list.getCount() == 0) return JRV_OK;
  return OldExcludesCompatibility_ExcludeSelectedFilesFromFS(&list);
}

JRV_STATUS CPartition::OldExcludesCompatibility_ExcludeSelectedFilesFromFS(
    PtrsList<MaskItem>* list) {
  if (!Valid(this) || !list || list->getCount() == 0) return JRV_OK;
  // Deleting needs a writable volume: a read-only one refuses every entry.
  OMVL::COMVL* volume = GetVolumeOMVL(VOLACC_PLAIN);
  if (!volume) {
    const JRV_STATUS last = GetLastError();
    return last ? last : JRV_E_CANT_INIT_VOLUME_OMVL;
  }
  const uint32_t count = list->getCount();
  stub1NewSubOperation();
  CStub1Teletype(0, kMsgGoingToDelete, count);
  JRV_STATUS rc = JRV_OK;
  uint32_t done = 0, deleted = 0, shown = 0;
  {
    BreakGuard guard;
    for (auto it = list->begin(); it.isValid() && rc == JRV_OK; it++, ++done) {
      const std::u16string name = VolumeName(it->text);
      if (name.empty()) {
        rc = JRV_E_INVALID_PATH;
      } else if (const uint32_t failed = Delete(volume, name)) {
        // The library's own code, as the callers of the restore log it.
        rc = failed;
        CStub1Teletype(0, kMsgDeleteFailed, it->text.c_str());
        LogFailure(it->text);
      } else {
        ++deleted;
      }
      const uint32_t percent = (done + 1) * 100 / count;
      if (percent > shown) stub1SetSubOperPercent(static_cast<float>(shown = percent));
      if (rc == JRV_OK && SyncCheckBreak()) rc = JRV_E_BROKEN_BY_USER;
    }
    if (deleted != count) logprintf("\n");
    CStub1Teletype(0, kMsgDeleted, deleted);
    stub1SetSubOperPercent(0.0f);
  }
  ReleaseVolumeOMVL();
  return rc;
}
