// SPDX-License-Identifier: GPL-2.0-or-later
// CBootCorrection: a Windows partition that was restored
// or copied made bootable again. Its boot sector, boot record and boot
// statistics file are repaired and its table type follows its file
// system; the registry references then move from the partition's old
// identity to its new one.
//
// The old identity comes only from the partition record of a backup
// index: without one the registry is left as it is rather than rewritten
// from a guess.
#include "engine/stub1/copy/bootcorrection.h"

#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/questioncodes.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "prim/guid.h"

namespace {

constexpr uint32_t kMsgAdjustBoot = 704;  // "Adjust boot parameters of partition %u (disk %u)"

// The boot sector, the boot record, the boot statistics file and the
// table type, each only while the ones before succeeded.
JRV_STATUS RepairBoot(CPartition* part) {
  JRV_STATUS rc = part->UpdateNtfsBoot(1);
  if (rc == JRV_OK) rc = part->CorrectBootRecord();
  if (rc == JRV_OK) rc = part->CorrectBootStatFile(1);
  if (rc == JRV_OK) rc = part->CorrectPartIDByFSType();
  return rc;
}

bool NamesAnIndex(const _STUB_FILE_INFO* index) { return index && index->path[0] != '\0'; }

// The index file and its block, released in this order on every path.
struct OpenIndex {
  CFileRWBlock* block = nullptr;
  OMVL::CIndexFile* index = nullptr;
  OpenIndex() = default;
  OpenIndex(const OpenIndex&) = delete;
  OpenIndex& operator=(const OpenIndex&) = delete;
  ~OpenIndex() {
    if (index) index->Release();
    delete block;
  }
};

// The new description: the partition where it lies now.
void DescribeNow(CPartition* part, CDisk* disk, __ChangeRefDst& now) {
  if (NTSearcher::IsDiskRegGuid(disk)) {
    now.bGuidRef = 1;
    now.diskGuid = *disk->GetDiskGUID();
    now.partGuid = *part->GetVolumeGUID();
  }
  const uint64_t sectorSize = part->GetSectorSize();
  now.diskMbrID = disk->GetMbrID();
  now.partStartBytes = part->GetStart() * sectorSize;
  now.partLengthBytes = part->GetSize() * sectorSize;
}

// The old description: the partition the backup was made of, as the
// backup's partition record of the source names it: by the archive behind
// the source when its GUID is known, else by the source's start.
JRV_STATUS DescribeBefore(OMVL::CIndexFile* index, CPartition* source, __ChangeRefSrc& before) {
  IF_Stub::PartRecordMatch match;
  uint32_t low = 0, high = 0;
  // Its status does not matter: a GUID not read stays unknown.
  (void)source->VHD_GetArcQbfGuid(&low, &high, nullptr);
  if (low != 0 && high != 0) {
    match.guidLow = low;
    match.guidHigh = high;
  }
  match.start = source->GetStart();
  std::unique_ptr<IF_Stub::IB_Part> record(new (std::nothrow) IF_Stub::IB_Part());
  if (!record) return JRV_E_NO_MEMORY;
  if (JRV_STATUS rc = IF_Stub::IF_FindPart(index, match, record.get())) return rc;
  const IF_Stub::_IB_Reg& was = record->source;
  const _GUID diskGuid = was.id.diskGuid, volumeGuid = was.id.volumeGuid;
  if (!prim::IsEmptyGUID(&diskGuid) && !prim::IsEmptyGUID(&volumeGuid)) {
    before.bGuidRef = 1;
    before.diskGuid = diskGuid;
    before.partGuid = volumeGuid;
  }
  const uint64_t sectorSize = was.sectorSize;
  before.diskMbrID = was.id.mbrId;
  before.partStartBytes = was.start * sectorSize;
  before.partLengthBytes = was.size * sectorSize;
  return JRV_OK;
}

// Every installation on the disk moves its references from the old
// description to the new one.
void CorrectInstallations(CDisk* disk, __ChangeRefItem& record) {
  NTSearcher searcher(0);
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    if (!searcher.SearchForNTs(p, NtSearchOptions{.skipAccessCheck = true})) continue;
    if (searcher.Reg_CorrectForPart(p, &record, RegFixTarget{}))
      CStub1Teletype(0, MSG_UPDATING_LETTERS, disk->GetDiskNumber(), p->GetPartNumber());
  }
}

JRV_STATUS CorrectRegistryFromIndex(CPartition* part, CDisk* disk, CPartition* source,
                                    _STUB_FILE_INFO* indexFile) {
  OpenIndex open;
  JRV_STATUS rc = IF_Stub::IF_GetFile(part->GetStubMan(), nullptr, indexFile, IF_Stub::IF_READ,
                                      &open.block, &open.index);
  if (rc != JRV_OK) return rc;
  __ChangeRefItem record;
  std::memset(&record, 0, sizeof record);
  DescribeNow(part, disk, record.Dst);
  if ((rc = DescribeBefore(open.index, source, record.Src)) != JRV_OK) return rc;
  CorrectInstallations(disk, record);
  return JRV_OK;
}

}  // namespace

JRV_STATUS CBootCorrection::Run(CPartition* source, _STUB_FILE_INFO* index, int skipBoot) const {
  CPartition* part = m_part;
  if (!part) return JRV_E_BAD_PARAMETER;
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_E_DISK_NOT_VALID;
  CStub1Teletype(0, kMsgAdjustBoot, part->GetPartNumber(), disk->GetDiskNumber());
  JRV_STATUS rc = skipBoot ? JRV_OK : RepairBoot(part);
  if (rc == JRV_OK && source && NamesAnIndex(index) &&
      NTSearcher::DoesDiskAcceptForRegFix(disk, RegFixPolicy::IgnoreSettings))
    rc = CorrectRegistryFromIndex(part, disk, source, index);
  if (rc != JRV_OK) {
    const char* text = getErrorDescription(rc);
    CStub1Teletype(0, "%s", text ? text : "");
    // A one-to-one copy keeps every identity the registry names.
    if (source && source->IsProcessOneToOne(true)) rc = JRV_OK;
  }
  logprintfp("CComputer::BootCorrectPartition return. Return value: 0x%08X\n", rc);
  return rc;
}
