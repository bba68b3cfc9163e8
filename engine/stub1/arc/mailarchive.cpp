// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/mailarchive.h"

#include <cstring>

#include "engine/base/handles.h"
#include "engine/base/maillog_backup.h"
#include "engine/stub1/arc/archive.h"

namespace {

// Validity is tested before the type is read, so an object that fails the test is never asked for
// its type.
bool IsArchiveObject(const CBaseObj* obj) {
  if (!CBaseObj::Valid(obj)) return false;
  const auto type = obj->GetObjType();
  return type == OBJ_TYPE_VHD_ARCHIVE || type == OBJ_TYPE_NEW_ARCHIVE ||
         type == OBJ_TYPE_VHDX_ARCHIVE;
}

// What the archive's information record says, in the log's terms. The
// archive keeps no name or place of its own that the engine can read, so
// the log shows neither.
class CMailArchiveView final : public Logger::MailArchive {
 public:
  // Keeps a plain pointer and takes no ownership, so the archive has to outlive every use of the
  // view.
  void Show(CArchive* archive) { m_archive = archive; }

  const char* GetArchiveName() override { return nullptr; }
  const ObjID_tag* GetArchivePartId() override { return nullptr; }
  bool IsArcInfoLoaded() override {
    _GET_ARCHIVE_INFO info;
    // Asks the archive afresh on each call and uses only the status; the record that was filled is
    // thrown away.
    return m_archive && m_archive->GetInfo(&info, 1) == JRV_OK;
  }
  bool UseNetStoredFile() override { return false; }
  JRV_STATUS GetInfo2(Logger::MailArchiveInfo* out) override {
    if (!m_archive || !out) return JRV_E_BAD_PARAMETER;
    _GET_ARCHIVE_INFO info;
    std::memset(&info, 0, sizeof info);
    // Any nonzero status returns here, before the first assignment, so a failure leaves the
    // caller's record as it was.
    if (JRV_STATUS rc = m_archive->GetInfo(&info, 1)) return rc;
    const _PARTITION_INFO& part = info.source.part;
    out->type = info.kind;
    out->partType = part.PartMbrType;
    out->fsType = part.FSType;
    out->size = part.Size;
    out->usedSize = part.UsedSize;
    out->start = part.relativeSector;
    // The length is capped at the array's size because a label that fills its array has no
    // terminating zero.
    out->partLabel.assign(part.VolumeLabel, strnlen(part.VolumeLabel, sizeof part.VolumeLabel));
    out->encrypted = (info.flags & ARCFLAG_ENCRYPTED) != 0;
    out->compressed = (info.flags & ARCFLAG_COMPRESSED) != 0;
    out->label.assign(info.label, strnlen(info.label, sizeof info.label));
    return JRV_OK;
  }

 private:
  CArchive* m_archive = nullptr;
};

}  // namespace

Logger::MailArchive* OpenMailArchive(uint64_t handle, const void*, uint32_t) {
  // One static object serves all callers: a later successful call points an earlier result at the
  // new archive, while a null answer leaves the view unchanged.
  static CMailArchiveView view;
  CBaseObj* obj = ObjectFromHandle(handle);
  if (!IsArchiveObject(obj)) return nullptr;
  view.Show(static_cast<CArchive*>(obj));
  return &view;
}
