// SPDX-License-Identifier: GPL-2.0-or-later
// CTableCommit: writing a disk's layout as the model holds it. For an MBR
// disk that is the boot code, the four primary entries and the extended
// chain; for a GPT disk the GPT (and the hybrid MBR of a retained disk)
// first. Afterwards every partition of the model is bound again to the
// library's item of its entry. Only the model is brought up to date while
// writing is off or while the disk holds its commits back.
//
// The commit works on one disk through the disk's public interface; it
// keeps nothing between two calls: what must outlive a call (the hold
// count, the hybrid state to go back to) is the disk's.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/mbrsector.h"
#include "engine/fdisk/layout.h"
#include "mirel/errorcodes.h"

class CDisk;
class CPartition;
class CJrvRestartSaver;
struct tag_Partition;
namespace FDISK {
class CSectorZero;
}  // namespace FDISK

// What Commit writes beyond the table itself.
struct CommitOptions {
  bool rewriteBootCode = false;  // write the MBR boot code even where the sector has one
  bool useVistaCode = false;     // that code in its Vista form whatever the layout asks
};

class CTableCommit {
 public:
  explicit CTableCommit(CDisk& disk) : m_disk(disk) {}

  // Writes the disk's layout (see above) and brings the model up to date.
  JRV_STATUS Commit(const CommitOptions& options = {});
  // The GPT part of Commit, with the hybrid MBR of a retained disk.
  JRV_STATUS CommitGPT();
  // Writes the copy of the GPT that a crash or a failed write left damaged
  // or behind the other from the good one (the primary when both are
  // valid); nothing when both tell the same table. Real disks only.
  JRV_STATUS RepairTableCopies();
  // Binds every partition of the model to the library's item of its entry.
  JRV_STATUS UpdatePartitionsFDiskItems();
  // One 16-byte MBR entry (t_PartitionInfo); a FAT12/16 boot sector's
  // hidden sectors follow.
  JRV_STATUS CreateEntry(FDISK::MbrPartitionEntry* entry, tag_Partition* params);
  static uint32_t CalculateRelativeSectors(tag_Partition* params);
  // Commit without the partition's entry and hold further commits back
  // (with a saver, its record of the deletion is started); the second
  // call undoes both and commits with the entry.
  JRV_STATUS DeletePartitionAndDisableCommit(CPartition* part, CJrvRestartSaver* saver);
  JRV_STATUS EnableCommitAndCommitEx(CPartition* part, CJrvRestartSaver* saver);
  // One GPT entry of the commit (also what a conversion to GPT writes).
  JRV_STATUS FillGptEntry(CPartition* part, FDISK::PARTITION_INFORMATION_EX* out);

  // The two 440-byte MBR bootstrap programs.
  static const uint8_t* const m_binMBRCodeVista;
  static const uint8_t* const m_binMBRCode2k;

 private:
  // The four primary entries into sector 0 (the part of Commit that
  // builds them); entries are built only when writing.
  JRV_STATUS BuildPrimaryEntries(FDISK::CSectorZero& zero, bool writing);
  // The mirror of one GPT entry in the hybrid MBR view.
  void MirrorInHybrid(CPartition* part, const FDISK::PARTITION_INFORMATION_EX& gpt,
                      FDISK::DRIVE_LAYOUT_INFORMATION* view, uint32_t* freeSlots);

  CDisk& m_disk;
};
