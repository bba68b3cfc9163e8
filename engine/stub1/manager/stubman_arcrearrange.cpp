// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan::ArcRearrange (action 318): an existing partition archive read
// block by block and written again as a new archive under new backup
// parameters (split size, compression level, password, location); or,
// in its estimate mode, how large that new archive would be.
//
// The old archive is only read: whatever happens to the new one, the old
// one stays as it was. The new archive gets its database row only after
// its last block and its file map are written, inside one transaction,
// so a copy that fails or is cut off leaves no row that takes its files
// for a whole archive; a copy the user stops also deletes them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_rearrange.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/handles.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/arcfields.h"
#include "engine/stub1/arc/archchildref.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/arctabletransaction.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "engine/stub1/arc/timestat.h"
#include "engine/stub1/manager/arcbackupblock.h"
#include "engine/stub1/manager/arcprogressframe.h"
#include "engine/stub1/manager/arcrearrange.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/writeswitch.h"
#include "mirel/settings/layout.h"
#include "polder/archguid.h"
#include "polder/cnafile.h"
#include "polder/hdarchive.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

namespace {

constexpr uint32_t kOperationRearrange = 318;
constexpr uint32_t kMsgRearranging = 1029;  // "Rearranging the archive %s.. "
// The container's header and first block come on top of the data.
constexpr uint64_t kArchiveOverheadBytes = 0x200000;
// A sampling run stops once this much of the source was processed.
constexpr uint64_t kSampleBytes = 0xA00000;
constexpr uint32_t kBootRecordsOnly = BACKUP_MBR | BACKUP_FIRST_TRACK | BACKUP_LAYOUT;

// What the old archive says of its source, as the new archive's size and
// container need it.
struct SourceFacts {
  uint64_t sectorBytes = 0;  // S
  uint64_t used = 0;         // U, sectors
  uint8_t predict = 0;       // P
  uint8_t level = 0;         // L
};

class Rearrange {
 public:
  Rearrange(CArchive* source, _BACKUP_INFO* block, bool estimate)
      : m_source(source), m_block(block), m_estimate(estimate) {}
  Rearrange(const Rearrange&) = delete;
  Rearrange& operator=(const Rearrange&) = delete;

  JRV_STATUS Run();

 private:
  JRV_STATUS CreateTarget();
  void AdjustSplitAndDiscs();
  JRV_STATUS OpenSource();
  void ReadFacts();
  // The formula estimates; false when the estimate needs a sampling run.
  bool Formula(uint64_t* estimate) const;
  JRV_STATUS Copy();
  JRV_STATUS CopyBlocks(std::vector<uint8_t>& buffer, _PROGRESS_RW_STATISTIC* statistic);
  uint64_t SampledEstimate(const _PROGRESS_RW_STATISTIC& statistic) const;
  JRV_STATUS Register();
  // Both archives closed; the first close error when `rc` is 0.
  JRV_STATUS CloseBoth(JRV_STATUS rc);

  CArchive* m_source;
  _BACKUP_INFO* m_block;
  bool m_estimate;
  std::unique_ptr<CNewArchive> m_target;
  polder::ImgRefPtr m_ref;
  _GET_ARCHIVE_INFO m_info{};
  SourceFacts m_facts;
  bool m_targetClosed = false;
  bool m_sampledAll = false;  // the copy reached the old archive's end
};

JRV_STATUS Rearrange::CloseBoth(JRV_STATUS rc) {
  const JRV_STATUS source = m_source->Close(0);
  JRV_STATUS target = JRV_OK;
  if (m_target && !m_targetClosed) {
    target = m_target->Close(0);
    m_targetClosed = true;
  }
  if (rc != JRV_OK) return rc;
  return source != JRV_OK ? source : target;
}

JRV_STATUS Rearrange::CreateTarget() {
  m_target = std::make_unique<CNewArchive>(m_source->GetStubMan());
  m_target->SetStubMan(m_source->GetStubMan());
  const std::string path = arcbackup::ArchivePathOf(m_block);
  m_ref.reset(CArchive::CreateEmptyRef(path.c_str()));
  if (!m_ref) return JRV_E_NO_MEMORY;
  CPartition* holder = CPartition::FromObject(ObjectFromHandle(m_block->targetPartHandle));
  return m_target->Create(holder, m_ref.get(), nullptr, nullptr);
}

// As a backup fits them, but for the level of a disc backup, which stays
// the one given; a rearrange has no volume to fit its parts to.
void Rearrange::AdjustSplitAndDiscs() {
  arcbackup::FixSplitSize(m_block);
  if (!(m_block->flags & BACKUP_BURN)) return;
  const uint32_t level = m_block->compression;
  if (const t_Layout* layout = EngineSettings::GetLayout())
    arcbackup::ApplyDiscSettings(m_block, *layout);
  m_block->compression = level;
}

JRV_STATUS Rearrange::OpenSource() {
  if (const JRV_STATUS rc = m_source->CloseFiles(); rc != JRV_OK) return rc;
  if (const JRV_STATUS rc = ArcOpenPartitionArchive(&m_source, 1, 0); rc != JRV_OK) return rc;
  if (const JRV_STATUS rc = m_source->GetInfo(&m_info, 1); rc != JRV_OK) return rc;
  const JRV_STATUS rc = m_source->ReadHeader();
  if (rc != JRV_OK) return rc;
  if (!m_source->GetHeader()) {
    const JRV_STATUS last = m_source->GetLastError();
    return last != JRV_OK ? last : JRV_E_INVALID_ARCHIVE;
  }
  return JRV_OK;
}

void Rearrange::ReadFacts() {
  const _PARTITION_INFO& part = m_info.source.part;
  m_facts.sectorBytes = part.sectorSize;
  m_facts.used = part.volumeUsedSize;
  m_facts.predict = m_block->predictType;
  // A volume no driver read was archived sector by sector.
  if (!(uint64_t{part.stateFlags} & PINFO_FORMATTED)) {
    m_facts.predict = PREDICT_FIXED_RATIO;
    m_facts.used = part.Size;
  }
  m_facts.level = static_cast<uint8_t>(uint32_t{m_block->compression} & 0xFF);
}

bool Rearrange::Formula(uint64_t* estimate) const {
  const SourceFacts& f = m_facts;
  if (m_block->flags & kBootRecordsOnly) {
    *estimate = kArchiveOverheadBytes;
  } else if (f.predict == PREDICT_USED_SIZE || f.level == 0) {
    *estimate = f.used * f.sectorBytes + kArchiveOverheadBytes;
  } else if (f.predict == PREDICT_FIXED_RATIO) {
    *estimate =
        CPartition::CompressedSectors(f.used, f.level) * f.sectorBytes + kArchiveOverheadBytes;
  } else {
    return false;
  }
  return true;
}

// What the sample says of the whole. A sample that reached the end of
// the old archive is the new archive: its size is what the container
// holds. Else the container's bytes over the source bytes they came from,
// applied to the source bytes expected (never fewer than were already
// processed). The statistic's written bytes count the data before
// compression, as the processed ones do: only the container knows what
// the sample shrank to.
uint64_t Rearrange::SampledEstimate(const _PROGRESS_RW_STATISTIC& statistic) const {
  const uint64_t processed = statistic.bytesProcessed;
  CNAFile* file = m_target->GetFile();
  // Blocks still on their way count once they are written.
  if (file) (void)file->Flush();
  const uint64_t kept = file ? file->GetFileSize() : 0;
  if (processed == 0 || kept == 0) return processed;
  if (m_sampledAll) return kept;
  const uint64_t expected = std::max<uint64_t>(statistic.totalBytes, processed);
  const auto whole = static_cast<unsigned __int128>(expected) * kept;
  return static_cast<uint64_t>(whole / processed);
}

JRV_STATUS Rearrange::CopyBlocks(std::vector<uint8_t>& buffer, _PROGRESS_RW_STATISTIC* statistic) {
  CTimeStat timer;
  const auto sectorBytes = static_cast<uint32_t>(m_facts.sectorBytes);
  for (;;) {
    polder::imgblk_ header{};
    void* bitmap = nullptr;
    uint32_t count = 0;
    JRV_STATUS rc = m_source->SequenceReadBlock(&header, &bitmap, buffer.data(), statistic, &count);
    if (SyncCheckBreak()) return JRV_E_BROKEN_BY_USER;
    if (rc == JRV_E_END_OF_ARCHIVE) {
      m_sampledAll = true;
      return JRV_OK;
    }
    if (rc != JRV_OK) return rc;
    if (header.clusters == 0) continue;
    // The new archive is whole by itself: no block of it is a difference
    // to a base, and its blocks are compressed as its level says.
    header.flags2 = static_cast<uint8_t>(header.flags2 & ~polder::kBlkDelta);
    header.kind_flags =
        static_cast<uint8_t>(m_facts.level != 0 ? header.kind_flags | polder::kBlkCompressed
                                                : header.kind_flags & ~polder::kBlkCompressed);
    rc = CNewArchive::ArcStatWriteBlock(m_target.get(), sectorBytes, &header, bitmap, buffer.data(),
                                        statistic, &timer, 1.0f, 100.0f, 1);
    if (rc != JRV_OK) return rc;
    if (m_estimate && statistic->bytesProcessed >= kSampleBytes) return JRV_OK;
  }
}

// The new archive's file map and its row in the archive database, which
// is what makes it known as a whole archive.
JRV_STATUS Rearrange::Register() {
  using namespace ArchiveDirectory;
  const bool wasWriting = CBaseObj::IsWriteEnable() != 0;
  if (!wasWriting) WriteSwitch::EnableWrite();
  (void)m_target->SaveQFM(m_target->GetArchiveHandle(), m_target->GetArchiveRef(), true,
                          !m_target->IsBurnToCD());
  ArcTableTransaction transaction;
  JRV_STATUS rc = JRV_OK;
  FieldList fields;
  fields << *m_target;
  ARC_GUID guid{0, 0};
  IArchiveTable* table = getArchiveTable();
  if (table && getArcHdrGuid(m_target.get(), guid)) {
    PutQfmLocation(fields, *m_target, guid);
    IsArcGUID sameId(guid, ArchiveID);
    PredicateList byId;
    byId << sameId;
    if (table->ins_or_upd_(byId, fields, fields) != ADB_OK) rc = JRV_E_OPERATION_FAILED;
  }
  // The row stands only with the archive closed whole.
  const JRV_STATUS closed = m_target->Close(0);
  m_targetClosed = true;
  if (rc == JRV_OK) rc = closed;
  transaction.End(rc == JRV_OK);
  if (!wasWriting) WriteSwitch::DisableWrite();
  return rc;
}

JRV_STATUS Rearrange::Copy() {
  ArcProgressFrame frame(kOperationRearrange);
  if (!m_estimate) {
    const polder::imgref_* ref = m_source->GetArchiveRef();
    const char* name = ref ? imgRef_GetFileName(ref) : nullptr;
    const std::string shown = name ? CArchive::arcFilterCredentials(name) : std::string();
    CStub1Teletype(0, kMsgRearranging, polder::CHDArchive::getFileNameFromPath(shown.c_str()));
  }
  std::vector<uint8_t> buffer;
  const polder::IMGHDR* header = m_source->GetHeader();
  try {
    if (header) buffer.resize(header->GetBufSizeBytes());
  } catch (const std::bad_alloc&) {
    buffer.clear();
  }
  if (buffer.empty()) return CloseBoth(JRV_E_NO_MEMORY);

  std::vector<uint8_t> record(SourceRecords::kPartRecordBytes, 0);
  JRV_STATUS rc =
      SourceRecords::FillPartHandleFromInfo(record.data(), record.size(), &m_info.source.part);
  if (rc == JRV_OK)
    rc = CreatePartitionArchiveFile(m_target.get(), record.data(),
                                    static_cast<uint32_t>(m_facts.sectorBytes));
  if (rc != JRV_OK) return CloseBoth(rc);

  _PROGRESS_RW_STATISTIC statistic{};
  const uint64_t sectors = m_facts.used != 0 ? m_facts.used : uint64_t{m_info.source.part.Size};
  statistic.totalBytes = sectors * m_facts.sectorBytes;
  BreakGuard guard;
  rc = CopyBlocks(buffer, &statistic);
  m_block->archiveSize = m_estimate ? SampledEstimate(statistic) : statistic.bytesProcessed;
  if (!m_estimate && rc == JRV_OK) {
    rc = Register();
  } else if (!m_estimate && rc != JRV_E_BROKEN_BY_USER) {
    // The files a failed copy leaves are marked, as a failed backup's are.
    m_target->SetArchiveErrorFlag();
  }

  const JRV_STATUS closed = CloseBoth(JRV_OK);
  if (rc == JRV_OK) rc = closed;
  if (!CStubMan::IsArcBackupQbfComplex()) OBR_ResetCurrentDiskNumber();
  if (rc == JRV_E_BROKEN_BY_USER) m_target->DeleteArchive(0);
  frame.End(&statistic, 0);
  return rc;
}

JRV_STATUS Rearrange::Run() {
  if (const JRV_STATUS rc = CreateTarget(); rc != JRV_OK) return CloseBoth(rc);
  AdjustSplitAndDiscs();
  if (const JRV_STATUS rc = m_target->SetBackupInfo(m_block, m_block->length); rc != JRV_OK)
    return CloseBoth(rc);
  if (const JRV_STATUS rc = OpenSource(); rc != JRV_OK) return CloseBoth(rc);
  ReadFacts();
  if (m_estimate) {
    uint64_t estimate = 0;
    if (Formula(&estimate)) {
      const JRV_STATUS rc = CloseBoth(JRV_OK);
      m_block->archiveSize = estimate;
      return rc;
    }
  }
  return Copy();
}

}  // namespace

// `block` is the in-process record, _REARRANGE_ARCHIVE_INFO.
JRV_STATUS CStubMan::ArcRearrange(void* block, uint32_t /*length*/) {
  naSetSessionGuid(nullptr);
  const auto* rearrange = static_cast<const _REARRANGE_ARCHIVE_INFO*>(block);
  if (!rearrange || !rearrange->source || !rearrange->target) return JRV_E_BAD_PARAMETER;
  _BACKUP_INFO* target = rearrange->target;
  // The new archive's path and variable area are read by its length.
  if (const JRV_STATUS rc = arcbackup::CheckBlock(target, target->length); rc != JRV_OK) return rc;
  const bool estimate = (rearrange->mode & REARRANGE_ESTIMATE_ONLY) != 0;
  target->flags =
      estimate ? target->flags | BACKUP_NULL_TARGET : target->flags & ~BACKUP_NULL_TARGET;
  CArchive* source = CArchive::FromHandle(rearrange->source->archiveHandle);
  if (!source) return JRV_E_BAD_PARAMETER;
  if (!source->GetStubMan()) source->SetStubMan(this);
  Rearrange run(source, target, estimate);
  return run.Run();
}

// The host's form: the archive by its handle id and the new archive's
// block inside the record, checked as a backup's block is.
JRV_STATUS CStubMan::ArcRearrangeBlock(void* block, uint32_t length) {
  constexpr uint32_t kHead = sizeof(_REARRANGE_ARCHIVE_BLOCK);
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < kHead + arcbackup::kLeastBlock) return JRV_E_PARAM_TOO_SMALL;
  auto* head = static_cast<_REARRANGE_ARCHIVE_BLOCK*>(block);
  const uint32_t own = head->length;
  if (own < kHead + arcbackup::kLeastBlock) return JRV_E_PARAM_TOO_SMALL;
  if (own > length) return JRV_E_BAD_PARAMETER;
  auto* target = reinterpret_cast<_BACKUP_INFO*>(static_cast<uint8_t*>(block) + kHead);
  if (const JRV_STATUS rc = arcbackup::CheckBlock(target, own - kHead); rc != JRV_OK) return rc;
  _RESTORE_INFO source{};
  source.archiveHandle = head->archiveHandle;
  _REARRANGE_ARCHIVE_INFO record;
  record.source = &source;
  record.target = target;
  record.mode = head->mode;
  return ArcRearrange(&record, length);
}
