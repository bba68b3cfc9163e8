// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the hidden backup partition and the FAT partition that boots
// it on a UEFI disk, and the turning of a partition into a backup
// partition.
#include <strings.h>

#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/boot/winversion.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/part/partlog.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "prim/byteorder.h"

namespace {

constexpr char kBackupKistSource[] = "jrv/jrvsdk/stub1/part";
constexpr char kBootLabel[] = "BKBOOT";
constexpr char kDefaultLabel[] = "BK";
constexpr uint8_t kBackupKistMbrType = 0xBC;

// The boot sector of a backup partition names itself "BKFS    " and
// carries the sum of its first twenty words, taken after the name.
constexpr char kSignatureName[] = "BKFS    ";
constexpr size_t kSignatureNameAt = 3;
constexpr size_t kChecksumWords = 20;
constexpr size_t kChecksumAt = 80;

// The place of the backup partition's boot partition: right after the
// backup partition, or (asking the computer) where no other boot partition
// follows the computer's backup partition.
bool FollowsBackupKist(CPartition* part, CDisk* disk, bool askComputer) {
  CPartition* prev = disk->GetPrevNotFreePartition(part);
  if (prev && prev->IsBackupKist()) return true;
  if (!askComputer) return false;
  CComputer* computer = part->GetComputer();
  CPartition* backup = computer ? computer->GetBkPart() : nullptr;
  if (!backup) return false;
  CPartition* next = disk->GetNextNotFreePartition(backup);
  return !next || next == part ||
         !next->IsBackupKistBoot(BackupKistBootQuery{.checkNeighbours = true});
}

}  // namespace

void WriteBackupKistSignature(uint8_t* sector) {
  std::memcpy(sector + kSignatureNameAt, kSignatureName, 8);
  uint32_t sum = 0;
  for (size_t i = 0; i < kChecksumWords; ++i) sum += le::get<uint32_t>(sector + 4 * i);
  le::put<uint32_t>(sector + kChecksumAt, sum);
}

bool CPartition::IsBackupKistBoot(const BackupKistBootQuery& query) {
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  if (!disk || !disk->IsUefiBoot()) return false;
  // A partition the plan creates has no file system yet: its label is
  // all there is to go by. Any other must be FAT and, when asked, lie
  // where the backup partition's boot partition lies; all of that is
  // asked before the label, so that no volume is read on a computer
  // without a backup partition.
  const bool planned = IsWriteEnable() && !IsFormatted();
  if (!planned) {
    if (!IsFAT()) return false;
    if (query.checkNeighbours && !FollowsBackupKist(this, disk, query.askComputer)) return false;
  }
  const char* label = GetLabel();
  return label && strcasecmp(label, kBootLabel) == 0;
}

CPartition* CPartition::GetBkBootPart() {
  if (!IsBackupKist()) return nullptr;
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  if (!disk) return nullptr;
  CPartition* next = disk->GetNextNotFreePartition(this);
  if (next && next->IsBackupKistBoot(BackupKistBootQuery{.checkNeighbours = true})) return next;
  CComputer* computer = GetComputer();
  return computer ? computer->GetBkBootPart(false) : nullptr;
}

CDisk* CPartition::GetBkBootDisk() {
  if (IsBackupKist())
    if (CPartition* boot = GetBkBootPart())
      if (CDisk* disk = boot->GetDisk()) return disk;
  return GetDisk();
}

CPartition* CPartition::GetRegCorrectPartOnDelete() {
  if (IsFreeSpace() || IsExtended() || !IsFormatted() || !(IsNTFS() || IsFAT())) return nullptr;
  if ((GetWindowsVersionOffline(nullptr) & kWinTypeMask) > 2) return this;
  if (IsBackupKistBoot(BackupKistBootQuery{.checkNeighbours = true, .askComputer = true}))
    return this;
  return IsBackupKist() ? GetBkBootPart() : nullptr;
}

JRV_STATUS CPartition::ConvertToBK(const uint8_t* label) {
  if (IsFreeSpace()) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = JRV_OK;
  if (!IsFormatted()) {
    _PARTITION_INFO request{};
    request.FSType = FS_NTFS;
    const char* text = label && label[0] ? reinterpret_cast<const char*>(label) : kDefaultLabel;
    std::strncpy(request.VolumeLabel, text, sizeof request.VolumeLabel - 1);
    rc = GetFormatInfo(&request);
    if (rc == JRV_OK) rc = Format(&request, FsCodeMap::GetOmvlFsVersion(0), FormatOptions{});
    if (rc != JRV_OK) return rc;
  }
  Dismount();
  rc = LockToWrite(WriteLock::Forced);
  if (rc != JRV_OK) {
    JrvError(rc, kBackupKistSource, 13936);
    return rc;
  }
  CDisk* disk = GetDisk();
  if (disk && disk->IsMBR()) {
    rc = SetPartType(kBackupKistMbrType);
  } else if (disk && disk->IsGPT()) {
    SetVolumeTypeGUID(&GptType::BackupKist);
    rc = CTableCommit(*disk).Commit();
  }
  const t_Layout* layout = EngineSettings::GetLayout();
  if (rc == JRV_OK && IsWriteEnable() && layout && layout->flag(LF_BKFS_SIGNATURE)) {
    if (OMVL::CRWBlock* block = GetVolumeRWBlock(0u)) {
      const uint32_t sector = GetSectorSize() ? GetSectorSize() : 512;
      std::vector<uint8_t> buffer(sector < 512 ? 512 : sector);
      {
        OMVL::CRWBlock::CBlockSize size(block, sector);
        rc = MapOMVLError(block->ReadBlocks(0, buffer.data(), 1));
        if (rc == JRV_OK) {
          WriteBackupKistSignature(buffer.data());
          rc = MapOMVLError(block->WriteBlocks(0, buffer.data(), 1));
        }
      }
      ReleaseVolumeRWBlock();
    } else {
      rc = m_lastError ? m_lastError : JRV_E_INTERNAL;
    }
  }
  if (rc == JRV_OK) rc = ClearNtfsJournal();
  UnLock();
  if (rc == JRV_OK) m_backupKist = 1;
  return rc;
}
