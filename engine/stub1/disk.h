// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the model of one whole disk. It holds the disk's parameters, its
// two geometries, its partition style and identity, and owns the list of
// its top-level partition objects in disk order: allocated partitions,
// free blocks and at most one extended partition, which holds the logical
// partitions itself.
#pragma once
#include <cstdint>

#include "engine/base/container.h"
#include "engine/base/diskbase.h"
#include "engine/platform/disks/dprms.h"
#include "engine/stub1/part.h"
#include "prim/guid.h"

class CComputer;
class CPartition;
class CExtendedPartition;
struct _PROGRESS_RW_STATISTIC;
struct _DISK_INFO;
template <class T>
class PtrsList;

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

  // Deletes every partition object and clears what points into them.
  void DeletePartitionsList();

  // Model building without the partition-table library (tools and tests;
  // Create does the same from a disk item).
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
  // Appends a partition already bound to this disk (CPartition::Create) at
  // the end of the top-level list, and records it as the extended
  // partition when it is one. No free blocks are made.
  JRV_STATUS AppendPartition(CPartition* part);
  // A free block beyond what the MBR can address; the disk owns it.
  void SetOver2TbRemainderPartition(CPartition* part);

  // Identity.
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

  // Not supported until the disk information record exists:
  // JRV_E_NOT_SUPPORTED.
  virtual JRV_STATUS GetInfo(_DISK_INFO* info);

  // The computer when it is valid; else last error 0x1100F and null.
  virtual CComputer* GetComputer();
  void GetDiskParams(dprms_* params) const override;
  const DiskGeometry& GetPhysicalGeometry() const { return m_physical; }
  const DiskGeometry& GetWorkingGeometry() const { return m_working; }

  // Style and flags.
  bool IsMBR() const override { return m_style == DISK_STYLE_MBR; }
  bool IsGPT() const override { return m_style == DISK_STYLE_GPT; }
  bool IsAPT() const override { return m_style == DISK_STYLE_APT; }
  bool IsMBRAbsent() const { return m_mbrAbsent != 0; }
  bool IsDynamic() const override { return m_dynamic != 0; }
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
  bool IsThrottle() const { return Flag(DISK_FLAG_THROTTLE); }
  bool IsSSD() const { return Flag(DISK_FLAG_SSD); }
  bool IsSSD_Wipe() const { return Flag(DISK_FLAG_SSD_WIPE); }
  bool IsEBIOS() const { return true; }
  bool IsOver2Tb() const;
  bool IsEmpty();

  // Sizes and geometry, in sectors of the disk.
  uint32_t GetSectorSize() const override;  // 512 when none is recorded
  uint64_t GetSize() const override { return m_size; }
  uint64_t GetEnd() const { return m_size - 1; }
  uint64_t GetCHSSize(bool physical) const override;
  uint64_t GetFirstUsableSector() const { return m_firstUsable; }
  uint64_t GetLastUsableSector() const { return m_lastUsable; }
  uint64_t GetUsableSize() const { return m_lastUsable + 1; }
  uint32_t GetCylinderSize() const { return m_working.heads * m_working.sectorsPerTrack; }
  uint32_t GetTrackSize() const override { return m_working.sectorsPerTrack; }
  uint32_t GetHeads() const override { return m_working.heads; }
  uint64_t GetCylinders() const override { return m_working.cylinders; }
  uint64_t GetAbsoluteSector(uint64_t cylinder, uint32_t head, uint32_t sector) const;
  // Sets the working geometry's heads and sectors per track; with both
  // non-zero its cylinders follow from the disk's total sectors.
  void SetGeometry(uint32_t heads, uint32_t sectorsPerTrack);
  // Cylinder by the working geometry; head and 1-based sector in track by
  // the physical one.
  uint64_t GetCylinder(uint64_t sector) const override;
  uint8_t GetSide(uint64_t sector) const override;
  uint8_t GetSector(uint64_t sector) const override;
  // All three by the physical geometry; false (outputs untouched) when it
  // is empty or an output is null.
  bool GetCHS(uint64_t sector, uint16_t* cylinder, uint8_t* head, uint8_t* sectorInTrack) const;

  // Sector access. Only disks without a block device of their own exist so
  // far: they go through the raw sector I/O. DiskWrite writes nothing while
  // the engine-wide write switch is off.
  JRV_STATUS DirectRead(uint64_t first, uint32_t count, void* buffer) override;
  JRV_STATUS DirectWrite(uint64_t first, uint32_t count, const void* buffer) override;
  JRV_STATUS DiskRead(uint64_t first, uint32_t count, void* buffer, _PROGRESS_RW_STATISTIC* stat);
  JRV_STATUS DiskWrite(uint64_t first, uint32_t count, const void* buffer,
                       _PROGRESS_RW_STATISTIC* stat);

  // Walking the partitions. The list walk is the top-level list; "NotFree"
  // skips free blocks; "Ex" walks the logical partitions in place of the
  // extended partition. All give null at the end.
  CPartition* GetFirstPartition() override;
  CPartition* GetLastPartition();
  CPartition* GetNextPartition(CPartition* part);
  CPartition* GetPrevPartition(CPartition* part);
  CPartition* GetFirstNotFreePartition();
  CPartition* GetNextNotFreePartition(CPartition* part);
  CPartition* GetFirstNotFreePartitionEx();
  CPartition* GetNextNotFreePartitionEx(CPartition* part);

  // Counts: primaries count the extended partition as one.
  uint32_t GetPrimaryNumber();
  uint32_t GetLogicalNumber();
  uint32_t GetPartitionsNumber() { return GetPrimaryNumber() + GetLogicalNumber(); }

  // Look-ups. Part numbers count every element from 0 in the full walk
  // (the extended partition followed by its members); volume numbers count
  // the allocated partitions from 1.
  virtual CPartition* GetPartByNumber(uint32_t number);
  CPartition* GetPrimaryPartByNumber(uint32_t number) override;
  CPartition* GetLogicalPartByNumber(uint32_t number) override;
  virtual uint32_t GetPartNumber(CPartition* part);
  virtual uint32_t GetVolumeNumber(CPartition* part);
  CPartition* GetPartByStart(uint64_t start) override;
  // The valid extended partition; else last error 0x10014 and null.
  virtual CExtendedPartition* GetExtended();
  CPartition* GetOver2TbRemainderPartition() override { return m_over2Tb; }

 protected:
  CPartitionBase* PartitionAfter(CPartitionBase* part) override;

 private:
  bool Flag(uint32_t bit) const { return (static_cast<uint32_t>(m_params.flags) & bit) != 0; }
  CExtendedPartition* ValidExtended() const;
  CPartition* NextTop(CPartition* after);
  // The next allocated entry after a top-level one, descending into the
  // extended partition.
  CPartition* NextNotFreeTopEx(CPartition* after);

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
  uint32_t m_logicalError = 0;
  uint32_t m_coreStorage = 0;
  uint32_t m_boundaryCorrection = 1;
  int32_t m_commitHold = 0;
  CComputer* m_computer = nullptr;
  uint64_t m_size = 0;  // sectors; what the disk information reports as the size
  uint32_t m_dynamic = 0;
  uint32_t m_dynamicNative = 0;
  uint32_t m_locked = 0;
  _GUID m_diskGuid{};
  char m_lvmUuid[kLvmUuidSize] = {};
  uint32_t m_lvm = 0;
  CPartition* m_over2Tb = nullptr;
  uint64_t m_firstUsable = 0;
  uint64_t m_lastUsable = 0;
};
