// SPDX-License-Identifier: GPL-2.0-or-later
// CBasicVolume: converting a volume in place to another file system or
// cluster size, and marking it unformatted after a whole wipe.
//
// While the action is recorded the conversions that would leave a Windows
// installation on the volume unbootable are refused or confirmed with the
// user, and the model takes the new type. When the step is applied the
// file-system library converts the volume; a conversion that fails puts
// the old type back into the model's file system.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/model/winrecordslink.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace {

constexpr char kConvertSource[] = "jrv/jrvsdk/stub1/partbas";
constexpr uint32_t kMsgFat64kCluster = 30, kMsgBcdCluster = 38, kMsgFat32Over32G = 44;
constexpr uint32_t kAskBcdCluster = 0x05000000;
constexpr uint16_t kNewNtfsVersion = 0x102;
constexpr uint32_t kFat64kCluster = 128;  // sectors
constexpr uint32_t kBcdMaxCluster = 8;    // sectors
constexpr uint64_t kFat32Supported = 32ull << 30;
constexpr uint8_t kTypeUnformatted = 6;
// Windows type codes of the Windows word's low byte.
constexpr uint32_t kWinNtFamily = 3, kWinVista = 7;

bool IsFatCode(uint32_t t) { return t == FS_FAT16 || t == FS_FAT12 || t == FS_FAT32; }

// The message box with a message; false when the user says no.
bool Confirm(uint32_t message, uint32_t flags) {
  MESSAGE_BOX_QUESTION record{getMessage(message), flags};
  return CallCritAns(CRITANS_MESSAGE_BOX, &record) != 0;
}

}  // namespace

JRV_STATUS CBasicVolume::RecordConvert(_PARTITION_INFO* request, bool clusterOnly) {
  const uint8_t newType = request->FSType;
  const uint32_t cluster = request->ClusterSize;
  if (IsNTFS() || IsFAT()) {
    const uint32_t v = GetWindowsVersionOffline(nullptr) & 0xFF;
    const bool vista = v >= kWinVista;
    const bool ntFamily = v >= kWinNtFamily;
    if (!clusterOnly && vista && IsNTFS()) return JRV_E_CONVERT_VISTA_NTFS;
    if (!clusterOnly && ntFamily && !IsFatCode(newType) && newType != FS_NTFS)
      return JRV_E_CONVERT_WINDOWS_FS;
    if (ntFamily && IsFatCode(newType) && cluster == kFat64kCluster &&
        !Confirm(kMsgFat64kCluster, MESSAGE_BOX_YES_NO))
      return JRV_E_BROKEN_BY_USER;
    if (IsNTFS()) {
      const std::vector<WindowsFound> found = winrecords::WindowsOn(this, WindowsProbe::Presence);
      // Windows starts from a boot store on this volume only while its
      // clusters are at most 4 KiB.
      if (std::any_of(found.begin(), found.end(),
                      [](const WindowsFound& w) { return w.hasStore; })) {
        if (!clusterOnly) return JRV_E_CONVERT_BCD;
        if (cluster > kBcdMaxCluster && !Confirm(kMsgBcdCluster, kAskBcdCluster))
          return JRV_E_BROKEN_BY_USER;
      }
    }
    const uint64_t bytes = GetVolumeSize() * GetSectorSize();
    if (!clusterOnly && IsFatCode(newType) && bytes > kFat32Supported &&
        !Confirm(kMsgFat32Over32G, MESSAGE_BOX_YES_NO))
      return JRV_E_BROKEN_BY_USER;
  }
  m_info.ClusterSize = cluster;
  m_info.FSType = newType;
  m_ntfsVersion = kNewNtfsVersion;
  if (GetSize() > GetMaxFSSize(false)) return JRV_E_TOO_LARGE_FOR_FS;
  return JRV_OK;
}

JRV_STATUS CBasicVolume::ApplyConvert(_PARTITION_INFO* request, const char* masks) {
  CDisk* disk = GetDisk();
  if (!CDisk::Valid(disk)) return JRV_E_DISK_NOT_VALID;
  const uint8_t oldType = m_info.FSType;
  const uint32_t oldCluster = m_info.ClusterSize;
  const uint8_t newType = request->FSType;
  m_info.ClusterSize = request->ClusterSize;
  m_info.FSType = newType;
  if (m_fileSystem) m_fileSystem->Record().FSType = newType;

  const uint32_t v = GetWindowsVersionOffline(nullptr) & 0xFF;
  OMVL::OptFormat options{};
  JRV_STATUS rc = JRV_OK;
  if (!GetFormatOmvlSdkOptions(this, newType, &options, FsCodeMap::GetOmvlFsVersion(uint8_t(v))))
    rc = JRV_E_BAD_PARAMETER;
  if (rc == JRV_OK) {
    rc = LockToWriteEx();
    if (rc != JRV_OK) {
      JrvError(rc, kConvertSource, __LINE__);
    } else {
      void* maskList = nullptr;
      if (IsActionEnable(ACTION_FS_AWARE_COPY) && masks && *masks)
        rc = GetMasksListForOmvl(masks, nullptr, nullptr, 0, &maskList, 2, nullptr, 0);
      OMVL::CRWBlock* temp = nullptr;
      if (CComputer* comp = GetComputer()) comp->GetTmpRWBlock(this, nullptr, &temp, 0, nullptr);
      std::unique_ptr<OMVLBasicMessagesHandler> handler;
      if (rc == JRV_OK) {
        handler.reset(new (std::nothrow) OMVLBasicMessagesHandler(0, false, 0.0f, 100.0f));
        rc = handler ? handler->Init(&RWStat, true, nullptr, nullptr) : JRV_E_NO_MEMORY;
      }
      OMVL::CRWBlock* block = nullptr;
      if (rc == JRV_OK) {
        block = GetVolumeRWBlock(VOLACC_PLAIN);
        if (!block) {
          rc = m_lastError;
          if (rc) JrvError(rc, kConvertSource, __LINE__);
        }
      }
      if (rc == JRV_OK) {
        BreakGuard guard;
        const int32_t libType = FsCodeMap::ConvertOmvlFsType(newType, 0);
        rc = MapOMVLError(OMVL::ITE_ConvertFS(
            block, OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(),
            uint32_t(libType), GetSectorSize() * uint32_t(request->ClusterSize), 0, nullptr,
            &options, 0, temp, handler.get(), nullptr, nullptr, 2, maskList));
      }
      if (block) ReleaseVolumeRWBlock();
      UnLockEx();
      handler.reset();
      delete[] static_cast<uint8_t*>(maskList);
      // The computer lends the scratch space as a file block.
      delete static_cast<CFileRWBlock*>(temp);
    }
  }
  if (rc != JRV_OK) {
    // The volume was not converted: the model keeps what is on the disk.
    if (m_fileSystem) m_fileSystem->Record().FSType = oldType;
    m_info.FSType = oldType;
    m_info.ClusterSize = oldCluster;
    return rc;
  }
  if (disk->IsGPT()) CTableCommit(*disk).Commit();
  ReinitInfo(false);
  return JRV_OK;
}

JRV_STATUS CBasicVolume::ConvertFileSystem(_PARTITION_INFO* request, const char* masks) {
  if (!request) return JRV_E_BAD_PARAMETER;
  bool clusterOnly = false;
  if (request->FSType == m_info.FSType) {
    if (uint32_t(request->ClusterSize) == uint32_t(m_info.ClusterSize)) return JRV_OK;
    clusterOnly = true;
  }
  const JRV_STATUS rc =
      IsWriteEnable() ? ApplyConvert(request, masks) : RecordConvert(request, clusterOnly);
  if (rc != JRV_OK) return rc;
  if (CDisk* disk = GetDisk(); disk && (disk->IsMBR() || IsRetained()))
    SetPartType(GetTypeByFSType(request->FSType));
  m_backupKist = CPartition::IsBackupKist(this) ? 1 : 0;
  CorrectPartIDByFSType();
  return JRV_OK;
}

void CBasicVolume::MarkUnformatted() {
  if (m_fileSystem) {
    _PARTITION_INFO& r = m_fileSystem->Record();
    r.stateFlags = uint64_t(r.stateFlags) & ~PINFO_FORMATTED;
  }
  // Only an MBR entry (or one of the hybrid MBR) has a type byte; a GPT
  // entry keeps its type, which says what the partition is for.
  CDisk* disk = GetDisk();
  if (disk && (disk->IsMBR() || IsRetained())) {
    tag_Partition params{};
    GetParams(&params);
    params.type = kTypeUnformatted;
    SetParams(&params);
  }
  // The new, empty file system first: the refreshed record then reads no
  // file system instead of the one still on the disk.
  delete m_fileSystem;
  m_fileSystem = new (std::nothrow) CFileSystem(this);
  if (!m_fileSystem) m_lastError = JRV_E_NO_MEMORY;
  std::memset(&m_info, 0, sizeof m_info);
  GetInfo(nullptr);
}
