// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: the extended partition of an MBR disk. It is one
// entry of the disk's list and holds, in disk order, the logical
// partitions and the free blocks between them; it owns them. It keeps
// that inner list consistent, places new logical partitions, answers the
// limits of its own bounds, locks its members as a group and writes the
// chain of extended boot records (EPRs) in front of the logicals.
#pragma once
#include <cstdint>

#include "engine/fdisk/ebrchain.h"
#include "engine/stub1/model/part/part.h"

class CFDiskNt;

// From the settings flags word: the link entry of every extended boot
// record covers only the next logical partition ("EPRs order as list"),
// and the first sector holds a boot record that only links on ("Faked
// First EPR").
extern int g_useListEPRsOrder;
extern int g_fakedFirstEPR;

class CExtendedPartition : public CPartition {
 public:
  CExtendedPartition();
  ~CExtendedPartition() override;

  using CPartition::GetNextPartition;
  using CPartition::GetPrevPartition;
  using CPartition::InitFDiskData;

  // --- Building and copying (extended_list.cpp) ---
  // CPartition::Create, then the members are emptied and rebuilt.
  JRV_STATUS Create(CDisk* disk, tag_Partition* params) override;
  // 0x1100A unless the item is an extended partition (type 5 or 0x0F).
  JRV_STATUS InitFDiskData(CDisk* disk, FDISK::IFDiskItem* item,
                           const FDISK::MBR_PART_INFORMATION& entry) override;
  // The copy of another extended partition; any other source takes the
  // partition's own copy.
  using CPartition::CreateCopy;
  virtual JRV_STATUS CreateCopy(CDisk* disk, CExtendedPartition* source);
  virtual JRV_STATUS CopyLogicalList(CExtendedPartition* source);
  virtual JRV_STATUS AllignLogicalList();
  // The loader's path: appends the item's logical or free block, unsorted.
  virtual JRV_STATUS AddPartition(FDISK::IFDiskItem* item, CPartition** out);
  virtual JRV_STATUS AddPartition(tag_Partition* params, CPartition** out);
  virtual JRV_STATUS AddPartition(CPartition* part);
  virtual JRV_STATUS DeletePartition(CPartition* part);
  virtual JRV_STATUS DeletePartition(uint32_t number);
  virtual JRV_STATUS CreateFreeBlock(uint64_t first, uint64_t last, CPartition** out);
  void DeleteFreeBlocksList();
  void SetSizes(uint64_t first, uint64_t last, tag_Partition* params);
  // Rebuilds the free blocks between the members and marks members that
  // overlap, overhang or are empty as errors (the disk then refuses to
  // commit). 0 or the failure of making a free block.
  JRV_STATUS CorrectPartitionsList();
  // Places a new logical partition in a free block of this extended
  // partition (extended_create.cpp).
  virtual JRV_STATUS CreatePartition(uint8_t type, uint64_t start, uint64_t size, CPartition* block,
                                     CPartition** out, const PartitionPlacement& placement);

  // --- Walking the members (extended.cpp) ---
  // The members in list order, free blocks included; null after the last.
  CPartition* GetFirstPartition() { return GetNextPartition(nullptr); }
  CPartition* GetNextPartition(CPartition* part);  // null: the first
  CPartition* GetPrevPartition(CPartition* part);  // null: the last
  CPartition* GetLastPartition() { return GetPrevPartition(nullptr); }
  CPartition* GetFirstNotFreePartition() { return GetNextNotFreePartition(nullptr); }
  CPartition* GetNextNotFreePartition(CPartition* part);
  CPartition* GetPrevNotFreePartition(CPartition* part);
  CPartition* GetLastNotFreePartition() { return GetPrevNotFreePartition(nullptr); }
  CPartition* GetFirstNotFreeSpace() { return GetFirstNotFreePartition(); }
  CPartition* GetFirstFreeSpace();
  // The member at that 0-based position, free blocks counted.
  CPartition* GetPartByNumber(uint32_t number);
  // Members that are not free blocks.
  uint32_t GetPartitionsNumber();
  int IsEmpty() { return GetPartitionsNumber() == 0 ? 1 : 0; }
  CPartition* GetBkPart();
  JRV_STATUS GetLastError() override { return m_lastError; }

  // --- Extended partition archives (engine/stub1/arc/extendedarchive.cpp) ---
  // The container of an extended partition archive: the handle records of
  // the extended partition and its logicals, one reference per logical.
  virtual JRV_STATUS ArcCreate(CNewArchive* arc);
  // The logicals are backed up into their own sub-archives: nothing to do.
  JRV_STATUS ArcBackup(CNewArchive* arc, CNewArchive* base, float low, float high) override;

  // --- Archive size prediction (extended_predict.cpp) ---
  // The sums over the logical partitions (free blocks left out); a type of
  // 0 predicts each at the fixed ratio.
  uint64_t ArcPredictArchiveSize(uint8_t level, uint8_t type, CNewArchive* base) override;
  // The whole extended partition without parameters or for a one-to-one
  // backup, else the logicals' sizes.
  uint64_t GetBackupSizeBytes(void* params) override;
  bool IsResizeEnable() override { return true; }
  bool IsMoveEnable() override { return true; }

  // --- Bounds and limits (extended_limits.cpp) ---
  uint64_t CorrectLogicalStart(uint64_t start);
  uint64_t CorrectPartitionEnd(uint64_t end);
  uint64_t CorrectNewStart(uint64_t start, uint64_t low) override;
  uint64_t CorrectNewEnd(uint64_t end, uint64_t low) override;
  // The sector of the boot record of a logical starting at start, searched
  // from from (the disk's placement; mode 2 places it at the end).
  virtual uint64_t SetEPRPosition(uint64_t from, uint64_t start, uint32_t mode);
  uint64_t GetMinSize(CDisk* disk, int align) override;
  JRV_STATUS GetInfo(_PARTITION_INFO* info, const InfoOptions& options = {}) override;
  JRV_STATUS SetStartEnd(uint64_t start, uint64_t end, int commit) override;
  virtual JRV_STATUS SetStart(uint64_t start, int commit);
  virtual JRV_STATUS SetEnd(uint64_t end, int commit);
  virtual JRV_STATUS ResizeExtended(uint64_t size, uint64_t start, uint32_t how);

  // --- The members as a group (extended_group.cpp) ---
  virtual JRV_STATUS Lock(uint32_t flags);
  // Either form takes the members' write locks.
  JRV_STATUS Lock(const LockOptions& options) override;
  JRV_STATUS LockToRead() override { return Lock(LockOptions{.write = true}); }
  JRV_STATUS LockToWrite(WriteLock) override { return Lock(LockOptions{.write = true}); }
  JRV_STATUS LockToWriteEx() override { return LockToWrite(WriteLock::Plain); }
  JRV_STATUS UnLock() override;
  JRV_STATUS UnLockEx() override { return UnLock(); }
  JRV_STATUS CheckLock(uint32_t flags) override;
  virtual JRV_STATUS Flush();
  using CPartition::Flush;
  JRV_STATUS Dismount() override;
  JRV_STATUS CheckFS() override;
  virtual JRV_STATUS GetFileSystems();

  // --- The chain of extended boot records (extended_epr.cpp) ---
  // Writes the whole chain in front of the logicals (nothing while writing
  // is off). 0.
  virtual JRV_STATUS CommitNew(CFDiskNt* notify);
  // The boot record at sector epr (0: the one in front of start) of a
  // logical; next 0: the last one.
  FDISK::EbrRecord EprRecord(uint64_t epr, uint8_t type, int bootable, uint64_t start,
                             uint64_t size, uint64_t next, uint64_t linkSize);
  virtual JRV_STATUS CreateExtended(tag_Partition* logical, tag_Partition* link);
  uint32_t CalculateRelativeSectors(tag_Partition* params);
  virtual JRV_STATUS CreateEntry(t_PartitionInfo* entry, tag_Partition* params);
  // The older chain writer: each boot record at the cylinder in front of
  // its logical. The disk's commit does not use it.
  virtual JRV_STATUS Commit(CFDiskNt* notify);

  uint32_t IsLinkToExtendedEnd() const { return m_LinkToExtendedEnd; }
  uint32_t IsFakedFirstEPR() const { return m_FakedFirstEPR; }
  void SetLinkToExtendedEnd(uint32_t on) { m_LinkToExtendedEnd = on; }
  void SetFakedFirstEPR(uint32_t on) { m_FakedFirstEPR = on; }

  // Hand-built models (tools and tests): appends a partition already bound
  // to the disk at the end of the member list and makes it point here. No
  // free blocks are made.
  JRV_STATUS AppendPartition(CPartition* part);

 private:
  // Inserts a new member after the last one that starts at or before it.
  JRV_STATUS InsertByStart(CPartition* part);
  // Sets the disk's logical-error flag (the disk cannot commit).
  void FlagLogicalError();

  uint32_t m_LinkToExtendedEnd;
  uint32_t m_FakedFirstEPR;
};

// Which logical GetFollowingPartition answers.
struct FollowingQuery {
  bool forward = false;       // the next one, else the previous one
  bool usedOnly = false;      // skip free blocks
  bool skipExcluded = false;  // skip members excluded from commit
};
// The next or previous logical to write.
CPartition* GetFollowingPartition(CExtendedPartition* ext, CPartition* part,
                                  const FollowingQuery& query);
