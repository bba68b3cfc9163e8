// SPDX-License-Identifier: GPL-2.0-or-later
// The frame of an adaptation run and the installation's place (see
// p2adaptrun.h).
#include "engine/stub1/p2v/p2adaptrun.h"

#include <cstring>

#include "engine/base/handles.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressteletype.h"
#include "engine/base/stubmanbase.h"
#include "engine/base/timehelpers.h"
#include "engine/p2action/p2texts.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/reg/src/regfile.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/mirel.h"

namespace {

// "Microsoft Windows %s ("%s") found on destination partition."
constexpr uint32_t kMsgFoundWindows = 745;
// "Internal error during operation. Please see %s for more information."
constexpr uint32_t kMsgFailedSeeLog = 767;
// "Operation is finished. Please see %s for more information."
constexpr uint32_t kMsgDoneSeeLog = 768;

}  // namespace

const char kP2SeparatorLine[] =
    "################################################################################";

bool P2Progress(uint32_t percent) {
  if (g_pOperStat != nullptr) g_pOperStat->SetOperPercent(static_cast<float>(percent), nullptr);
  return SyncCheckBreak() != 0;
}

void P2TraceStart(CLogFile* log, const char* what) {
  char now[64] = {};
  GetStrTime(now);
  LogPrint(log, "%s\n", kP2SeparatorLine);
  LogPrint(log, "%s operation started, start time: %s\n", what, now);
}

void P2TraceTarget(CLogFile* log, CPartition* partition, const _NT_SEARCH_ITEM& item) {
  const WINVER_FLAGS version = item.WinFlags;
  const char* description = getWinDescription(&version);
  CStub1Teletype(0, kMsgFoundWindows, description, item.nt_root_name);
  const char* label = partition->GetLabel();
  LogPrint(log, "\nTarget partition: Hard Disk %u, Partition %u, Label - '%s'\n",
           partition->GetDiskNumber(), partition->GetPartNumber(), label ? label : "");
  LogPrint(log, "Found OS: Microsoft Windows %s (%s, '%s')\n", description,
           getPlatformDescription(version >> kWinMachineShift & 0xFF), item.nt_root_name);
}

void P2TraceEnd(CLogFile* log, const char* what, JRV_STATUS status, const char* logName) {
  const char* text = getErrorDescription(status);
  LogPrint(log, "\n%s result: 0x%x (%s\"%s\")\n", what, status, status != 0 ? "!!!Error: " : "",
           text ? text : "");
  char now[64] = {};
  GetStrTime(now);
  LogPrint(log, "%s operation finished, finish time: %s\n", what, now);
  LogPrint(log, "%s\n\n", kP2SeparatorLine);
  log->Flush(CStubManBase::Root());
  if (status != JRV_E_BROKEN_BY_USER)
    CStub1Teletype(0, status == 0 ? kMsgDoneSeeLog : kMsgFailedSeeLog, logName);
}

P2Installation::P2Installation(CPartition* partition, const _NT_SEARCH_ITEM& item, CLogFile* log)
    : m_partition(partition), m_item(item), m_log(log) {}

P2Installation::~P2Installation() {
  CloseHive();
  CloseVolume();
}

JRV_STATUS P2Installation::OpenVolume() {
  std::string root = "/";
  if (m_partition->IsOmvlRequired(0, 1)) {
    m_block = m_partition->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    if (m_block == nullptr) {
      const JRV_STATUS error = m_partition->GetLastError();
      return error != 0 ? error : JRV_E_INTERNAL;
    }
    m_lent = true;
    // One mount for every file and the hive of the run.
    OMVLOpenVolume(m_block, &m_mount, 0, 0);
  } else {
    char mount[1024] = {};
    if (!m_partition->GetMountPathByPart(mount, CPartitionBase::PATH_WITH_SLASH)) {
      const JRV_STATUS error = m_partition->GetLastError();
      return error != 0 ? error : JRV_E_INTERNAL;
    }
    root = mount;
    m_root = mount;
  }
  m_windows = root + m_item.nt_root_name;
  m_cab = m_windows + "/Driver Cache/";
  std::snprintf(m_hostCab, sizeof m_hostCab, "%s", m_cab.c_str());
  m_hivePath = m_windows + "/system32/config/system";
  // The hive is written back beside its name: on the host, a link on its
  // way would carry that write out of the volume.
  if (!m_root.empty() && P2HostPathHasLink(Context(nullptr, 0), m_hivePath)) {
    LogPrint(m_log, "\n!!!Error: '%s' passes through a symbolic link: not written\n",
             m_hivePath.c_str());
    return JRV_E_ACCESS_DENIED;
  }
  return JRV_OK;
}

void P2Installation::OpenHive() {
  if (Reg_RegInit(&m_regFile, &m_hive, m_block, m_hivePath.c_str(), false) != 0 ||
      m_hive == nullptr) {
    Reg_RegClose(&m_regFile, &m_hive);
    LogPrint(m_log, "\n!!!Warning: Initing offline registry ('%s') ... Failed\n",
             m_hivePath.c_str());
    LogPrint(m_log, "!!!Warning: All registry actions will be unavalable\n");
    return;
  }
  LogPrint(m_log, "\nIniting offline 'HKLM\\SYSTEM' registry ('%s') ... Ok\n", m_hivePath.c_str());
  uint32_t number = 0;
  if (P2_GetCCSetNum(m_hive, &number) == 0 && number != 0) {
    m_controlSet = number;
    LogPrint(m_log, "CurrentControlSet key is detected as 'ControlSet%03u'\n", number);
  } else {
    LogPrint(m_log, "!!!Warning: Can not get CurrentControlSet\n");
    LogPrint(m_log, "!!!Warning: Some of registry actions will be unavalable\n");
  }
}

JRV_STATUS P2Installation::CloseHive() {
  if (m_regFile == nullptr && m_hive == nullptr) return JRV_OK;
  const uint32_t rc = Reg_RegClose(&m_regFile, &m_hive);
  m_controlSet = 0;
  if (rc == 0) return JRV_OK;
  LogPrint(m_log, "\n!!!Error: Writing offline registry ('%s') ... Failed, Error: 0x%x\n",
           m_hivePath.c_str(), rc);
  return rc;
}

void P2Installation::CloseVolume() {
  if (m_mount != nullptr) OMVLCloseVolume(m_mount);
  m_mount = nullptr;
  if (m_lent) m_partition->ReleaseVolumeRWBlock();
  m_lent = false;
  m_block = nullptr;
}

P2ActionContext P2Installation::Context(CStubMan* manager, WINVER_FLAGS version) {
  P2ActionContext context;
  context.manager = manager;
  context.log = m_log;
  context.version = version;
  context.volume = m_block;
  context.windowsFolder = m_windows.c_str();
  context.cabFolder = m_cab.c_str();
  context.hostCabFolder = m_hostCab;
  if (!m_root.empty()) context.hostRoot = m_root.c_str();
  context.hive = m_hive;
  context.controlSet = m_controlSet;
  return context;
}
