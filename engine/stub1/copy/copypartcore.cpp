// SPDX-License-Identifier: GPL-2.0-or-later
// CopyPartitionCore: one partition copy onto a prepared destination.
//
// The copy writes only through the destination's volume RW block, which
// ends at the destination's last sector, and reads the source only: a
// failure leaves the destination as far as it was written, and undoing a
// partition created for the copy is the caller's.
#include "engine/stub1/copy/copypartcore.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/copy/copyvolume.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partinfo.h"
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
    delete[] excludes;
  }
  char16_t* excludes = nullptr;  // the library's mask list, or none
  CFileRWBlock* indexBlock = nullptr;
  OMVL::CIndexFile* index = nullptr;
};

// One list of the request's tail, ended inside what this copy reads even
// when its bytes lack their own end: a list is read up to its empty string.
std::vector<char> RequestList(const char* at, uint32_t length) {
  std::vector<char> list(at, at + length);
  list.push_back('\0');
  list.push_back('\0');
  return list;
}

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
  JRV_STATUS ExclusionMasks(LibraryExtras* extras);
  JRV_STATUS TargetIndex(LibraryExtras* extras);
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
  const std::vector<char> excludes = RequestList(tail, excludeBytes);
  const std::vector<char> writers = RequestList(tail + excludeBytes, writerBytes);
  void* out = nullptr;
  const JRV_STATUS rc =
      m_source->GetMasksListForOmvl(excludeBytes ? excludes.data() : nullptr, nullptr,
                                    writerBytes ? writers.data() : nullptr, 1, &out, 2, nullptr, 0);
  extras->excludes = static_cast<char16_t*>(out);
  return rc;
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

JRV_STATUS Core::LibraryCopy(OMVL::CRWBlock* source, OMVL::CRWBlock* target,
                             const LibraryExtras& extras) {
  std::unique_ptr<OMVLBasicMessagesHandler> progress(new (std::nothrow) OMVLBasicMessagesHandler(
      0, false, m_options.startPercent, m_options.endPercent));
  if (!progress) return JRV_E_NO_MEMORY;
  progress->Init(&RWStat, false, nullptr, nullptr);
  BreakGuard guard;
  // Reading one device while writing another overlaps; on one device the
  // two would only fight.
  CDisk* sourceDisk = m_source->GetDisk();
  OMVL::IUThread* thread =
      sourceDisk->IsAsyncReasonable(m_destination->GetDisk()) ? OMVL_GetThreadService() : nullptr;
  return MapOMVLError(OMVL::ITE_CopyFs(source, OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                       OMVL_GetTimeService(), target, extras.index, CopyFsOptions(),
                                       progress.get(), thread, 2, extras.excludes, nullptr));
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
  // Copies file by file, into a folder, from a source index or through the
  // dedup store are not available on this platform: the library copies
  // whole volumes, leaving out files and listing what it copied. The
  // request says so already while the step is queued, which is when the
  // user should hear it, not once a disk copy has emptied its target.
  if (Flag(COPY_FILES) || !m_destination || Flag(COPY_DEDUP) ||
      (!Flag(COPY_ONE_TO_ONE) && Flag(COPY_SOURCE_INDEX)))
    return JRV_E_NOT_IMPLEMENTED;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  // Nor through mounted file systems, which only a refused lock asks for.
  if (m_options.liveSource || m_options.liveDestination) return JRV_E_NOT_IMPLEMENTED;

  OMVL::CRWBlock* source = m_source->GetVolumeRWBlock(SourceAccess(mode));
  if (!source && static_cast<int>(mode) == kHotModeSnapshot && Flag(COPY_NO_BOOT_FIX))
    source = m_source->GetVolumeRWBlock(uint32_t{VOLACC_READ_ONLY});
  if (!source) {
    const JRV_STATUS rc = m_source->GetLastError();
    errprintf("jrvsdk/stub1/copy", __LINE__, rc, "");
    return rc;
  }
  LibraryExtras extras;
  JRV_STATUS rc = ExclusionMasks(&extras);
  OMVL::CRWBlock* target = m_destination->GetVolumeRWBlock(uint32_t{0});
  if (rc != JRV_OK) {
    errprintf("jrvsdk/stub1/copy", __LINE__, rc, "");
  } else if (!target) {
    rc = m_destination->GetLastError();
    errprintf("jrvsdk/stub1/copy", __LINE__, rc, "");
  } else if ((rc = TargetIndex(&extras)) != JRV_OK) {
    errprintf("jrvsdk/stub1/copy", __LINE__, rc, "");
  } else {
    rc = LibraryCopy(source, target, extras);
    if (rc == JRV_OK) {
      m_destination->ReinitInfo(true);
      if (m_source->IsFsChkNeeded() && !m_options.coreOption) m_destination->SetFsChkNeeded(1);
    }
  }
  if (target) m_destination->ReleaseVolumeRWBlock();
  m_source->ReleaseVolumeRWBlock();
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
