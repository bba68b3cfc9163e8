// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the model of one whole disk. It holds the disk's parameters, its
// two geometries, its partition style and identity, and owns the list of
// its top-level partition objects in disk order: allocated partitions,
// free blocks and at most one extended partition, which holds the logical
// partitions itself. The class is built up over several files, one
// concern each (disk*.cpp).
#pragma once
#include <cstdint>

#include "engine/base/container.h"
#include "engine/base/diskbase.h"
#include "prim/guid.h"
#include "engine/platform/disks/dprms.h"
#include "engine/stub1/diskinfo.h"
#include "engine/stub1/part.h"

class CComputer;
class CPartition;
class CExtendedPartition;
class CStubMan;
struct _PROGRESS_RW_STATISTIC;
template <class T>
class PtrsList;
namespace FDISK {
class CDiskRWBlock;
class IFDiskItem;
class IFDiskManager;
}  // namespace FDISK
namespace OMVL {
class CRWBlock;
}
class VIMRWBlock;

enum : uint32_t {
  DISK_STYLE_MBR = 0,
  DISK_STYLE_GPT = 1,
  DISK_STYLE_APT = 0x80,  // Apple partition map
};

// Bits of the disk flags word (dprms_::flags) beyond those of dprms.h.
enum : uint32_t {
  DISK_FLAG_OFFLINE = 0x004,
  DISK_FLAG_HOTPLUG = 0x008,
  DISK_FLAG_WD_ADV = 0x010,    // advanced-format drive
  DISK_FLAG_WD_ALIGN = 0x020,  // the drive aligns itself
  DISK_FLAG_VHD_PHYSICAL = 0x200,  // a disk of the remote agent
  DISK_FLAG_THROTTLE = 0x400,
  DISK_FLAG_SSD = 0x1000,
  DISK_FLAG_SSD_WIPE = 0x2000,  // the wipe may trim it
};

inline constexpr uint32_t kLvmUuidSize = 40;

// The EPR placement settings "EPR to cylinder start" and "EPR Offset
// (Sectors)" as the engine start read them; a new disk takes them.
extern int g_EPRToCylinderStart;
extern uint32_t g_EPROffset;

// A disk geometry as the model keeps it.
struct DiskGeometry {
  uint64_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 0;
  uint64_t totalSectors = 0;
};

class CDisk : public CDiskBase {
 public:
  CDisk();
  ~CDisk() override;

  JRV_STATUS GetID(ObjID_tag* id) override;

  // --- Building and copying (disk_create.cpp) ---
  // From a disk item of the partition-table library; the partitions are
  // added afterwards (AddPartition with their items).
  virtual JRV_STATUS Create(CComputer* computer, FDISK::IFDiskItem* item,
                            FDISK::IFDiskManager* manager);
  // The step copy of source for computer.
  virtual JRV_STATUS CreateCopy(CComputer* computer, CDisk* source);
  virtual JRV_STATUS CopyParams(CDisk* source);
  virtual JRV_STATUS CopyLayout(CDisk* source);
  // Deletes every partition object and clears what points into them.
  void DeletePartitionsList();
  void GetDiskParams(dprms_* params) const override { GetDiskParams(params, nullptr); }
  void GetDiskParams(dprms_* params, _DISK_INFO* info) const;
  FDISK::CDiskRWBlock* GetDiskRWBlock() const { return m_diskRW; }
  VIMRWBlock* GetRwbxRWBlock() const { return m_internalRW; }
  FDISK::IFDiskItem* GetFDiskItem() const { return m_item; }
  // The disk's partition-table manager, else the operation manager's.
  FDISK::IFDiskManager* GetFDisk();

  // --- Adding partitions (disk_add.cpp) ---
  // From an item below the disk item (model building): kinds 3, 4 and 14.
  virtual JRV_STATUS AddPartition(FDISK::IFDiskItem* item, CPartition** out);
  // From table parameters: a new object inserted by its start.
  virtual JRV_STATUS AddPartition(tag_Partition* params, CPartition** out);
  // An existing object inserted by its start.
  virtual JRV_STATUS AddPartition(CPartition* part);
  virtual JRV_STATUS CopyPrimaryList(CDisk* source);
  // The file systems and mount points of every partition.
  virtual JRV_STATUS GetFileSystems();
  // An MBR disk without partitions may hold one volume on the whole disk.
  virtual JRV_STATUS TestDiskAsSuperFloppy();
  virtual JRV_STATUS CreateNoMBRPartition();

  // --- Primary slots (disk_slots.cpp) ---
  bool AreMbrSlotsUsed();
  JRV_STATUS AddPartitionSlot(CPartition* part);
  JRV_STATUS DeletePrimarySlotByPart(CPartition* part);
  JRV_STATUS DeletePrimarySlotByNum(uint8_t slot);
  CPartition* GetPartitionSlot(uint8_t slot) const { return slot < 4 ? m_primarySlots[slot] : nullptr; }
  uint8_t GetUsedSlots() const { return m_usedSlots; }
  uint8_t GetMbrSlotCount() const { return m_mbrSlotCount; }
  void SetMbrSlotCount(uint8_t count) { m_mbrSlotCount = count; }
  // The sector for an extended boot record inside [start, end]; mode 2
  // places it at the end, any other mode at the start.
  virtual uint64_t SetEPRPosition(uint64_t start, uint64_t end, uint32_t mode);
  void SetNoTreatToEPRAlignment() { m_noEprAlignment = 1; }

  // --- Identity ---
  uint32_t GetDiskNumber() const override { return m_diskNumber; }
  uint32_t GetDiskBIOSNumber() const { return m_diskNumber + 128; }
  const _GUID* GetDiskGUID() const { return &m_diskGuid; }
  const char* GetDiskLvmUUID() const { return m_lvmUuid; }
  void SetDiskGUID(const _GUID* guid);
  void SetDiskLvmUUID(const char* uuid);  // 40 characters
  // The signature at byte 440 of sector 0; 0 without an MBR or when the
  // sector cannot be read.
  uint32_t GetMbrID() override;
  // 1 when the disk, or a disk of the same number, is in the list.
  int IsDiskInList(PtrsList<CDisk>* list);

  // --- Information (disk_info.cpp) ---
  // Refreshes the disk information record and copies it out when given.
  virtual JRV_STATUS GetInfo(_DISK_INFO* info);
  // The disk's allowed actions. Until the disk's action table is built
  // every word is 0 and the answer is 0.
  virtual JRV_STATUS GetActionFlags(ACT_FLAGS* flags);
  const _DISK_INFO& CachedInfo() const { return m_info; }
  uint32_t GetPrimaryNumber();
  uint32_t GetLogicalNumber();
  uint32_t GetPartitionsNumber() { return GetPrimaryNumber() + GetLogicalNumber(); }
  // kind 0 bootable, 1 system, 2 small Windows system partition.
  bool DoesContainPart(int kind, CPartition** out);
  bool IsEmpty();
  bool DoesContainUnaligned();

  // The computer when it is valid; else last error 0x1100F and null.
  virtual CComputer* GetComputer();
  const DiskGeometry& GetPhysicalGeometry() const { return m_physical; }
  const DiskGeometry& GetWorkingGeometry() const { return m_working; }

  // --- Style and flags ---
  bool IsMBR() const override { return m_style == DISK_STYLE_MBR; }
  bool IsGPT() const override { return m_style == DISK_STYLE_GPT; }
  bool IsAPT() const override { return m_style == DISK_STYLE_APT; }
  uint32_t GetPartitionStyle() const { return m_style; }
  bool IsMBRAbsent() const { return m_mbrAbsent != 0; }
  bool IsDynamic() const override { return m_dynamic != 0; }
  bool IsDynamicNative() const { return m_dynamicNative != 0; }
  void SetDynamicNative() { m_dynamicNative = 1; }
  bool IsLvm() const override { return m_lvm != 0; }
  bool IsRetained() const override { return m_retained != 0; }
  bool IsLocked() const { return m_locked != 0; }
  bool IsRemovable() const override { return Flag(DPRM_FLAG_REMOVABLE); }
  bool IsOnline() const override { return !Flag(DISK_FLAG_OFFLINE); }
  bool IsHotplug() const override { return Flag(DISK_FLAG_HOTPLUG); }
  bool IsWDAdv() const { return Flag(DISK_FLAG_WD_ADV); }
  bool IsWDAlign() const { return Flag(DISK_FLAG_WD_ALIGN); }
  bool IsReadOnly() const { return Flag(DPRM_FLAG_READ_ONLY); }
  bool IsVHD() const override { return Flag(DPRM_FLAG_VIRTUAL); }
  bool IsVHD_Physical() const { return Flag(DISK_FLAG_VHD_PHYSICAL); }
  bool IsVHD_Vendor(uint32_t type) const;
  bool IsThrottle() const { return Flag(DISK_FLAG_THROTTLE); }
  bool IsSSD() const { return Flag(DISK_FLAG_SSD); }
  bool IsSSD_Wipe() const { return Flag(DISK_FLAG_SSD_WIPE); }
  bool IsEBIOS() const { return true; }
  bool IsOver2Tb() const;
  bool IsCoreStorage() const { return m_coreStorage != 0; }
  bool IsBoundariesCorrectionEnabled() const { return m_boundaryCorrection != 0; }
  void SetBoundariesCorrectionEnabled(int on) { m_boundaryCorrection = on ? 1 : 0; }
  // A logical partition is in error: the layout must not be committed.
  void SetLogicalError(int on) { m_logicalError = on ? 1 : 0; }
  bool HasLogicalError() const { return m_logicalError != 0; }
  void SetMbrConversionAllowed(int on) { m_mbrConversionAllowed = on ? 1 : 0; }
  bool IsMbrConversionAllowed() const { return m_mbrConversionAllowed != 0; }
  bool IsGptConversionAllowed() const { return m_gptConversionAllowed != 0; }
  const _VIRTUAL_DRIVE_LOCATOR* GetVhdLocator() const;

  // --- Commit (the layout commit) ---
  // Not yet built: 0x100A4, nothing written.
  virtual JRV_STATUS Commit(int, int);
  bool IsCommitEnabled() const;

  // --- Sizes and geometry (disk_geometry.cpp), in sectors of the disk ---
  uint32_t GetSectorSize() const override;  // 512 when none is recorded
  uint64_t GetSize() const override { return m_size; }
  uint64_t GetEnd() const { return m_size - 1; }
  uint64_t GetCHSSize(bool physical) const override;
  uint64_t GetFirstUsableSector() const { return m_firstUsable; }
  uint64_t GetLastUsableSector() const { return m_lastUsable; }
  uint64_t GetUsableSize() const { return m_lastUsable + 1; }
  uint64_t GetMinSize();
  uint64_t GetEFISize() const;
  uint64_t GetBootLoaderSize();
  uint64_t GetMinimalPartitionSize() const;
  uint32_t GetCylinderSize() const { return m_working.heads * m_working.sectorsPerTrack; }
  uint32_t GetTrackSize() const override { return m_working.sectorsPerTrack; }
  uint32_t GetHeads() const override { return m_working.heads; }
  uint64_t GetCylinders() const override { return m_working.cylinders; }
  uint64_t GetLastCylinder() const { return GetCylinders(); }
  uint64_t GetAbsoluteSector(uint64_t cylinder, uint32_t head, uint32_t sector) const;
  // Chooses the working geometry by the settings' alignment mode: the
  // physical one (legacy) or 2 heads of 1 MiB tracks (Vista); the
  // inheritance mode takes legacy when every partition is aligned so.
  void SetupLogicalGeometry();
  // Sets the working geometry's heads and sectors per track; with both
  // non-zero its cylinders follow from the disk's total sectors.
  void SetGeometry(uint32_t heads, uint32_t sectorsPerTrack);
  // Cylinder by the working geometry; head and 1-based sector in track by
  // the physical one.
  uint64_t GetCylinder(uint64_t sector) const override;
  uint64_t GetPhysicalCylinder(uint64_t sector) const;
  uint8_t GetSide(uint64_t sector) const override;
  uint8_t GetSector(uint64_t sector) const override;
  // All three by the physical geometry; false (outputs untouched) when it
  // is empty or an output is null.
  bool GetCHS(uint64_t sector, uint16_t* cylinder, uint8_t* head, uint8_t* sectorInTrack) const;
  uint64_t GetCylinderStart(uint64_t sector) const;
  uint64_t GetNextCylinderStart(uint64_t sector) const;
  uint64_t GetCylinderEnd(uint64_t sector) const;
  uint64_t GetPrevCylinderEnd(uint64_t sector) const;
  uint64_t CorrectExtendedStart(uint64_t sector) const;
  uint64_t CorrectPrimaryStart(uint64_t sector) const;
  uint64_t CorrectLogicalStart(uint64_t sector);
  uint64_t CorrectPartitionEnd(uint64_t sector) const;

  // --- Sector access (disk_geometry.cpp) ---
  // DiskWrite writes nothing while the engine-wide write switch is off.
  JRV_STATUS DirectRead(uint64_t first, uint32_t count, void* buffer) override;
  JRV_STATUS DirectWrite(uint64_t first, uint32_t count, const void* buffer) override;
  JRV_STATUS DiskRead(uint64_t first, uint32_t count, void* buffer, _PROGRESS_RW_STATISTIC* stat);
  JRV_STATUS DiskWrite(uint64_t first, uint32_t count, const void* buffer,
                       _PROGRESS_RW_STATISTIC* stat);

  // --- The partition list (disk_list.cpp) ---
  // The list walk is the top-level list; "NotFree" skips free blocks; "Ex"
  // walks the logical partitions in place of the extended partition. All
  // give null at the end.
  CPartition* GetFirstPartition() override;
  CPartition* GetLastPartition();
  CPartition* GetNextPartition(CPartition* part);
  CPartition* GetPrevPartition(CPartition* part);
  CPartition* GetNextNotFreePartition(CPartition* part);
  CPartition* GetPrevNotFreePartition(CPartition* part);
  CPartition* GetFirstNotFreePartition();
  CPartition* GetLastNotFreePartition();
  CPartition* GetFirstPartitionEx();
  CPartition* GetLastPartitionEx();
  CPartition* GetNextPartitionEx(CPartition* part);
  CPartition* GetPrevPartitionEx(CPartition* part);
  CPartition* GetFirstNotFreePartitionEx();
  CPartition* GetNextNotFreePartitionEx(CPartition* part);
  CPartition* GetPrevNotFreePartitionEx(CPartition* part);
  CPartition* GetLastNotFreePartitionEx();
  // flags bit 0: the Ex form; bit 1: the not-free form.
  CPartition* GetFirstPartition(uint32_t flags);
  CPartition* GetLastPartition(uint32_t flags);
  CPartition* GetNextPartition(CPartition* part, uint32_t flags);
  CPartition* GetPrevPartition(CPartition* part, uint32_t flags);
  virtual JRV_STATUS CreateFreeBlock(uint64_t first, uint64_t last, CPartition** out);
  void SetSizes(uint64_t first, uint64_t last, tag_Partition* params) const;
  void DeleteFreeBlocksList();
  // Rebuilds the free blocks of the disk and marks partitions that are
  // empty, overhang the disk or overlap another as errors.
  JRV_STATUS CorrectPartitionsList();
  // The rebuild, then the reconciliation with the on-disk table of a
  // dynamic disk or of a GPT disk with a hybrid MBR (disk_listex.cpp).
  JRV_STATUS CorrectPartitionsListEx();
  JRV_STATUS AllignPrimaryList();
  uint8_t GetExtendedType(uint64_t start, uint64_t size) const;
  bool DoesAreaHaveIntersection(uint64_t first, uint64_t last);
  static uint8_t Log2(uint32_t n);

  // --- Look-ups and numbers (disk_lookup.cpp) ---
  // Part numbers count every element from 0 in the full walk (the extended
  // partition followed by its members); volume numbers count the allocated
  // partitions from 1.
  uint32_t GetMaxPrimariesNumber();
  uint32_t GetNotFreePartitionsNumber();
  uint32_t GetFreePartitionsNumber();
  virtual CPartition* GetPartByNumber(uint32_t number);
  CPartition* GetPrimaryPartByNumber(uint32_t number) override;
  CPartition* GetLogicalPartByNumber(uint32_t number) override;
  virtual uint32_t GetPartNumber(CPartition* part);
  virtual uint32_t GetVolumeNumber(CPartition* part);
  virtual uint32_t GetPrimaryVolumeNumber(CPartition* part);
  virtual uint32_t GetLogicalVolumeNumber(CPartition* part);
  virtual CPartition* GetVolumeByNumber(uint32_t number);
  virtual CPartition* GetPrimaryVolumeByNumber(uint32_t number);
  virtual CPartition* GetLogicalVolumeByNumber(uint32_t number);
  virtual CPartition* GetPartByLabel(const char* label);
  CPartition* GetPartByStart(uint64_t start) override;
  virtual CPartition* GetPartByAddress(uint64_t sector);
  virtual CPartition* GetPartByLetter(uint16_t letter);
  virtual CPartition* GetPartByPath(char* path, int rewrite);
  virtual CPartition* GetPartBySymLink(const char* link, const char** rest);
  virtual CPartition* GetPartByVhdSource();
  virtual CPartition* GetBkPart();
  virtual CPartition* GetBkBootPart(bool checkNeighbours);
  CPartition* GetOver2TbRemainderPartition() override { return m_over2Tb; }
  virtual const uint8_t* GetMountedLetters();
  // The valid extended partition; else last error 0x10014 and null.
  virtual CExtendedPartition* GetExtended();
  int FindEmptySlotForNewPartition();
  int IsStoragePool();

  // Hand-built models (tools and tests; Create does the same from a disk
  // item).
  void SetDiskNumber(uint32_t number) { m_diskNumber = number; }
  void SetPartitionStyle(uint32_t style) { m_style = style; }
  // Takes the parameter record; the physical and working geometries and
  // the size follow from it.
  void SetDiskParams(const dprms_& params);
  void SetUsableSectors(uint64_t first, uint64_t last);
  void SetRetained(int on) { m_retained = on ? 1 : 0; }
  void SetDynamic(int on) { m_dynamic = on ? 1 : 0; }
  void SetLvm(int on) { m_lvm = on ? 1 : 0; }
  void SetMBRAbsent(int on) { m_mbrAbsent = on ? 1 : 0; }
  void SetComputer(CComputer* computer) { m_computer = computer; }
  // Appends a partition already bound to this disk at the end of the
  // top-level list, and records it as the extended partition when it is
  // one. No free blocks are made.
  JRV_STATUS AppendPartition(CPartition* part);
  // A free block beyond what the MBR can address; the disk owns it.
  void SetOver2TbRemainderPartition(CPartition* part);

 protected:
  CPartitionBase* PartitionAfter(CPartitionBase* part) override;

 private:
  bool Flag(uint32_t bit) const { return (static_cast<uint32_t>(m_params.flags) & bit) != 0; }
  CExtendedPartition* ValidExtended() const;
  CPartition* NextTop(CPartition* after);
  CPartition* PrevTop(CPartition* before);
  JRV_STATUS InitDiskParams();
  // Sector 0 carries a boot signature and used entries.
  bool HoldsUnreadableTable();
  // The disk item has a partition item of a used entry.
  static bool HasUsedEntryItems(FDISK::IFDiskItem* item);
  // Inserts a new top-level object by its start (disk_add.cpp).
  JRV_STATUS InsertByStart(CPartition* part, bool tailWhenBeyond);
  // The over-2 TB remainder after a rebuild.
  JRV_STATUS CorrectOver2TbRemainder();

  CPartition* m_primarySlots[4] = {};
  uint8_t m_usedSlots = 0;
  uint32_t m_mbrAbsent = 0;
  uint8_t m_mbrSlotCount = 4;
  dprms_ m_params{};
  DiskGeometry m_physical;
  DiskGeometry m_working;
  uint32_t m_diskNumber = 0;
  uint32_t m_mbrConversionAllowed = 1;
  uint32_t m_gptConversionAllowed = 1;
  CExtendedPartition* m_extended = nullptr;
  uint32_t m_style = DISK_STYLE_MBR;
  uint32_t m_retained = 0;
  uint32_t m_savedRetained = 0;
  uint32_t m_logicalError = 0;
  uint32_t m_coreStorage = 0;
  uint32_t m_boundaryCorrection = 1;
  int32_t m_commitHold = 0;
  CComputer* m_computer = nullptr;
  _DISK_INFO m_info{};
  uint32_t m_dynamic = 0;
  uint32_t m_dynamicNative = 0;
  uint32_t m_locked = 0;
  uint64_t m_activeMbrEntry[2] = {};
  _GUID m_diskGuid{};
  char m_lvmUuid[kLvmUuidSize] = {};
  uint32_t m_lvm = 0;
  FDISK::CDiskRWBlock* m_diskRW = nullptr;
  FDISK::IFDiskItem* m_item = nullptr;
  VIMRWBlock* m_internalRW = nullptr;
  FDISK::IFDiskManager* m_manager = nullptr;
  CPartition* m_over2Tb = nullptr;
  uint32_t m_perfValid = 0;
  uint8_t m_perfInfo[16] = {};
  uint32_t m_noEprAlignment = 0;
  uint32_t m_eprToCylinderStart = 1;
  uint32_t m_eprOffset = 0;
  uint64_t m_size = 0;  // sectors; what the disk information reports as the size
  uint64_t m_firstUsable = 0;
  uint64_t m_lastUsable = 0;
  uint8_t m_mountedLetters[26] = {};
};
