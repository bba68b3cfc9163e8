// SPDX-License-Identifier: GPL-2.0-or-later
// CComputer::BootCorrectPartition: a Windows partition that was restored
// or copied made bootable again. Its boot sector, boot record and boot
// statistics file are repaired and its table type follows its file
// system; the registry references then move from the partition's old
// identity to its new one.
//
// The old identity comes only from the partition record of a backup
// index. This engine reads no backup index yet, so a correction that
// names one is answered "not implemented" after the boot repairs, and
// the registry is left as it is rather than rewritten from a guess.
#include "engine/api/stubfileinfo.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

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

}  // namespace

JRV_STATUS CComputer::BootCorrectPartition(CPartition* part, CPartition* source,
                                           _STUB_FILE_INFO* index, int skipBoot) {
  if (!part) return JRV_E_BAD_PARAMETER;
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_E_DISK_NOT_VALID;
  CStub1Teletype(0, kMsgAdjustBoot, part->GetPartNumber(), disk->GetDiskNumber());
  JRV_STATUS rc = skipBoot ? JRV_OK : RepairBoot(part);
  // The partition's old identity is in the backup index's partition
  // record, which this engine cannot read yet.
  if (rc == JRV_OK && source && NamesAnIndex(index) &&
      NTSearcher::DoesDiskAcceptForRegFix(disk, RegFixPolicy::IgnoreSettings))
    rc = JRV_E_NOT_IMPLEMENTED;
  if (rc != JRV_OK) {
    const char* text = getErrorDescription(rc);
    CStub1Teletype(0, "%s", text ? text : "");
    // A one-to-one copy keeps every identity the registry names.
    if (source && source->IsProcessOneToOne(true)) rc = JRV_OK;
  }
  logprintfp("CComputer::BootCorrectPartition return. Return value: 0x%08X\n", rc);
  return rc;
}
