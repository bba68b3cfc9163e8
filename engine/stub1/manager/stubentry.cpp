// SPDX-License-Identifier: GPL-2.0-or-later
// stubInit, stubFirstCall and stubDone. The order of the steps is the
// engine's contract with its host: the logs first (everything after writes
// into them), the plug-in manager before the first call, the disk layer
// and the file-system library before the root manager, the archive
// database once the manager exists; and at the end the database is saved
// before anything it may need goes away, the logs close after everything
// that writes into them.
#include "engine/stub1/manager/stubentry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/api/fdisk/diskrwblock.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/maillog_backup.h"
#include "engine/platform/bios/blkpglist.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/platform/rwblocks/vegate.h"
#include "engine/stub1/actions/actfeatures.h"
#include "engine/stub1/arc/mailarchive.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/arc/vdarclist.h"
#include "engine/stub1/dedup/dedupservice.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/p2v/p2vdb.h"
#include "engine/stub1/restart/restartlogwork.h"
#include "engine/stub1/restart/restartswitches.h"
#include "engine/stub1/restart/restartwork.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "engine/stub1/rwb/rwbxfile.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/engineswitches.h"
#include "engine/stub1/services/p2vdatafiles.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/winrecords/regcorrect_pending.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "polder/cnafile.h"

namespace {

constexpr uint32_t kMessageInitOmvl = 713;    // "Initializing OMVL technology, please wait ..."
constexpr uint32_t kMessageInitDrives = 715;  // "Initializing drives subsystem, please wait ..."

int gs_bFirstCall = 1;
uint32_t gs_errFirstCall = 0;
bool gs_omvlInitialized = false;
// Set once the optical-disc library (libobr) started; stubDone stops it.
bool gs_obrInitialized = false;

CNAFile* NewPluginFile() { return CreateRwbxFile(g_RwbxPluginManager); }

void KeepInitBlock(const void* initBlock) {
  if (!initBlock || gs_pStubInitParams) return;
  auto* copy = new (std::nothrow) STUB_INIT_PARAMS;
  if (!copy) return;
  std::memcpy(copy, initBlock, sizeof *copy);
  copy->logsDirectory[sizeof copy->logsDirectory - 1] = 0;
  gs_pStubInitParams = copy;
}

void CreatePluginManager() {
  if (g_RwbxPluginManager) return;
  // The engine goes on without a manager: plug-in paths then stay closed.
  CreateRwbxPluginManager(OMVL_GetMemoryManager(), g_mwLog, &g_RwbxPluginManager);
  if (g_RwbxPluginManager) g_pluginFileMaker = &NewPluginFile;
}

void DestroyPluginManager() {
  g_pluginFileMaker = nullptr;
  if (g_RwbxPluginManager) g_RwbxPluginManager->Destroy();
  g_RwbxPluginManager = nullptr;
}

bool RestartLogExists() {
  const std::string path =
      std::string(g_currentDirectory ? g_currentDirectory : "") + g_RestartLogName;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Every manager of the chain, from the last step back to the root.
void DeleteManagers(CStubMan* root) {
  for (CStubMan* m = root->GetLastMan(); m;) {
    CStubMan* prev = nullptr;
    if (m->GetPrevMan(&prev) != JRV_OK) prev = nullptr;
    delete m;
    m = prev;
  }
}

uint32_t InitDiskLayer(uint32_t flags) {
  if (flags & STUBINIT_REINIT) {
    CStubMan* root = stubGetMan(0);
    if (!root) return JRV_E_NOT_INITIALIZED;
    DeleteManagers(root);
    return JRV_OK;
  }
  const int r =
      I86Init(127, 8192, (flags & STUBINIT_NO_DISKS) ? DiskListing::none : DiskListing::machine);
  return r ? static_cast<uint32_t>(r) | JRV_E_FAMILY : JRV_OK;
}

uint32_t InitFileSystemLibrary() {
  if (gs_omvlInitialized) return JRV_OK;
  g_progressFuncs.SetComment(nullptr, 4, 1, getMessage(kMessageInitOmvl));
  const uint32_t rc = OMVLInit(getRWBlockType, nullptr, nullptr, nullptr, omvl_trace);
  if (rc == 0) gs_omvlInitialized = true;
  return rc;
}

// The optical-disc library starts once, with no status callback; a
// failure leaves the latch clear so that the next start tries again.
uint32_t InitOpticalLibrary() {
  const uint32_t rc = OBR_Init(nullptr, nullptr);
  if (rc == JRV_OK) gs_obrInitialized = true;
  return rc;
}

void DoneOpticalLibrary() {
  if (gs_obrInitialized) OBR_Done();
  gs_obrInitialized = false;
  SetBurnerEmulation(false);
}

uint32_t CreateRootManager(uint32_t flags) {
  if (stubGetMan(0)) return JRV_E_MANAGER_EXISTS;
  g_progressFuncs.SetComment(nullptr, 4, 3, getMessage(kMessageInitDrives));
  JRV_STATUS error = JRV_OK;
  auto* root = new (std::nothrow) CStubMan(flags, &error);
  if (!root) return JRV_E_NO_MEMORY;
  if (error != JRV_OK) delete root;
  return error;
}

// Every drive leaves the list and every manager's model before it is
// destroyed.
void EmptyDriveList(CStubMan* root) {
  if (!g_VDList) return;
  for (uint32_t n = g_VDList->GetNumberOfDrives(); n > 0; --n) {
    FDISK::CDiskRWBlock* drive = g_VDList->GetDrive(0, nullptr);
    if (!drive) break;
    g_VDList->RemoveDrive(drive, 0);
    if (root) root->stubDisconnectVHDs(1, &drive, false, nullptr);
    drive->Destroy();
  }
  g_VDList->Destroy();
  g_VDList = nullptr;
}

// The switches of the partition-table code and of the container library
// that the settings decide once per start.
void ApplyStartSettings(const t_Layout* layout) {
  g_useListEPRsOrder = layout->flag(LF_EPRS_ORDER_AS_LIST) ? 1 : 0;
  g_EPRToCylinderStart = layout->flag(LF_EPR_TO_CYLINDER_START) ? 1 : 0;
  g_fakedFirstEPR = layout->flag(LF_FAKED_FIRST_EPR) ? 1 : 0;
  g_EPROffset = layout->eprOffset;
  if (layout->flag(LF_NOBUFFERING_BACKUP)) naSetNoBufferingMode(1);
  naSetImageWriteChunkSize(static_cast<int>(static_cast<uint32_t>(layout->imageWriteChunkSize)));
}

// The used partitions of the model, as the disk layer keeps them for the
// kernel.
void HandKernelPartitionList(CStubMan* root) {
  _blkpg_list* list = root->CreateBLKPGList();
  rewrite_blkpg_list(list);
  CStubMan::FreeBLKPGList(&list);
}

}  // namespace

uint32_t stubFirstCall() {
  if (!gs_bFirstCall) return gs_errFirstCall;
  gs_bFirstCall = 0;
  std::setlocale(LC_ALL, "");
  EngineSwitches::SetDataLossEnable(0);
  EngineSwitches::SetDefaultCritAns(0);
  EngineSwitches::SetNeedReInitStub(0);
  EngineSwitches::SetFileLockRestart(0);
  CStubMan::m_DoActionLog = 1;
  getActsFeatures(false);
  ApplyStartSettings(EngineSettings::GetLayout());
  if (!g_VEGate) g_VEGate = CreateVEGate();
  if (!g_P2VDB) {
    // In the engine's folder unless the setting names an absolute path; a
    // missing database is said by its full path and its setting.
    const std::string database =
        P2vDataFilePath(EngineSettings::GetLayout()->p2vDatabaseConfigPath);
    const std::string missing = P2vMissingDataFile(database, kP2vDatabaseSetting);
    if (!missing.empty()) _BIOTrace("%s", missing.c_str());
    g_P2VDB = CreateP2vDbOverXml(database.c_str(), nullptr);
  }
  if (!g_VDList) g_VDList = CreateExtDriveList();
  return gs_errFirstCall;
}

extern "C" uint32_t stubInit(uint32_t flags, void* initBlock) {
  PutStat = EmptyPutStat;
  CritAns = EmptyCritAns;
  KeepInitBlock(initBlock);
  OpenGlobalLogs();
  CreatePluginManager();

  uint32_t error = stubFirstCall();
  if (error) return error;
  EngineSettings::StoreCurrentDirectory(nullptr);
  if ((flags & STUBINIT_RESTART_LOG) && !RestartLogExists()) return JRV_E_RESTART_LOG_MISSING;

  CRestartSwitches::SetDoRestartLog((flags & STUBINIT_RESTART_LOG) ? 1 : 0);
  error = InitDiskLayer(flags);
  const uint32_t omvl = InitFileSystemLibrary();
  if (!error) error = omvl;
  // The emulated burners are offered exactly while the engine runs with
  // its emulator flag.
  SetBurnerEmulation((flags & STUBINIT_OBR_EMULATOR) != 0);
  // No backup runs across discs yet.
  CStubMan::m_ArcBackupQbfComplex = 0;
  if (!gs_obrInitialized) {
    const uint32_t obr = InitOpticalLibrary();
    if (!error) error = obr;
  }
  if (!error) error = CreateRootManager(flags);
  if (!error && !CStubMan::m_pMan) error = JRV_E_NOT_INITIALIZED;
  if (error) return error;
  // The services the replay and the work after a restart use are in place
  // before either runs: the bad-block maps record the sectors a resumed
  // move fails on, the archive database and the feature table answer the
  // replayed actions.
  CStubMan::InitBadBlockMaps();
  if (!(flags & STUBINIT_REINIT)) CStubMan::m_pMan->InitArchiveDirectory(false);
  CStubMan::InitMailLogger();
  // An installed mail logger reads the archives of backup and restore
  // actions through this.
  Logger::SetMailArchiveOpener(&OpenMailArchive);
  getActsFeatures(false);
  HandKernelPartitionList(CStubMan::m_pMan);
  // An operation a crash cut off is finished or undone; that builds the
  // model anew through a nested start, which hands the kernel the new
  // partition list.
  if (flags & STUBINIT_RESTART_LOG) return CRestartLogWork(*CStubMan::m_pMan).Replay();
  CRestartWork(*CStubMan::m_pMan).Run(nullptr);
  // Then a correction of Windows' records that a cut stopped after its
  // operation was done: nothing else records it.
  if (!CRestartSwitches::DoesNoRestartWork())
    FinishPendingCorrections(CStubMan::m_pMan->GetComputer());
  return JRV_OK;
}

extern "C" uint32_t stubDone() {
  CStubMan* root = stubGetMan(0);
  if (root) root->FreeArchiveDirectory();

  vdarclist::Clear(true);
  EmptyDriveList(root);
  if (g_P2VDB) g_P2VDB->Destroy();
  g_P2VDB = nullptr;
  if (g_VEGate) g_VEGate->Destroy();
  g_VEGate = nullptr;
  OMVL_FreeDedupService();
  DestroyPluginManager();
  if (root) {
    EngineSettings::SaveLayout(nullptr);
    root->FreeArcsList();
    vdarclist::Clear(false);
    CustomListStore::ClearCustomLists();
    freeActsFeatures();
    CStubMan::FreeMailLogger();
    CStubMan::FreeBadBlockMaps();
    root->UnThrottleDisks();
  }

  CloseGlobalLogs();
  DoneOpticalLibrary();
  if (gs_omvlInitialized) OMVLDone();
  gs_omvlInitialized = false;

  uint32_t result = JRV_E_NOT_INITIALIZED;
  if (root) {
    DeleteManagers(root);
    I86Close();
    result = JRV_OK;
  }
  std::free(g_currentDirectory);
  g_currentDirectory = nullptr;
  gs_errFirstCall = 0;
  gs_bFirstCall = 1;
  delete gs_pStubInitParams;
  gs_pStubInitParams = nullptr;
  return result;
}

uint32_t stubP2vText(uint32_t id, char* text, uint32_t size) {
  if (g_P2VDB == nullptr) return JRV_E_NOT_IMPLEMENTED;
  const char* found = text != nullptr ? g_P2VDB->GetText(id) : nullptr;
  if (found == nullptr) return JRV_E_BAD_PARAMETER;
  const size_t length = std::strlen(found);
  if (length >= size) return JRV_E_PARAM_TOO_SMALL;
  std::memcpy(text, found, length + 1);
  return JRV_OK;
}
