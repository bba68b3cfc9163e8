// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/volumereader.h"

#include <cstring>
#include <new>
#include <string>

#include "compat/omvl/omvl_filetree.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_backup.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/baseobj.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/arc/timestat.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "polder/imghdr.h"

namespace {

// Reads a partition for backup: the constructor borrows the volume and wraps it in a protected
// view, and every later step works on that view. InitFileTree builds the file tree over it,
// GetBitmap then takes the used-cluster bitmap from the tree, Read copies sector runs out of the
// view, and SaveIndexFile writes the archive's identity and the tree into the index file.
// GetBitmap needs a built tree, while Read needs only the view. Library codes pass through
// MapOMVLError, so callers see JRV_STATUS values.
constexpr char kReaderSource[] = "jrvsdk/stub1/arc/arcpart";
constexpr uint32_t kMsgSavingIndex = 705;  // "Saving index file to %s"
constexpr char kUtf16Masks = 2;

// Build flags of the file tree: with an index, without one, simulated.
constexpr uint32_t kTreeWithIndex = 0x6FF, kTreeWithoutIndex = 0x14E0, kTreeSimulated = 0x400;

// The archive file's path that follows the fixed part of the block.
std::string ArchivePath(const CArchive& archive) {
  // The block's length counts the fixed structure plus the path behind it. With 10 bytes beyond
  // the structure, at most 10 characters are taken, and strnlen stops there even when no
  // terminator is stored. A missing or too short block gives an empty string.
  const _BACKUP_INFO* info = archive.GetBackupInfo();
  const uint32_t length = info ? uint32_t{info->length} : 0;
  if (length <= sizeof(_BACKUP_INFO)) return {};
  const char* path = reinterpret_cast<const char*>(info) + sizeof(_BACKUP_INFO);
  return std::string(path, strnlen(path, length - sizeof(_BACKUP_INFO)));
}

bool IndexAsked(const _BACKUP_INFO& info) {
  return (info.options & BACKUP_OPT_INDEX_FILE) != 0 && info.indexFile.path[0] != '\0';
}

}  // namespace

CVolumeReader::CVolumeReader(CPartition* partition, int /*hot*/, char treeMode, const void* masks,
                             const char* writers, void* reserved)
    : m_partition(partition), m_treeMode(treeMode), m_masks(masks) {
  // The members keep their null defaults here, so the destructor has nothing to release and never
  // touches the null partition.
  if (!partition) {
    m_lastError = JRV_E_BAD_PARAMETER;
    return;
  }
  partition->SetVssRWBlockParameters(nullptr, writers, reserved);
  m_volume = partition->GetVolumeRWBlock(VOLACC_READ_ONLY);
  if (!m_volume) {
    m_lastError = partition->GetLastError();
    // A missing volume must not look like success, so an OK status from the partition is replaced
    // by an internal error.
    if (m_lastError == JRV_OK) m_lastError = JRV_E_INTERNAL;
    JrvError(m_lastError, kReaderSource, __LINE__);
    return;
  }
  // A reported sector size of 0 becomes 512, because later code divides by this value.
  m_sectorSize = m_volume->GetSectorSize() ? m_volume->GetSectorSize() : 512;
  // Excluded files are removed in the view; the computer lends the room
  // their changes take (without it the view keeps them in memory). A
  // simulated step writes to no disk, and leaves nothing out either.
  if (masks && CBaseObj::IsWriteEnable()) {
    if (CComputer* computer = partition->GetComputer())
      computer->GetTmpRWBlock(partition, nullptr, &m_scratch, 0, nullptr);
  }
  m_protected = OMVL::ITE_CreateProtectedRWBlock(OMVL_GetMemoryManager(), m_volume, m_scratch);
  if (!m_protected) m_lastError = JRV_E_NO_MEMORY;
}

CVolumeReader::~CVolumeReader() {
  // The order runs from user to used: the tree was opened on the protected view, and the view was
  // created over the volume and the scratch block, so each goes before what it rests on. The
  // volume is borrowed and goes back to the partition last.
  FreeBitmap();
  DestroyFileTree();
  if (m_protected) OMVL::ITE_FreeProtectedRWBlock(OMVL_GetMemoryManager(), m_protected);
  // The computer lends the scratch space as a file block.
  delete static_cast<CFileRWBlock*>(m_scratch);
  if (m_volume) m_partition->ReleaseVolumeRWBlock();
}

void CVolumeReader::FreeBitmap() {
  delete[] m_bitmap;
  m_bitmap = nullptr;
}

// The tree holds the handler through SetMsg, so it is released before the handler is deleted. Both
// pointers are cleared, which lets this run again before a rebuild and in the destructor.
void CVolumeReader::DestroyFileTree() {
  if (m_tree) m_tree->Release();
  m_tree = nullptr;
  delete m_handler;
  m_handler = nullptr;
}

JRV_STATUS CVolumeReader::InitFileTree(CArchive* archive, float low, float high) {
  // A null archive keeps the one remembered from an earlier call.
  if (archive) m_archive = archive;
  const _BACKUP_INFO* info = m_archive ? m_archive->GetBackupInfo() : nullptr;
  // These refusals come before the old tree is dropped, so a tree built earlier survives them.
  if (m_archive && !info) return JRV_E_INVALID_ARCHIVE;
  if (!m_protected) return JRV_E_BAD_PARAMETER;
  DestroyFileTree();
  const bool wantIndex = info && info->indexFile.path[0] != '\0';
  const JRV_STATUS rc = BuildTree(CBaseObj::IsWriteEnable() != 0, wantIndex, low, high);
  // A tree that did not build is of no use to anyone after.
  if (rc != JRV_OK) DestroyFileTree();
  return rc;
}

// Returns at the first failure and leaves the handler or tree made so far in the members;
// InitFileTree then destroys them.
JRV_STATUS CVolumeReader::BuildTree(bool writing, bool wantIndex, float low, float high) {
  if (writing) {
    m_handler = new (std::nothrow) OMVLBasicMessagesHandler(0, false, low, high);
    if (!m_handler) return JRV_E_NO_MEMORY;
    // Drives are numbered from 0x80 in the BIOS manner, so disk 1 becomes 0x81.
    RWStat.readDrive = static_cast<uint8_t>(0x80 + m_partition->GetDiskNumber());
    if (JRV_STATUS rc = m_handler->Init(&RWStat, true, nullptr, nullptr)) return rc;
  }
  m_tree = OMVL::ITE_GetFileTree(OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                 OMVL_GetTimeService());
  if (!m_tree) return JRV_E_NO_MEMORY;
  m_tree->SetMsg(m_handler);
  if (uint32_t rc = m_tree->Open(m_protected, 0, OMVL::FILETREE_OPEN_PROTECTED, 0))
    return MapOMVLError(rc);
  // A simulated run ignores the index wish and passes neither tree mode nor masks, in line with
  // the constructor, which sets up no scratch space for it.
  const uint32_t flags = !writing ? kTreeSimulated : wantIndex ? kTreeWithIndex : kTreeWithoutIndex;
  return MapOMVLError(
      m_tree->Build(flags, writing ? m_treeMode : char{0}, writing ? m_masks : nullptr, 0, 0));
}

// The tree's record, held against the volume: every cluster it declares
// must lie inside the view, or the bitmap would send reads past the
// volume's end (or leave clusters out of the backup).
JRV_STATUS CVolumeReader::CheckedRecord(uint64_t* dataStart, uint64_t* clusters) {
  OMVL::FileTreeVolume v{};
  if (uint32_t rc = m_tree->GetVolume(&v)) return MapOMVLError(rc);
  const uint32_t clusterSize = v.clusterSize;
  const uint64_t sectors = GetSize() / m_sectorSize;
  // The cluster size must be a nonzero multiple of the sector size, or the divisions below would
  // fail or round. The test of dataStart keeps the later subtraction from wrapping below zero.
  if (v.sectorSize != m_sectorSize || clusterSize == 0 || clusterSize % m_sectorSize != 0 ||
      v.dataStart > sectors)
    return JRV_E_FS_ALLOCATION;
  const uint64_t perCluster = clusterSize / m_sectorSize;
  // Dividing the room avoids a product that could overflow. With 1000 sectors, dataStart 8 and 8
  // sectors per cluster, (1000 - 8) / 8 allows at most 124 clusters.
  if (uint64_t{v.clusters} > (sectors - v.dataStart) / perCluster) return JRV_E_FS_ALLOCATION;
  *dataStart = v.dataStart;
  *clusters = v.clusters;
  return JRV_OK;
}

JRV_STATUS CVolumeReader::GetBitmap(uint64_t* dataStart, uint8_t** bitmap, uint64_t* clusters) {
  if (!m_tree) return JRV_E_BAD_PARAMETER;
  uint64_t start = 0, count = 0;
  if (JRV_STATUS rc = CheckedRecord(&start, &count)) return rc;
  // The previous bitmap is freed only after the record has passed, so a pointer handed out earlier
  // stays valid when the check above fails.
  FreeBitmap();
  // Rounds up to whole bytes: 124 clusters need (124 + 7) / 8 = 16 bytes. The buffer starts zeroed
  // and has at least one byte, even for 0 clusters.
  const uint64_t bytes = (count + 7) / 8;
  m_bitmap = new (std::nothrow) uint8_t[bytes ? bytes : 1]();
  if (!m_bitmap) return JRV_E_NO_MEMORY;
  if (uint32_t rc = m_tree->GetBitmap(0, bytes, m_bitmap)) {
    FreeBitmap();
    return MapOMVLError(rc);
  }
  // The out values are set only on success; on an error the caller's variables stay unchanged.
  if (dataStart) *dataStart = start;
  if (bitmap) *bitmap = m_bitmap;
  if (clusters) *clusters = count;
  return JRV_OK;
}

uint64_t CVolumeReader::GetSize() {
  if (!m_protected) return 0;
  return m_protected->GetNumberOfBlocks() * m_protected->GetBlockSize();
}

JRV_STATUS CVolumeReader::Read(uint64_t start, uint32_t count, void* buffer,
                               _PROGRESS_RW_STATISTIC* statistic) {
  if (!m_protected || !buffer) return JRV_E_BAD_PARAMETER;
  CTimeStat timer;
  // The block size is set before the count is read, so that start, count and the limit are all in
  // sectors.
  m_protected->SetBlockSize(m_sectorSize);
  const uint64_t sectors = m_protected->GetNumberOfBlocks();
  // A run past the volume's end is never cut short: it is refused whole.
  if (start > sectors || count > sectors - start) return JRV_E_BAD_PARAMETER;
  if (uint32_t rc = m_protected->ReadBlocks(start, buffer, count)) return MapOMVLError(rc);
  if (statistic) {
    statistic->readTime =
        CTimeStat::AddSeconds(statistic->readTime, static_cast<int64_t>(timer.get()));
    statistic->bytesRead = statistic->bytesRead + uint64_t{count} * m_sectorSize;
    // The rate is an average over all bytes and time gathered in the statistic, not the speed of
    // this one read.
    statistic->readRate = statistic->bytesRead / statistic->readTime;
  }
  return JRV_OK;
}

JRV_STATUS CVolumeReader::SaveIndexFile(CArchive* archive) {
  // The archive remembered by InitFileTree wins; the argument serves only when there is none or it
  // is null by its own account.
  CArchive* target = m_archive && !m_archive->IsNULL() ? m_archive : archive;
  if (!target) return JRV_OK;
  const _BACKUP_INFO* info = target->GetBackupInfo();
  // Preset for an archive without backup parameters, so that this case reaches the log below like
  // a failed write.
  JRV_STATUS rc = JRV_E_INVALID_ARCHIVE;
  if (info) {
    if (!IndexAsked(*info)) return JRV_OK;
    rc = WriteIndex(target, *info);
  }
  if (rc != JRV_OK)
    logprintf("\nSaving index file for archive \"%s\" failed with 0x%x\n",
              CArchive::arcFilterCredentials(ArchivePath(*target).c_str()).c_str(), rc);
  return rc;
}

JRV_STATUS CVolumeReader::WriteIndex(CArchive* archive, const _BACKUP_INFO& info) {
  // An index needs a file that can be written at random places.
  if (archive->IsBurnToCD() || archive->UseNoDirectAccessFile()) return JRV_E_NOT_IMPLEMENTED;
  const polder::IMGHDR* header = archive->GetHeader();
  if (!header) return JRV_E_INTERNAL;
  // IF_GetFile takes a pointer it may write through, so it gets a copy and the archive's own
  // parameters stay untouched.
  _STUB_FILE_INFO file = info.indexFile;
  CFileRWBlock* block = nullptr;
  OMVL::CIndexFile* index = nullptr;
  JRV_STATUS rc = IF_Stub::IF_GetFile(m_partition ? m_partition->GetStubMan() : nullptr,
                                      m_partition, &file, IF_Stub::IF_UPDATE, &block, &index);
  if (rc == JRV_OK) {
    CStub1Teletype(0, kMsgSavingIndex, file.path);
    StubBackupInfoIndex::CBackupIndexBlock records(index);
    const polder::ARCHIV_GUID guid{header->guid_low, header->guid_high};
    polder::ARCHIV_GUID parent{};
    uint32_t parentLow = 0, parentHigh = 0;
    archive->GetParentGuid(&parentLow, &parentHigh);
    parent.low = parentLow;
    parent.high = parentHigh;
    const std::string path = ArchivePath(*archive);
    // Each step runs only while the ones before succeeded, and the first error is what the caller
    // gets.
    if (rc == JRV_OK) rc = records.WriteBackupUUID();
    if (rc == JRV_OK) rc = records.CreateMergeBlock(info.partCount);
    if (rc == JRV_OK)
      rc = records.AddMergedArchiveEx(path.c_str(), guid, parent, m_partition->GetPartNumber());
    if (rc == JRV_OK) rc = records.WriteMergeBlock();
    if (rc == JRV_OK) rc = IF_Stub::IF_WritePart(index, m_partition, nullptr, guid.low, guid.high);
    if (rc == JRV_OK) rc = records.Init();
    if (rc == JRV_OK) {
      records.SetArchiveGuid(guid.low, guid.high);
      records.SetArchivePartGuid(guid.low, guid.high);
      records.SetArchiveIndex(file.path);
      records.SetArchivePath(path.c_str());
      records.SetArchiveType(StubBackupInfoIndex::ARCTYPE_PARTITION);
      records.AddStrings(&info);
      rc = records.Save();
    }
    // The file tree is saved last, after the identity records. Without a tree the index holds the
    // records alone.
    if (rc == JRV_OK && m_tree) rc = MapOMVLError(m_tree->Save(index, 0));
  }
  // Reached on success and failure alike. The records object has already ended with its scope, so
  // it never outlives the index it was built on.
  if (index) index->Release();
  delete block;
  return rc;
}

uint32_t IsBitmapFilled(const uint8_t* bitmap, uint32_t bits) {
  if (!bitmap) return 0;
  // Whole bytes are tested first, then the low bits of the next one. For 11 bits that is byte 0
  // and, with mask (1 << 3) - 1 = 7, bits 0 to 2 of byte 1. When no bits are left over, the byte
  // after the last is not read.
  const uint32_t whole = bits / 8;
  for (uint32_t i = 0; i < whole; ++i)
    if (bitmap[i]) return 1;
  const uint32_t rest = bits % 8;
  return rest && (bitmap[whole] & ((1u << rest) - 1)) ? 1 : 0;
}
