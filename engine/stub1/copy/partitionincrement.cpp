// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionIncrement: a destination volume brought up to date with a
// source partition, and the increment's records in the index files.
//
// What a cut or a failure leaves: the library writes the destination as
// its copy promises (the file sync: every file its old or its new self,
// and a run again finishes the work). The records that name the increment
// in the destination index (merge list, partition record, backup
// information block, signature) are appended only once the copy has
// succeeded; before that the index holds nothing that says the increment
// was made. The source is read through a read-only volume loan, or, when
// the system holds it and the copy goes file by file, through its mounted
// file system.
#include "engine/stub1/copy/partitionincrement.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_increment.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/base/omvllogfile.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/fdiskitem.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/arc/vhdarchiveheader.h"
#include "engine/stub1/copy/dedupcopy.h"
#include "engine/stub1/copy/requestfields.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "mirel/mirel.h"
#include "polder/archguid.h"

namespace {

constexpr char kIncrementTraceFile[] = "comp";
// The progress record names the operation by its action code.
constexpr uint32_t kRwStatTagIncrement = 370;
// The sector-difference methods the library tells apart; the file sync
// knows one besides its default.
constexpr uint32_t kLastSectorMethod = 3;
constexpr uint32_t kFileSyncCompareData = OMVL::FILESYNC_COMPARE_DATA;
// A container's index lies beside its image: the same name, this ending.
constexpr char kImageEnding[] = "vhd";

// Everything the increment holds for its duration, given back in every
// case: index files first, then the volume loans.
struct Held {
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (destinationIndex) destinationIndex->Release();
    delete destinationIndexBlock;
    if (sourceIndex) sourceIndex->Release();
    delete sourceIndexBlock;
    if (live) LIVEFS::FreeLiveFs(live);
    if (sourceBlock) source->ReleaseVolumeRWBlock();
    if (destinationBlock) destination->ReleaseVolumeRWBlock();
    delete[] excludes;
    delete[] compare;
  }
  CPartition* source = nullptr;
  CPartition* destination = nullptr;
  OMVL::CRWBlock* sourceBlock = nullptr;
  OMVL::CFileSystem* live = nullptr;
  OMVL::CRWBlock* destinationBlock = nullptr;
  CFileRWBlock* sourceIndexBlock = nullptr;
  OMVL::CIndexFile* sourceIndex = nullptr;
  CFileRWBlock* destinationIndexBlock = nullptr;
  OMVL::CIndexFile* destinationIndex = nullptr;
  char16_t* excludes = nullptr;
  char16_t* compare = nullptr;
};

uint32_t IncrementItemKind(FDISK::IFDiskItem* item) {
  FDISK::FDISK_ITEM info{};
  return item->GetInfo(&info) == 0 ? uint32_t{info.Type} : uint32_t{FDISK::FDISK_ITEM_NONE};
}

// The number under which the archive reader of a container finds the
// partition: it numbers the items of the container's partition tree,
// where the gap before an aligned first partition is an item of its own,
// which the model's list leaves out. The model's number stands where the
// partition is not found in the tree.
uint32_t OndiskPartNumber(CPartition* destination) {
  const uint32_t model = destination->GetPartNumber();
  FDISK::IFDiskItem* wanted = destination->GetFDiskItem();
  CDisk* disk = destination->GetDisk();
  FDISK::IFDiskItem* diskItem = disk ? disk->GetFDiskItem() : nullptr;
  if (!wanted || !diskItem) return model;
  std::vector<vhdarc::LevelItem> level;
  size_t top = 0;
  int32_t child = -1;
  bool found = false;
  for (FDISK::IFDiskItem* item = diskItem->GetChild(); item; item = item->GetNext()) {
    vhdarc::LevelItem described;
    described.kind = IncrementItemKind(item);
    if (item == wanted) found = true, top = level.size();
    if (described.kind == FDISK::FDISK_ITEM_MBR_EXTENDED) {
      for (FDISK::IFDiskItem* inner = item->GetChild(); inner; inner = inner->GetNext()) {
        if (inner == wanted) {
          found = true;
          top = level.size();
          child = static_cast<int32_t>(described.children.size());
        }
        described.children.push_back(IncrementItemKind(inner));
      }
    }
    level.push_back(std::move(described));
  }
  const int32_t number = found ? vhdarc::NumberOfItem(level, top, child) : -1;
  return number >= 0 ? static_cast<uint32_t>(number) : model;
}

class Increment {
 public:
  Increment(CComputer* computer, _MAKE_INCREMENT_INFO* request, uint32_t length, CLogFile* log)
      : m_computer(computer),
        m_request(request),
        m_length(length),
        m_options(request->options),
        m_log(log) {}

  JRV_STATUS Run(CPartition* source, CPartition* destination, float startPercent, float endPercent);

 private:
  bool Option(uint32_t bit) const { return (m_options & bit) != 0; }
  uint32_t Method() const { return (m_options >> INC_METHOD_SHIFT) & INC_METHOD_MASK; }
  const uint8_t* Block() const { return reinterpret_cast<const uint8_t*>(m_request); }
  const char* Tail(uint64_t at) const { return reinterpret_cast<const char*>(Block() + at); }
  JRV_STATUS MaskLists();
  void FillProgressRecord();
  JRV_STATUS OpenSource();
  JRV_STATUS OpenDestination();
  JRV_STATUS SourceIndex();
  JRV_STATUS FindPartRecord();
  JRV_STATUS DestinationIndex();
  JRV_STATUS ArchivePath(std::string* path);
  JRV_STATUS RegisterIncrement();
  JRV_STATUS Copy();
  JRV_STATUS FileSync(OMVL::IUThread* thread);
  JRV_STATUS Dedup(OMVL::IUThread* thread);

  CComputer* m_computer;
  _MAKE_INCREMENT_INFO* m_request;
  uint32_t m_length;
  uint16_t m_options;
  CLogFile* m_log;
  Held m_held;
  bool m_fileMode = false;
  std::unique_ptr<OMVLBasicMessagesHandler> m_progress;
  uint32_t m_partGuidLow = 0, m_partGuidHigh = 0;
  std::unique_ptr<IF_Stub::_IB_Reg> m_registration;  // of the source index's record
  std::string m_archive;                             // the path the index records name
};

// The exclusion list (its two texts) where the source allows leaving
// files out; in file mode the list of files compared byte for byte.
// Patterns the library matches against the volume's names, never paths
// the engine opens.
JRV_STATUS Increment::MaskLists() {
  const uint64_t first = m_request->excludeListLength, second = m_request->writerListLength;
  const uint64_t tail = sizeof(_MAKE_INCREMENT_INFO);
  if (tail + first + second > m_length) return JRV_E_BAD_PARAMETER;
  CPartition* source = m_held.source;
  if (source->IsActionEnable(CPartition::ACTION_FS_AWARE_COPY)) {
    const std::vector<char> a = copyrequest::RequestList(Tail(tail), static_cast<uint32_t>(first));
    const std::vector<char> b =
        copyrequest::RequestList(Tail(tail + first), static_cast<uint32_t>(second));
    void* out = nullptr;
    const JRV_STATUS rc = source->GetMasksListForOmvl(
        first ? a.data() : nullptr, nullptr, second ? b.data() : nullptr, 1, &out, 2, nullptr, 0);
    m_held.excludes = static_cast<char16_t*>(out);
    if (rc != JRV_OK) return rc;
  }
  if (m_fileMode && m_request->compareMaskLength != 0) {
    // After both lists, and after the target record of a container.
    const uint64_t at =
        tail + first + second + (Option(INC_TO_IMAGE) ? sizeof(_VIRTUAL_DRIVE_LOCATOR) : 0);
    const uint64_t bytes = m_request->compareMaskLength;
    if (at + bytes > m_length) return JRV_E_BAD_PARAMETER;
    const std::vector<char> masks =
        copyrequest::RequestList(Tail(at), static_cast<uint32_t>(bytes));
    void* out = nullptr;
    const JRV_STATUS rc =
        source->GetMasksListForOmvl(masks.data(), nullptr, nullptr, 0, &out, 2, nullptr, 0);
    m_held.compare = static_cast<char16_t*>(out);
    if (rc != JRV_OK) return rc;
  }
  // No scratch file is taken for the lists: the library's copies need
  // none, and one would be written onto a third volume of the computer.
  return JRV_OK;
}

void Increment::FillProgressRecord() {
  std::memset(&RWStat, 0, sizeof RWStat);
  RWStat.readDrive = static_cast<uint8_t>(0x80 + m_held.source->GetDisk()->GetDiskNumber());
  RWStat.writeDrive = static_cast<uint8_t>(0x80 + m_held.destination->GetDisk()->GetDiskNumber());
  RWStat.startTime = static_cast<uint32_t>(time(nullptr));
  RWStat.tag = kRwStatTagIncrement;
}

// The source's volume, read only; a volume the system holds is read
// through its mounted file system where the copy goes file by file.
JRV_STATUS Increment::OpenSource() {
  CPartition* source = m_held.source;
  RWBlockLoan loan;
  loan.readOnly = true;
  loan.lock = true;
  m_held.sourceBlock = source->GetVolumeRWBlock(loan);
  JRV_STATUS rc = JRV_OK;
  if (!m_held.sourceBlock) {
    rc = source->GetLastError();
    if (rc == JRV_OK) rc = JRV_E_RESTART_NEEDED;
    if (rc == JRV_E_RESTART_NEEDED && m_fileMode &&
        CPartition::IsLiveFsAvailable(source, nullptr)) {
      COmvlLogFile log("LiveFsError");
      const JRV_STATUS opened = CPartition::CreateLiveFs(
          source, &m_held.live, 1, &log, nullptr, nullptr, m_computer->GetStubMan(), nullptr);
      if (opened != JRV_OK && m_held.live) {
        LIVEFS::FreeLiveFs(m_held.live);
        m_held.live = nullptr;
      }
      rc = m_held.live ? JRV_OK : JRV_E_RESTART_NEEDED;
    }
  }
  LogPrint(m_log, "\n---Get volume RWBlock for source partition : err = 0x%08x", rc);
  return rc;
}

JRV_STATUS Increment::OpenDestination() {
  CPartition* destination = m_held.destination;
  RWBlockLoan loan;
  loan.lock = true;
  m_held.destinationBlock = destination->GetVolumeRWBlock(loan);
  JRV_STATUS rc = JRV_OK;
  if (!m_held.destinationBlock) {
    rc = destination->GetLastError();
    if (rc == JRV_OK) rc = JRV_E_RESTART_NEEDED;
    JrvError(rc, kIncrementTraceFile, __LINE__);
  }
  LogPrint(m_log, "\n---Get volume RWBlock for destination partition : err = 0x%08x", rc);
  return rc;
}

// The index of the last backup: its partition record ties this increment
// to the same partition, and its signature must be the one asked for.
JRV_STATUS Increment::SourceIndex() {
  _STUB_FILE_INFO file = m_request->baseIndex;
  JRV_STATUS rc =
      IF_Stub::IF_GetFile(m_computer->GetStubMan(), m_held.source, &file, IF_Stub::IF_READ,
                          &m_held.sourceIndexBlock, &m_held.sourceIndex);
  LogPrint(m_log, "\n---Get Index file for source : err = 0x%08x", rc);
  if (rc != JRV_OK) return rc;
  if (!Option(INC_DEDUP) && (rc = FindPartRecord()) != JRV_OK) return rc;
  const uint64_t signature = m_request->baseIndexSignature;
  return signature ? IF_Stub::IF_SaveLoadIndexSign(false, m_held.sourceIndex, signature) : JRV_OK;
}

// By the container's archive part GUID when it is known, else by the
// destination's start.
JRV_STATUS Increment::FindPartRecord() {
  std::unique_ptr<IF_Stub::IB_Part> found(new (std::nothrow) IF_Stub::IB_Part());
  m_registration.reset(new (std::nothrow) IF_Stub::_IB_Reg());
  JRV_STATUS rc = JRV_OK;
  if (!found || !m_registration) {
    rc = JRV_E_NO_MEMORY;
  } else {
    IF_Stub::PartRecordMatch match;
    match.guidLow = m_partGuidLow;
    match.guidHigh = m_partGuidHigh;
    match.start = m_held.destination->GetStart();
    rc = IF_Stub::IF_FindPart(m_held.sourceIndex, match, found.get());
    if (rc == JRV_OK) *m_registration = found->source;
  }
  LogPrint(m_log, "\n---Partition block found; GUID: %08x %08x : err = 0x%08x",
           found ? uint32_t{found->guidLow} : 0u, found ? uint32_t{found->guidHigh} : 0u, rc);
  if (rc != JRV_OK) {
    m_registration.reset();
    m_held.sourceIndex->Release();
    m_held.sourceIndex = nullptr;
    delete m_held.sourceIndexBlock;
    m_held.sourceIndexBlock = nullptr;
  }
  return rc;
}

JRV_STATUS Increment::DestinationIndex() {
  _STUB_FILE_INFO file = m_request->index;
  const JRV_STATUS rc =
      IF_Stub::IF_GetFile(m_computer->GetStubMan(), m_held.destination, &file, IF_Stub::IF_UPDATE,
                          &m_held.destinationIndexBlock, &m_held.destinationIndex);
  LogPrint(m_log, "\n---Get Index file for destination : err = 0x%08x", rc);
  // The archive the records will name is known before anything is
  // written: a request that names none fits is refused first.
  if (rc != JRV_OK || Option(INC_DEDUP)) return rc;
  return ArchivePath(&m_archive);
}

// The archive a container's increment goes into: the file its target
// record names, or the image beside the index. A plain destination
// partition has no archive file: the path stays empty.
JRV_STATUS Increment::ArchivePath(std::string* path) {
  path->clear();
  if (!Option(INC_TO_IMAGE)) return JRV_OK;
  // The record follows the lists, where the compare masks expect it.
  const uint64_t lowest = uint64_t{sizeof(_MAKE_INCREMENT_INFO)} + m_request->excludeListLength +
                          m_request->writerListLength;
  const uint64_t at = m_request->targetRecordOffset;
  if (at < lowest || at + sizeof(_VIRTUAL_DRIVE_LOCATOR) > m_length) return JRV_E_BAD_PARAMETER;
  _VIRTUAL_DRIVE_LOCATOR record;
  std::memcpy(&record, Block() + at, sizeof record);
  if (record.kind == VDL_FILE) {
    path->assign(record.file.path, strnlen(record.file.path, sizeof record.file.path));
    return JRV_OK;
  }
  const char* index = m_request->index.path;
  path->assign(index, strnlen(index, sizeof m_request->index.path));
  const size_t ending = sizeof kImageEnding - 1;
  if (path->size() < ending) return JRV_E_BAD_PARAMETER;
  path->replace(path->size() - ending, ending, kImageEnding);
  return JRV_OK;
}

// The increment's records in the destination index: the merge list, the
// partition record linked to the source's registration, the backup
// information block, then the signature asked for.
JRV_STATUS Increment::RegisterIncrement() {
  OMVL::CIndexFile* index = m_held.destinationIndex;
  if (!Option(INC_DEDUP)) {
    StubBackupInfoIndex::CBackupIndexBlock block(index);
    polder::ARCHIV_GUID guid{};
    naGetNewGUID(&guid);
    LogPrint(m_log, "\n---New (partition) archive GUID generated: %08x %08x\n", uint32_t{guid.low},
             uint32_t{guid.high});
    const std::string& archive = m_archive;
    polder::ARCHIV_GUID parent{};
    parent.low = m_request->parentGuidLow;
    parent.high = m_request->parentGuidHigh;
    JRV_STATUS rc = block.WriteBackupUUID();
    if (rc == JRV_OK) rc = block.CreateMergeBlock(1);
    // A container's partition is named as its archive reader counts.
    const uint32_t part = Option(INC_TO_IMAGE) ? OndiskPartNumber(m_held.destination)
                                               : m_held.destination->GetPartNumber();
    if (rc == JRV_OK) rc = block.AddMergedArchiveEx(archive.c_str(), guid, parent, part);
    LogPrint(m_log,
             "\n---Partition Archive added to Index File\n File: %s\n Arc GUID: %08x %08x\n Parent "
             "GUID: %08x %08x\n Part Number: %d\n: err = 0x%08lx\n",
             archive.c_str(), uint32_t{guid.low}, uint32_t{guid.high}, uint32_t{parent.low},
             uint32_t{parent.high}, static_cast<int>(part), static_cast<unsigned long>(rc));
    if (rc == JRV_OK) rc = block.WriteMergeBlock();
    if (rc != JRV_OK) return rc;
    rc = IF_Stub::IF_WritePart(index, m_held.destination, m_registration.get(), m_partGuidLow,
                               m_partGuidHigh);
    LogPrint(m_log,
             "\n---Write partition Info to IndexFile\n Image GUID: %08x %08x\n: err = 0x%08x\n",
             m_partGuidLow, m_partGuidHigh, rc);
    if (rc != JRV_OK) return rc;
    rc = block.Init();
    if (rc == JRV_OK) {
      block.SetArchiveGuid(guid.low, guid.high);
      block.SetArchivePartGuid(m_partGuidLow, m_partGuidHigh);
      block.SetArchiveIndex(m_request->index.path);
      block.SetArchivePath(archive.c_str());
      block.SetArchiveType(StubBackupInfoIndex::ARCTYPE_VHD_INCREMENT);
      rc = block.Save();
    }
    LogPrint(m_log, "\n---Backup Index Block saved: err = 0x%08x\n", rc);
    if (rc != JRV_OK) return rc;
  }
  const uint64_t signature = m_request->indexSignature;
  return signature ? IF_Stub::IF_SaveLoadIndexSign(true, index, signature) : JRV_OK;
}

JRV_STATUS Increment::FileSync(OMVL::IUThread* thread) {
  std::u16string from, to;
  bool wholeSource = true, targetRoot = true;
  if (!copyrequest::FolderArgument(m_request->sourceFolder, &from, &wholeSource) ||
      !copyrequest::FolderArgument(m_request->targetFolder, &to, &targetRoot))
    return JRV_E_INVALID_PATH;
  const uint32_t method = Method() == kFileSyncCompareData ? kFileSyncCompareData : 0;
  const void* source = wholeSource ? nullptr : from.c_str();
  const void* target = targetRoot ? nullptr : to.c_str();
  OMVL::CRWBlock* destination = m_held.destinationBlock;
  if (m_held.live)
    return MapOMVLError(OMVL::ITE_FileSyncFromFs(
        m_held.live, OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(),
        destination, m_held.sourceIndex, destination, m_held.destinationIndex, m_progress.get(),
        thread, 2, m_held.excludes, nullptr, source, target, m_held.compare, method));
  return MapOMVLError(OMVL::ITE_FileSync(
      m_held.sourceBlock, OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(),
      destination, m_held.sourceIndex, destination, m_held.destinationIndex, m_progress.get(),
      thread, 2, m_held.excludes, nullptr, source, target, m_held.compare, method));
}

// Into the dedup store: the destination takes the blocks the store lacks,
// the changed ones since the volume was added to it, and its index the
// list of all, by which the partition copy restores it.
JRV_STATUS Increment::Dedup(OMVL::IUThread* thread) {
  DedupCopyVolumes volumes;
  volumes.source = m_held.sourceBlock;
  volumes.sourceIndex = m_held.sourceIndex;
  volumes.targetIndex = m_held.destinationIndex;
  volumes.target = m_held.destinationBlock;
  volumes.masks = m_held.excludes;
  volumes.progress = m_progress.get();
  volumes.thread = thread;
  return DedupCopy(DedupCopyDirection::archive).Run(volumes);
}

JRV_STATUS Increment::Copy() {
  BreakGuard guard;
  OMVL::IUThread* thread =
      m_held.source->GetDisk()->IsAsyncReasonable(m_held.destination->GetDisk())
          ? OMVL_GetThreadService()
          : nullptr;
  if (m_fileMode) return FileSync(thread);
  if (Option(INC_DEDUP)) return Dedup(thread);
  if (Option(INC_FULL_COPY))
    return MapOMVLError(OMVL::ITE_CopyFs(m_held.sourceBlock, OMVL_GetMemoryManager(),
                                         OMVL_GetStringsService(), OMVL_GetTimeService(),
                                         m_held.destinationBlock, m_held.destinationIndex, 0x10,
                                         m_progress.get(), thread, 2, nullptr, nullptr));
  const uint32_t method = Method() <= kLastSectorMethod ? Method() : 0;
  return MapOMVLError(OMVL::ITE_SectorDiffFs(
      m_held.sourceBlock, OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(),
      m_held.destinationBlock, m_held.sourceIndex, m_held.destinationBlock, m_held.destinationIndex,
      m_progress.get(), thread, 2, m_held.excludes, nullptr, method));
}

JRV_STATUS Increment::Run(CPartition* source, CPartition* destination, float startPercent,
                          float endPercent) {
  m_held.source = source;
  m_held.destination = destination;
  CDisk* sourceDisk = source->GetDisk();
  CDisk* destinationDisk = destination->GetDisk();
  m_fileMode = Option(INC_FILES) || sourceDisk->GetSectorSize() != destinationDisk->GetSectorSize();

  JRV_STATUS rc = MaskLists();
  if (rc == JRV_OK) {
    FillProgressRecord();
    m_progress.reset(new (std::nothrow)
                         OMVLBasicMessagesHandler(0, false, startPercent, endPercent));
    if (!m_progress) rc = JRV_E_NO_MEMORY;
  }
  if (rc == JRV_OK) {
    m_progress->Init(&RWStat, false, nullptr, nullptr);
    rc = OpenSource();
  }
  if (rc == JRV_OK) rc = OpenDestination();
  if (rc == JRV_OK && Option(INC_TO_IMAGE)) {
    uint32_t low = 0, high = 0;
    destination->VHD_GetArcQbfGuid(&low, &high, nullptr);
    if (low && high) {
      m_partGuidLow = low;
      m_partGuidHigh = high;
    }
  }
  if (rc == JRV_OK && Option(INC_BASE_INDEX)) rc = SourceIndex();
  if (rc == JRV_OK && Option(INC_INDEX)) rc = DestinationIndex();
  if (rc == JRV_OK) {
    rc = Copy();
    LogPrint(m_log, "\n---Make Sector Diff by OMVL: err = 0x%08x\n", rc);
  }
  if (rc == JRV_OK && m_held.destinationIndex) rc = RegisterIncrement();
  if (rc == JRV_OK) destination->ReinitInfo(true);
  return rc;
}

}  // namespace

JRV_STATUS CPartitionIncrement::Run(_MAKE_INCREMENT_INFO* request, uint32_t length,
                                    CPartition* source, CPartition* destination, CLogFile* log,
                                    float startPercent, float endPercent) {
  if (!request || length < sizeof *request || !source || !destination) return JRV_E_BAD_PARAMETER;
  if (source == destination) return JRV_E_VOLUMES_INCOMPATIBLE;
  CDisk* sourceDisk = source->GetDisk();
  CDisk* destinationDisk = destination->GetDisk();
  if (!sourceDisk || !CBaseObj::Valid(sourceDisk) || !destinationDisk ||
      !CBaseObj::Valid(destinationDisk))
    return JRV_E_DISK_NOT_VALID;
  // A simulated step copies nothing.
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;

  JRV_STATUS rc = JRV_OK;
  {
    Increment increment(&m_computer, request, length, log);
    rc = increment.Run(source, destination, startPercent, endPercent);
  }
  std::memset(&RWStat, 0, sizeof RWStat);
  // A failure is shown and stands, also for a source that is copied
  // sector by sector: the destination was not brought up to date.
  if (rc != JRV_OK) {
    const char* text = getErrorDescription(rc);
    CStub1Teletype(0, "%s", text ? text : "");
  }
  LogPrint(log, "\n---IncrementPartition ended with error = 0x%08x\n", rc);
  return rc;
}
