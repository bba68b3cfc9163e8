// SPDX-License-Identifier: GPL-2.0-or-later
// CopyPartitionCore: one partition copy onto a prepared destination.
//
// The copy writes only through the destination's volume RW block, which
// ends at the destination's last sector, and reads the source only: a
// failure leaves the destination as far as it was written, and undoing a
// partition created for the copy is the caller's. A copy by files writes
// into the destination's own file system, each file under a temporary
// name until it is whole: a cut leaves whole files and at most one under
// that name, which the same copy run again replaces. A copy by files into
// a host folder writes only below that folder, in the same way, and
// never into the source's own mounted file system. A source the system
// holds mounted is read, only read, through that mounted file system.
#include "engine/stub1/copy/copypartcore.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/omvllogfile.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/copy/copyvolume.h"
#include "engine/stub1/copy/dedupcopy.h"
#include "engine/stub1/copy/requestfields.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"

namespace COPYALG {

CopyAlg SelectCopyAlg(CPartition::hotProcessingModes mode, const CopyAlgQuery& query) {
  CopyAlg alg = COPY_ALG_NONE;
  switch (static_cast<int>(mode)) {
    case CPartition::HOT_PROCESSING_NONE:
    case kHotModeSnapshot:
    case CPartition::HOT_PROCESSING_FREEZE:
      alg = COPY_ALG_LIBRARY;
      break;
    case kHotModeWarmlix:
      alg = query.resize ? COPY_ALG_NONE : COPY_ALG_HOT;
      break;
    default:
      break;
  }
  return query.fileCopy && alg != COPY_ALG_LIBRARY ? COPY_ALG_NONE : alg;
}

}  // namespace COPYALG

namespace {

using COPYALG::CopyAlg;

// Options of the library's file-system copy.
enum : uint32_t {
  COPYFS_ALL_SECTORS = 0x1,
  COPYFS_TO_VIRTUAL = 0x2,
  COPYFS_CORE_OPTION = 0x4,
  COPYFS_RESIZE = 0x8,
  COPYFS_WHOLE_VOLUME = 0x10,
};

// The progress record's tag while the library copies.
constexpr uint32_t kRwStatTagLibraryCopy = 0x201;

bool IsVSSError(JRV_STATUS rc) {
  return rc == JRV_E_VSS_PROVIDER || rc == JRV_E_VSS || rc == JRV_E_VSS_UNAVAILABLE ||
         rc == JRV_E_VSS_NO_SPACE;
}
bool DedupSwitchedOn() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_USE_DEDUP);
}

bool IsHBError(JRV_STATUS rc) { return rc >= JRV_E_HB_UNAVAILABLE && rc <= JRV_E_HB_INTERNAL; }

uint32_t SourceAccess(CPartition::hotProcessingModes mode) {
  switch (static_cast<int>(mode)) {
    case kHotModeSnapshot:
      return VOLACC_READ_ONLY | VOLACC_VSS;
    case CPartition::HOT_PROCESSING_FREEZE:
      return VOLACC_READ_ONLY | VOLACC_FREEZE;
    default:
      return VOLACC_READ_ONLY;
  }
}

// What a library copy is given besides the two volumes, and gives back
// whatever happens.
struct LibraryExtras {
  LibraryExtras() = default;
  LibraryExtras(const LibraryExtras&) = delete;
  LibraryExtras& operator=(const LibraryExtras&) = delete;
  ~LibraryExtras() {
    if (index) index->Release();
    delete indexBlock;
    if (sourceIndex) sourceIndex->Release();
    delete sourceIndexBlock;
    delete[] excludes;
    delete[] fileMasks;
  }
  char16_t* excludes = nullptr;   // the library's mask list, or none
  char16_t* fileMasks = nullptr;  // a file copy's: the only files taken, or all
  CFileRWBlock* indexBlock = nullptr;
  OMVL::CIndexFile* index = nullptr;
  CFileRWBlock* sourceIndexBlock = nullptr;
  OMVL::CIndexFile* sourceIndex = nullptr;
};

class Core {
 public:
  Core(CComputer* computer, CPartition* source, CPartition* destination, _COPY_INFO* request,
       const CopyCoreOptions& options)
      : m_computer(computer),
        m_source(source),
        m_destination(destination),
        m_request(request),
        m_flags(request->flags),
        m_options(options) {}

  JRV_STATUS Run(CPartition::hotProcessingModes* mode);

 private:
  bool Flag(uint32_t bit) const { return (m_flags & bit) != 0; }
  void FillProgressRecord();
  void TakeOverModel();
  JRV_STATUS RunAlgorithm(CopyAlg alg, CPartition::hotProcessingModes mode);
  JRV_STATUS ByLibrary(CPartition::hotProcessingModes mode);
  JRV_STATUS LibraryCopy(OMVL::CRWBlock* source, OMVL::CRWBlock* target,
                         const LibraryExtras& extras);
  JRV_STATUS StoreCopy(OMVL::CRWBlock* source, OMVL::CRWBlock* target, const LibraryExtras& extras);
  JRV_STATUS FileCopy(OMVL::CRWBlock* source, OMVL::CFileSystem* live, OMVL::CRWBlock* target,
                      const LibraryExtras& extras);
  JRV_STATUS OpenLiveSource(OMVL::CFileSystem** live);
  JRV_STATUS OpenTargetFolder(OMVL::CFileSystem** folder);
  JRV_STATUS IntoFolder(CPartition::hotProcessingModes mode);
  JRV_STATUS FolderCopy(OMVL::CRWBlock* source, OMVL::CFileSystem* folder,
                        const LibraryExtras& extras);
  OMVL::CRWBlock* SourceBlock(CPartition::hotProcessingModes mode);
  std::unique_ptr<OMVLBasicMessagesHandler> Progress();
  OMVL::IUThread* ThreadService();
  JRV_STATUS ExclusionMasks(LibraryExtras* extras);
  JRV_STATUS FileMasks(LibraryExtras* extras);
  JRV_STATUS SourceIndex(LibraryExtras* extras);
  JRV_STATUS TargetIndex(LibraryExtras* extras);
  JRV_STATUS Prepare(LibraryExtras* extras);
  JRV_STATUS ByHotService();
  JRV_STATUS BySectors(CPartition::hotProcessingModes mode);
  uint32_t CopyFsOptions();

  CComputer* m_computer;
  CPartition* m_source;
  CPartition* m_destination;
  _COPY_INFO* m_request;
  uint32_t m_flags;
  CopyCoreOptions m_options;
  bool m_modelTaken = false;
};

void Core::FillProgressRecord() {
  std::memset(&RWStat, 0, sizeof RWStat);
  RWStat.readDrive = static_cast<uint8_t>(0x80 + m_source->GetDisk()->GetDiskNumber());
  RWStat.writeDrive =
      static_cast<uint8_t>(m_destination ? 0x80 + m_destination->GetDisk()->GetDiskNumber() : 0x80);
  RWStat.totalBytes = m_source->GetVolumeFSSize() * m_source->GetSectorSize();
  RWStat.flags = RWSTAT_ATTACH_TO_PROGRESS | (m_source->IsDynamic() ? RWSTAT_ALL_DRIVES : 0);
  RWStat.startTime = static_cast<uint32_t>(time(nullptr));
}

// The destination's model shows the source's file system from now on, so
// that the steps after the copy (resize, identity) see what will be there.
void Core::TakeOverModel() {
  if (!m_destination || !m_destination->GetFileSystem()) return;
  if (Flag(COPY_FILES) && m_destination->GetPhysicalFileSystem()) return;
  m_destination->SetPhysicalFileSystem(m_source->GetPhysicalFileSystem());
  m_modelTaken = true;
}

uint32_t Core::CopyFsOptions() {
  if (Flag(COPY_WHOLE_VOLUME)) return COPYFS_WHOLE_VOLUME;
  uint32_t options = 0;
  if (Flag(COPY_ONE_TO_ONE)) options |= COPYFS_ALL_SECTORS;
  if (m_destination->IsVHD()) options |= COPYFS_TO_VIRTUAL;
  if (m_options.coreOption || (m_source->IsHFS() && m_source->IsSystem() && m_source->IsFreezed()))
    options |= COPYFS_CORE_OPTION;
  if (Flag(COPY_RESIZE)) options |= COPYFS_RESIZE;
  return options;
}

// The user's exclusion list, where the source allows leaving files out:
// patterns the library matches against the volume's names, never paths the
// engine opens.
JRV_STATUS Core::ExclusionMasks(LibraryExtras* extras) {
  if (Flag(COPY_WHOLE_VOLUME) || !m_source->IsActionEnable(CPartition::ACTION_FS_AWARE_COPY))
    return JRV_OK;
  const uint32_t excludeBytes = m_request->excludeMasksLength;
  const uint32_t writerBytes = m_request->excludeWritersLength;
  if (excludeBytes == 0 && writerBytes == 0) return JRV_OK;
  const char* tail = reinterpret_cast<const char*>(m_request) + sizeof(_COPY_INFO);
  const std::vector<char> excludes = copyrequest::RequestList(tail, excludeBytes);
  const std::vector<char> writers = copyrequest::RequestList(tail + excludeBytes, writerBytes);
  void* out = nullptr;
  const JRV_STATUS rc =
      m_source->GetMasksListForOmvl(excludeBytes ? excludes.data() : nullptr, nullptr,
                                    writerBytes ? writers.data() : nullptr, 1, &out, 2, nullptr, 0);
  extras->excludes = static_cast<char16_t*>(out);
  return rc;
}

// A file copy's list of the only files it takes.
JRV_STATUS Core::FileMasks(LibraryExtras* extras) {
  const uint32_t bytes = m_request->fileMasksLength;
  if (!Flag(COPY_FILES) || bytes == 0) return JRV_OK;
  const char* tail = reinterpret_cast<const char*>(m_request) + sizeof(_COPY_INFO) +
                     m_request->excludeMasksLength + m_request->excludeWritersLength;
  const std::vector<char> masks = copyrequest::RequestList(tail, bytes);
  void* out = nullptr;
  const JRV_STATUS rc =
      m_source->GetMasksListForOmvl(masks.data(), nullptr, nullptr, 0, &out, 2, nullptr, 0);
  extras->fileMasks = static_cast<char16_t*>(out);
  return rc;
}

// The index the source was listed in must be there, and carry the
// signature the request names.
JRV_STATUS Core::SourceIndex(LibraryExtras* extras) {
  if (!Flag(COPY_SOURCE_INDEX) || Flag(COPY_ONE_TO_ONE)) return JRV_OK;
  _STUB_FILE_INFO file = m_request->sourceIndex;
  if (JRV_STATUS rc =
          IF_Stub::IF_GetFile(m_computer->GetStubMan(), m_source, &file, IF_Stub::IF_READ,
                              &extras->sourceIndexBlock, &extras->sourceIndex))
    return rc;
  return IF_Stub::IF_SaveLoadIndexSign(false, extras->sourceIndex, m_request->sourceIndexSignature);
}

// The index the copy writes: the partition record of the copy, the
// signature asked for, then the library's list of what it copied. Each is
// one record that the index file keeps whole or not at all.
JRV_STATUS Core::TargetIndex(LibraryExtras* extras) {
  if (!Flag(COPY_TARGET_INDEX) || Flag(COPY_ONE_TO_ONE)) return JRV_OK;
  _STUB_FILE_INFO file = m_request->targetIndex;
  if (JRV_STATUS rc = IF_Stub::IF_GetFile(m_computer->GetStubMan(), m_destination, &file,
                                          IF_Stub::IF_WRITE, &extras->indexBlock, &extras->index))
    return rc;
  if (m_destination && !Flag(COPY_DEDUP)) {
    _PARTITION_INFO info{};
    if (JRV_STATUS rc = m_source->GetInfo(&info)) return rc;
    IF_Stub::_IB_Reg reg{};
    reg.id = info.partId;
    reg.start = info.NewStart;
    const bool dynamicVolume = (uint64_t{info.stateFlags} & PINFO_DYNAMIC) != 0;
    reg.size = dynamicVolume ? info.volumeSize : info.Size;
    reg.sectorSize = info.sectorSize;
    if (JRV_STATUS rc = IF_Stub::IF_WritePart(extras->index, m_destination, &reg, 0, 0)) return rc;
  }
  return IF_Stub::IF_SaveLoadIndexSign(true, extras->index, m_request->targetIndexSignature);
}

std::unique_ptr<OMVLBasicMessagesHandler> Core::Progress() {
  std::unique_ptr<OMVLBasicMessagesHandler> progress(new (std::nothrow) OMVLBasicMessagesHandler(
      0, false, m_options.startPercent, m_options.endPercent));
  if (progress) progress->Init(&RWStat, false, nullptr, nullptr);
  return progress;
}

// Reading one device while writing another overlaps; on one device the
// two would only fight.
OMVL::IUThread* Core::ThreadService() {
  if (!m_destination) return nullptr;
  return m_source->GetDisk()->IsAsyncReasonable(m_destination->GetDisk()) ? OMVL_GetThreadService()
                                                                          : nullptr;
}

JRV_STATUS Core::LibraryCopy(OMVL::CRWBlock* source, OMVL::CRWBlock* target,
                             const LibraryExtras& extras) {
  std::unique_ptr<OMVLBasicMessagesHandler> progress = Progress();
  if (!progress) return JRV_E_NO_MEMORY;
  BreakGuard guard;
  return MapOMVLError(OMVL::ITE_CopyFs(
      source, OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(), target,
      extras.index, CopyFsOptions(), progress.get(), ThreadService(), 2, extras.excludes, nullptr));
}

// Through the dedup store: into an archive of the blocks the store lacks
// and the target index's list of all, or back from such an archive.
JRV_STATUS Core::StoreCopy(OMVL::CRWBlock* source, OMVL::CRWBlock* target,
                           const LibraryExtras& extras) {
  std::unique_ptr<OMVLBasicMessagesHandler> progress = Progress();
  if (!progress) return JRV_E_NO_MEMORY;
  DedupCopyVolumes volumes;
  volumes.source = source;
  volumes.sourceIndex = extras.sourceIndex;
  volumes.targetIndex = extras.index;
  volumes.target = target;
  volumes.masks = extras.excludes;
  volumes.progress = progress.get();
  volumes.thread = ThreadService();
  BreakGuard guard;
  return DedupCopy(Flag(COPY_DEDUP_RESTORE) ? DedupCopyDirection::restore
                                            : DedupCopyDirection::archive)
      .Run(volumes);
}

// From the source's volume, or from its mounted file system (`live`).
JRV_STATUS Core::FileCopy(OMVL::CRWBlock* source, OMVL::CFileSystem* live, OMVL::CRWBlock* target,
                          const LibraryExtras& extras) {
  std::u16string from, to;
  bool wholeSource = true, targetRoot = true;
  if (!copyrequest::FolderArgument(m_request->sourceDirectory, &from, &wholeSource) ||
      !copyrequest::FolderArgument(m_request->targetDirectory, &to, &targetRoot))
    return JRV_E_INVALID_PATH;
  std::unique_ptr<OMVLBasicMessagesHandler> progress = Progress();
  if (!progress) return JRV_E_NO_MEMORY;
  const uint32_t options = Flag(COPY_NO_OVERWRITE) ? 0u : uint32_t{OMVL::COPYFILES_OVERWRITE};
  const char16_t* sourceFolder = wholeSource ? nullptr : from.c_str();
  const char16_t* targetFolder = targetRoot ? nullptr : to.c_str();
  BreakGuard guard;
  if (live)
    return MapOMVLError(OMVL::ITE_CopyFilesFromFs(
        live, OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(), target,
        nullptr, options, progress.get(), ThreadService(), 2, sourceFolder, targetFolder,
        extras.fileMasks, extras.excludes));
  return MapOMVLError(OMVL::ITE_CopyFiles(source, OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                          OMVL_GetTimeService(), target, nullptr, options,
                                          progress.get(), ThreadService(), 2, extras.excludes,
                                          sourceFolder, targetFolder, extras.fileMasks));
}

// The source's mounted file system, read only, at the place the system's
// mount table names. A volume the system holds that cannot be read there
// either is copied after a restart.
JRV_STATUS Core::OpenLiveSource(OMVL::CFileSystem** live) {
  COmvlLogFile log("LiveFsError");
  const JRV_STATUS rc =
      CPartition::CreateLiveFs(m_source, live, 1, &log, nullptr, nullptr, nullptr, nullptr);
  if (rc == JRV_OK && *live) return JRV_OK;
  if (*live) LIVEFS::FreeLiveFs(*live);
  *live = nullptr;
  errprintf("jrvsdk/stub1/copy", __LINE__, rc ? rc : JRV_E_RESTART_NEEDED,
            "The source's mounted file system cannot be opened.");
  return JRV_E_RESTART_NEEDED;
}

// Whether a host folder lies inside the file system mounted at `mount`:
// below the mount's path, or, where `mount` is where a file system is
// mounted (not a plain folder), on that file system's device, which a
// bind mount or a link elsewhere may also lead to. A copy there would
// write into the volume it reads.
bool InsideMount(const char* folder, const char* mount) {
  char* realFolder = ::realpath(folder, nullptr);
  char* realMount = ::realpath(mount, nullptr);
  bool inside = false;
  if (realFolder && realMount) {
    const std::string f = realFolder, m = realMount;
    inside = m == "/" || f == m ||
             (f.size() > m.size() && f.compare(0, m.size(), m) == 0 && f[m.size()] == '/');
  }
  std::free(realFolder);
  std::free(realMount);
  struct stat at {
  }, root{}, above{};
  const std::string parent = std::string(mount) + "/..";
  if (!inside && ::stat(folder, &at) == 0 && ::stat(mount, &root) == 0 &&
      ::stat(parent.c_str(), &above) == 0 && root.st_dev != above.st_dev)
    inside = at.st_dev == root.st_dev;
  return inside;
}

// The request's target folder, a folder of the host, opened for the copy.
JRV_STATUS Core::OpenTargetFolder(OMVL::CFileSystem** folder) {
  *folder = nullptr;
  const char* path = m_request->targetDirectory;
  if (!std::memchr(path, 0, sizeof m_request->targetDirectory)) return JRV_E_INVALID_PATH;
  // Network folders are not reached: the request's credentials are not
  // given to anything.
  if (EnginePaths::IsUnixPathUnc(path)) {
    errprintf("jrvsdk/stub1/copy", __LINE__, JRV_E_NOT_FILE_LEVEL_TARGET, "");
    return JRV_E_NOT_FILE_LEVEL_TARGET;
  }
  char mount[sizeof(_PARTITION_INFO::mountPath) + 2] = {};
  if (m_source->GetMountPathByPart(mount, CPartitionBase::PATH_AS_IS) && mount[0] != 0 &&
      InsideMount(path, mount)) {
    errprintf("jrvsdk/stub1/copy", __LINE__, JRV_E_COPY_TO_ITSELF,
              "The target folder lies inside the source volume.");
    return JRV_E_COPY_TO_ITSELF;
  }
  const uint32_t rc =
      LIVEFS::CreateLiveFs(OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(),
                           nullptr, 1, path, 0, folder, nullptr, nullptr);
  if (rc != 0 || !*folder) {
    if (*folder) LIVEFS::FreeLiveFs(*folder);
    *folder = nullptr;
    errprintf("jrvsdk/stub1/copy", __LINE__, JRV_E_NOT_FILE_LEVEL_TARGET, "");
    return JRV_E_NOT_FILE_LEVEL_TARGET;
  }
  return JRV_OK;
}

JRV_STATUS Core::FolderCopy(OMVL::CRWBlock* source, OMVL::CFileSystem* folder,
                            const LibraryExtras& extras) {
  std::u16string from;
  bool wholeSource = true;
  if (!copyrequest::FolderArgument(m_request->sourceDirectory, &from, &wholeSource))
    return JRV_E_INVALID_PATH;
  std::unique_ptr<OMVLBasicMessagesHandler> progress = Progress();
  if (!progress) return JRV_E_NO_MEMORY;
  const uint32_t options = Flag(COPY_NO_OVERWRITE) ? 0u : uint32_t{OMVL::COPYFILES_OVERWRITE};
  BreakGuard guard;
  return MapOMVLError(OMVL::ITE_CopyFilesFs(
      source, OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(), folder,
      nullptr, options, progress.get(), nullptr, 2, extras.excludes,
      wholeSource ? nullptr : from.c_str(), nullptr, extras.fileMasks));
}

OMVL::CRWBlock* Core::SourceBlock(CPartition::hotProcessingModes mode) {
  OMVL::CRWBlock* source = m_source->GetVolumeRWBlock(SourceAccess(mode));
  if (!source && static_cast<int>(mode) == kHotModeSnapshot && Flag(COPY_NO_BOOT_FIX))
    source = m_source->GetVolumeRWBlock(uint32_t{VOLACC_READ_ONLY});
  if (!source) errprintf("jrvsdk/stub1/copy", __LINE__, m_source->GetLastError(), "");
  return source;
}

// A copy by files into a host folder: no destination partition, no
// finishing steps. The folder is checked while the step is queued too,
// so that the user hears of a wrong one before anything runs.
JRV_STATUS Core::IntoFolder(CPartition::hotProcessingModes mode) {
  OMVL::CFileSystem* folder = nullptr;
  JRV_STATUS rc = OpenTargetFolder(&folder);
  if (rc != JRV_OK || !CBaseObj::IsWriteEnable()) {
    if (folder) LIVEFS::FreeLiveFs(folder);
    return rc;
  }
  OMVL::CRWBlock* source = SourceBlock(mode);
  if (!source) {
    LIVEFS::FreeLiveFs(folder);
    return m_source->GetLastError();
  }
  {
    LibraryExtras extras;
    rc = ExclusionMasks(&extras);
    if (rc == JRV_OK) rc = FileMasks(&extras);
    if (rc == JRV_OK) rc = FolderCopy(source, folder, extras);
  }
  LIVEFS::FreeLiveFs(folder);
  m_source->ReleaseVolumeRWBlock();
  return rc;
}

// What the library is given besides the two volumes.
JRV_STATUS Core::Prepare(LibraryExtras* extras) {
  JRV_STATUS rc = ExclusionMasks(extras);
  if (rc == JRV_OK) rc = FileMasks(extras);
  if (rc == JRV_OK) rc = SourceIndex(extras);
  if (rc == JRV_OK) rc = TargetIndex(extras);
  return rc;
}

JRV_STATUS Core::ByLibrary(CPartition::hotProcessingModes mode) {
  RWStat.tag = kRwStatTagLibraryCopy;
  if (m_destination && m_modelTaken) {
    _PARTITION_INFO info{};
    m_source->GetInfo(&info);
    info.Size = m_options.targetSize;
    if (info.maxSize > m_options.targetSize) info.maxSize = m_options.targetSize;
    m_destination->CorrectInfo(&info);
    m_destination->SetPhysicalFileSystem(m_source->GetPhysicalFileSystem());
  }
  const bool dedup = Flag(COPY_DEDUP) && !Flag(COPY_ONE_TO_ONE) && !Flag(COPY_FILES);
  if (!m_destination && Flag(COPY_FILES) && !m_options.liveSource) return IntoFolder(mode);
  if (!m_destination) return JRV_E_NOT_IMPLEMENTED;
  // A copy through the dedup store needs the store switched on. The
  // request says so already while the step is queued, which is when the
  // user should hear it, not once a disk copy has emptied its target.
  if (dedup && !DedupSwitchedOn()) return JRV_E_DEDUP_UNAVAILABLE;
  // A volume's mounted file system holds files only.
  if (m_options.liveSource && !Flag(COPY_FILES)) return JRV_E_RESTART_NEEDED;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  // Nor into a destination's mounted file system, which only a refused
  // lock asks for.
  if (m_options.liveDestination) return JRV_E_NOT_IMPLEMENTED;

  OMVL::CFileSystem* live = nullptr;
  OMVL::CRWBlock* source = nullptr;
  if (m_options.liveSource) {
    if (JRV_STATUS rc = OpenLiveSource(&live)) return rc;
  } else if (!(source = SourceBlock(mode))) {
    return m_source->GetLastError();
  }
  LibraryExtras extras;
  OMVL::CRWBlock* target = m_destination->GetVolumeRWBlock(uint32_t{0});
  JRV_STATUS rc = JRV_OK;
  if (!target) {
    rc = m_destination->GetLastError();
    errprintf("jrvsdk/stub1/copy", __LINE__, rc, "");
  } else if ((rc = Prepare(&extras)) != JRV_OK) {
    errprintf("jrvsdk/stub1/copy", __LINE__, rc, "");
  } else {
    rc = Flag(COPY_FILES) ? FileCopy(source, live, target, extras)
         : dedup          ? StoreCopy(source, target, extras)
                          : LibraryCopy(source, target, extras);
    if (rc == JRV_OK) {
      m_destination->ReinitInfo(true);
      if (m_source->IsFsChkNeeded() && !m_options.coreOption) m_destination->SetFsChkNeeded(1);
    }
  }
  if (target) m_destination->ReleaseVolumeRWBlock();
  if (live) {
    LIVEFS::FreeLiveFs(live);
    // What a running system changes under a copy may stop it; the copy
    // from the volume itself after a restart does not meet that. A user's
    // break stays one.
    if (rc != JRV_OK && rc != JRV_E_BROKEN_BY_USER) {
      errprintf("jrvsdk/stub1/copy", __LINE__, rc, "The copy from the mounted file system failed.");
      rc = JRV_E_RESTART_NEEDED;
    }
  } else {
    m_source->ReleaseVolumeRWBlock();
  }
  return rc;
}

JRV_STATUS Core::ByHotService() {
  _PARTITION_INFO info{};
  m_source->GetInfo(&info);
  m_destination->CorrectInfo(&info);
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  JRV_STATUS rc =
      m_source->PartHotCopy(m_destination, m_computer->IsIncrementCopy(), Flag(COPY_ONE_TO_ONE),
                            m_request->tempLetter, m_options.startPercent, m_options.endPercent);
  if (rc == JRV_OK) rc = m_destination->ClearNtfsJournal();
  if (rc == JRV_OK) rc = m_destination->ReinitInfo(true);
  return rc;
}

JRV_STATUS Core::BySectors(CPartition::hotProcessingModes mode) {
  _PARTITION_INFO info{};
  m_source->GetInfo(&info);
  m_destination->CorrectInfo(&info);
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  std::unique_ptr<CCopyVolume> copy(new (std::nothrow) CCopyVolume(
      m_source, m_destination, static_cast<int>(mode) == kHotModeSnapshot, false,
      m_source->GetSectorSize()));
  if (!copy) return JRV_E_NO_MEMORY;
  JRV_STATUS rc = copy->Create();
  if (rc == JRV_OK) rc = copy->Execute();
  copy.reset();
  if (rc == JRV_OK) rc = m_destination->ReinitInfo(true);
  return rc;
}

JRV_STATUS Core::RunAlgorithm(CopyAlg alg, CPartition::hotProcessingModes mode) {
  switch (alg) {
    case COPYALG::COPY_ALG_LIBRARY:
      return ByLibrary(mode);
    case COPYALG::COPY_ALG_HOT:
      return m_destination ? ByHotService() : JRV_E_NOT_SUPPORTED;
    case COPYALG::COPY_ALG_SECTORS:
      return m_destination ? BySectors(mode) : JRV_E_NOT_SUPPORTED;
    default:
      return JRV_E_NOT_SUPPORTED;
  }
}

JRV_STATUS Core::Run(CPartition::hotProcessingModes* mode) {
  if (!CDiskBase::Valid(m_source->GetDisk()) ||
      (m_destination && !CDiskBase::Valid(m_destination->GetDisk())))
    return JRV_E_DISK_NOT_VALID;
  if (!m_computer->GetStubMan()) return JRV_E_NO_STUB_MANAGER;
  FillProgressRecord();
  TakeOverModel();
  const bool resize = Flag(COPY_RESIZE), files = Flag(COPY_FILES);
  JRV_STATUS rc = RunAlgorithm(
      COPYALG::SelectCopyAlg(*mode, CopyAlgQuery{.resize = resize, .fileCopy = files}), *mode);
  const t_Layout* layout = EngineSettings::GetLayout();
  const bool mayFallBack = layout && layout->flag(LF_VSS_HOTBACKUP_SWITCH);
  if (rc != JRV_OK && mayFallBack &&
      ((static_cast<int>(*mode) == kHotModeSnapshot && IsVSSError(rc)) ||
       (static_cast<int>(*mode) == kHotModeWarmlix && IsHBError(rc)))) {
    const auto other = static_cast<CPartition::hotProcessingModes>(
        static_cast<int>(*mode) == kHotModeWarmlix ? kHotModeSnapshot : kHotModeWarmlix);
    const CopyAlg alg =
        COPYALG::SelectCopyAlg(other, CopyAlgQuery{.resize = resize, .fileCopy = files});
    if (alg == COPYALG::COPY_ALG_NONE) {
      if (rc != JRV_E_NO_DISK_SPACE) rc = JRV_E_RESTART_NEEDED;
    } else {
      *mode = other;
      rc = RunAlgorithm(alg, other);
    }
  }
  return rc;
}

}  // namespace

JRV_STATUS CopyPartitionCore(CComputer* computer, CPartition* source, CPartition* destination,
                             _COPY_INFO* request, CPartition::hotProcessingModes* mode,
                             const CopyCoreOptions& options) {
  if (!computer || !source || !request || !mode) return JRV_E_BAD_PARAMETER;
  return Core(computer, source, destination, request, options).Run(mode);
}
