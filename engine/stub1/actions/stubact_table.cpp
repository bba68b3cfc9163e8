// SPDX-License-Identifier: GPL-2.0-or-later
// The actions that change a disk's partition table rather than a file
// system: a partition made primary (175) or logical (176), aligned to a
// geometry (187), new boot code in sector 0 (20), the conversions between
// the MBR, GPT and hybrid styles (332, 341, 342) with the query of the
// primaries an MBR conversion needs (349), every partition of a disk
// deleted (340), and a disk made ready for a new Windows (346). Each resolves its object, calls one
// operation of the model and, where the operation leaves it to the caller, commits the layout. They
// install themselves in the dispatcher when this code is loaded; the dispatcher refuses a null or
// short block first, and each handler checks again before it reads a field, so that it stays safe
// when called on its own.
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_table.h"
#include "engine/api/diskinfo.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"

namespace {

using blockfield::Get;

constexpr uint32_t kPartInfoHandleAt = offsetof(_PARTITION_INFO, partHandle);
constexpr uint32_t kTableDiskHandleAt = offsetof(_DISK_INFO, handle);
// Every partition of the disk locked for writing.
constexpr uint32_t kLockAllForWrite = 2;

// The disk a disk block names, in the plain form (a nonzero handle is
// taken as it is, a zero one falls back to the identifier); a disk that
// cannot be found or is not valid is "Disk is not valid". stored: the
// recorded action whose handles become identifiers first (null for a
// query, which is not recorded).
CDisk* ValidDiskIn(CActionContext* man, void* block, uint32_t length, uint32_t minLength,
                   uint32_t handleAt, _STUBACTION* stored, JRV_STATUS* error) {
  if ((*error = actdispatch::BlockRefusal(block, length, minLength)) != JRV_OK) return nullptr;
  PrepareStubActForCommit(stored);
  CDisk* disk = man->DiskIn(block, handleAt, false, error);
  if (!disk || !CBaseObj::Valid(disk)) {
    *error = JRV_E_DISK_NOT_VALID;
    return nullptr;
  }
  return disk;
}

// The partition of a partition description and its disk (checked form);
// a partition without a disk is "Disk is not valid".
CPartition* PartitionWithDisk(CActionContext* man, void* block, uint32_t length,
                              _STUBACTION* stored, CDisk** disk, JRV_STATUS* error) {
  CPartition* part = man->ChangedPartitionIn(block, length, sizeof(_PARTITION_INFO),
                                             kPartInfoHandleAt, stored, error);
  if (!part) return nullptr;
  *disk = part->GetDisk();
  if (!*disk) {
    *error = JRV_E_DISK_NOT_VALID;
    return nullptr;
  }
  return part;
}

JRV_STATUS MakePrimary175(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = nullptr;
  CPartition* part = PartitionWithDisk(man, block, length, stored, &disk, &rc);
  return part ? disk->MakePartitionPrimary(part) : rc;
}

JRV_STATUS MakeLogical176(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = nullptr;
  CPartition* part = PartitionWithDisk(man, block, length, stored, &disk, &rc);
  if (!part) return rc;
  if ((rc = disk->MakePartitionLogical(part, 0)) != JRV_OK) return rc;
  return CTableCommit(*disk).Commit();
}

// The settings record as it was before the call, put back however the
// call ends: the alignment borrows two of its values.
class SettingsKept {
 public:
  SettingsKept() : m_layout(EngineSettings::GetLayout()) {
    if (m_layout) m_saved = *m_layout;
  }
  ~SettingsKept() {
    if (m_layout) *m_layout = m_saved;
  }
  SettingsKept(const SettingsKept&) = delete;
  SettingsKept& operator=(const SettingsKept&) = delete;
  t_Layout* layout() const { return m_layout; }

 private:
  t_Layout* m_layout;
  t_Layout m_saved{};
};

JRV_STATUS Align187(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->ChangedPartitionIn(block, length, sizeof(_ALIGN_PARTITION_INFO),
                                             offsetof(_ALIGN_PARTITION_INFO, handle), stored, &rc);
  if (!part) return rc;
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  const _ALIGN_PARTITION_INFO request = Get<_ALIGN_PARTITION_INFO>(block, 0);
  SettingsKept settings;
  if (t_Layout* layout = settings.layout()) {
    layout->setFlagBits(LF_CHECK_FS_POLICY, 3, request.checkFsPolicy);
    layout->failSafeMode = request.restartPolicy;
  }
  return disk->AlignPartitionToGeometry(part, request.heads, request.trackSize,
                                        static_cast<int>(uint32_t{request.logicalSectorAlign}),
                                        GeometryAlignOptions{.live = request.useWarmlix != 0});
}

JRV_STATUS SubstituteMbr20(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = ValidDiskIn(man, block, length, sizeof(_SUBSTITUTE_MBR_INFO),
                            offsetof(_SUBSTITUTE_MBR_INFO, handle), stored, &rc);
  if (!disk) return rc;
  const auto* request = static_cast<const _SUBSTITUTE_MBR_INFO*>(block);
  return disk->SubstituteMBR(request->mbr);
}

JRV_STATUS ToGpt332(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk =
      ValidDiskIn(man, block, length, sizeof(_DISK_INFO), kTableDiskHandleAt, stored, &rc);
  return disk ? disk->ConvertToBasicGpt(1) : rc;
}

JRV_STATUS ToMbr341(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = ValidDiskIn(man, block, length, sizeof(_GPT_TO_MBR_INFO),
                            offsetof(_GPT_TO_MBR_INFO, handle), stored, &rc);
  if (!disk) return rc;
  return disk->ConvertToBasicMbr(Get<uint8_t>(block, offsetof(_GPT_TO_MBR_INFO, primaryCount)), 1);
}

JRV_STATUS ToMbrPrimaries349(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = ValidDiskIn(man, block, length, sizeof(_GPT_TO_MBR_INFO),
                            offsetof(_GPT_TO_MBR_INFO, handle), nullptr, &rc);
  if (!disk) return rc;
  uint8_t count = 0;
  rc = disk->GetConvertGptToMbrMinPrimaries(&count);
  static_cast<_GPT_TO_MBR_INFO*>(block)->primaryCount = count;
  return rc;
}

JRV_STATUS ToHybrid342(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk =
      ValidDiskIn(man, block, length, sizeof(_DISK_INFO), kTableDiskHandleAt, stored, &rc);
  return disk ? disk->Retain(1) : rc;
}

// The partitions must all be lockable for writing before anything is
// deleted: a partition in use stops the action with the disk untouched.
JRV_STATUS DeleteAll340(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk =
      ValidDiskIn(man, block, length, sizeof(_DISK_INFO), kTableDiskHandleAt, stored, &rc);
  if (!disk) return rc;
  if ((rc = disk->Lock(kLockAllForWrite)) != JRV_OK) {
    JrvError(rc, "stubact_table", __LINE__);
    return rc;
  }
  disk->UnLock();
  disk->DeleteAllPartitions(1);
  if ((rc = disk->CorrectPartitionsList()) != JRV_OK) return rc;
  return CTableCommit(*disk).Commit();
}

// Without "Keep mac" the whole disk goes to Windows; with it the Mac
// volume gives up the size asked for.
JRV_STATUS NewWindows346(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = ValidDiskIn(man, block, length, sizeof(_INSTALL_NEW_OS_INFO),
                            offsetof(_INSTALL_NEW_OS_INFO, handle), stored, &rc);
  if (!disk) return rc;
  const auto& request = *static_cast<const _INSTALL_NEW_OS_INFO*>(block);
  const int wholeDisk = uint32_t{request.keepMac} == 0 ? 1 : 0;
  return disk->InstallNewOs(wholeDisk, request.windowsSectors);
}

constexpr actdispatch::HandlerRow kTableHandlers[] = {
    {ActCode::makePartitionPrimary, &MakePrimary175},
    {ActCode::makePartitionLogical, &MakeLogical176},
    {ActCode::alignPartitionStart, &Align187},
    {ActCode::substituteMbr, &SubstituteMbr20},
    {ActCode::mbrDiskToGpt, &ToGpt332},
    {ActCode::gptDiskToMbr, &ToMbr341},
    {ActCode::gptDiskToMbrPrimaries, &ToMbrPrimaries349},
    {ActCode::gptDiskToRetainedGpt, &ToHybrid342},
    {ActCode::deleteAllPartitions, &DeleteAll340},
    {ActCode::installWindows, &NewWindows346},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_table_handlers;
constinit const actdispatch::HandlerRows vx_stub1_table_handlers{kTableHandlers};
