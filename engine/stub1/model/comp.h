// SPDX-License-Identifier: GPL-2.0-or-later
// CComputer: the root of one view of the disk model, below the operation
// manager. It owns the disk objects, kept in ascending order of disk
// number, finds a disk by number, position, block device or identity, asks
// its disks for partitions, and adds the pieces of dynamic-disk and LVM2
// volume groups to the disks that hold them.
#pragma once
#include <cstdint>

#include "engine/base/compbase.h"
#include "engine/base/container.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/partcopylink.h"

class CPartition;
class CStubMan;
class CLogFile;
struct ACT_COPY_DISK_IOSTRUCT;
template <class T>
class PtrsList;
namespace FDISK {
class CDiskRWBlock;
class IFDiskItem;
class IFDiskManager;
struct FDISK_ITEM;
struct LDM_GROUP_INFO;
struct LDM_VOLUME_INFO;
struct LDM_PLEX_INFO;
struct LDM_PART_INFO;
struct LVM_GROUP_INFORMATION;
struct LVM_VOLUME_INFORMATION;
struct LVM_PE_SEGMENT_INFORMATION;
struct LVM_LV_SEGMENT_INFORMATION;
}  // namespace FDISK
namespace OMVL {
class CRWBlock;
}

// How CComputer::GetDiskByID matches an identifier.
struct DiskIdQuery {
  bool useNumber = false;          // the number lookup answers only an empty disk (with emptyOnly)
  bool emptyOnly = false;          // see useNumber
  bool acceptDuplicate = false;    // an identity two disks hold still answers the first
  bool stopAfterIdentity = false;  // no further identity is tried after one the identifier holds
};

class CComputer : public CComputerBase {
 public:
  CComputer();
  ~CComputer() override;

  // A zeroed identifier of object type 4.
  JRV_STATUS GetID(ObjID_tag* id) override;

  // Binds the computer to the manager; with a source, its disks become
  // step copies of the source's disks. The status of the last copy.
  virtual JRV_STATUS Create(CStubMan* man, CComputer* source);
  // The computer's state into a log (the manager's action log when none).
  virtual JRV_STATUS SaveStateToLog(CLogFile* log, int temporary);

  CDisk* GetFirstDisk() override { return GetNextDisk(nullptr); }
  CDisk* GetNextDisk(CDisk* disk);  // null: the first
  // CDisk::BootIni_CorrectErrors with force on every disk (disk_bootini.cpp).
  void BootIni_CorrectErrors(int force);
  CDisk* GetPrevDisk(CDisk* disk);
  CDisk* GetDiskBySlot(uint32_t index);
  uint32_t GetDisksNumber() const { return GetEntries(); }

  CDisk* GetDiskByNumber(uint32_t number) override;
  virtual CDisk* GetDiskByRWBlock(FDISK::CDiskRWBlock* block);
  // The disk that an identifier names: by disk GUID, then LVM UUID, then
  // MBR signature, each tried only when the identifier holds it, then by
  // number. outTried: an identity was searched; outUnique: the match was
  // the only one; outSecond: the duplicate that was found.
  virtual CDisk* GetDiskByID(const ObjID_tag* id, const DiskIdQuery& query, int* outTried,
                             int* outUnique, PtrsList<CDisk>* exclude, CDisk** outSecond);
  CDiskBase* GetDiskByIdentity(const ObjID_tag* id) override;
  // One flag per drive letter A to Z that some disk reports mounted.
  virtual const uint8_t* GetMountedLetters();
  virtual CPartition* GetPartByLabel(const char* label);
  virtual CPartition* GetPartByLetter(uint16_t letter);
  virtual CPartition* GetPartByPath(char* path, int rewrite);
  virtual CPartition* GetPartBySymLink(const char* link, const char** rest);
  virtual CPartition* GetBkPart();
  virtual CPartition* GetBkBootPart(bool checkNeighbours);
  // A scratch file "tmprwblk.bin" on the formatted partition with the most
  // free space (the two partitions to avoid left out); none when no
  // partition takes it. outEnough: the space exceeds wanted (when not 0).
  virtual void GetTmpRWBlock(CPartition* avoid1, CPartition* avoid2, OMVL::CRWBlock** out,
                             uint64_t wanted, int* outEnough);
  // The request's partitions of its source disk onto its target disk
  // (comp_copy.cpp); the block's first word is its total length. Each
  // entry gets the partition its copy created. restore: the copy goes from
  // a container back to a real disk (the copier treats both alike).
  virtual JRV_STATUS CopyDiskEx(ACT_COPY_DISK_IOSTRUCT* request, bool restore);
  // The sectors of the source's partition tables onto the same sectors of
  // the target (same sector size); nothing while writing is disabled.
  virtual JRV_STATUS CopyDiskExtents(CDisk* source, CDisk* target);
  // The dynamic-disk groups of the listed disks become the computer's own.
  // This platform reads a foreign group like its own, so only the disks
  // are checked: JRV_E_DISK_NOT_VALID for one that is not a valid disk.
  virtual JRV_STATUS ImportLdmGroups(PtrsList<CDisk>* disks);
  // One partition copied as a `_COPY_INFO` request (`length` bytes of
  // it) asks; *target: the destination named, then the one made
  // (partcopylink.cpp; "not supported" while the copy code is not loaded).
  JRV_STATUS CopyPartition(const void* request, uint32_t length, CPartition** target,
                           const ComputerCopyOptions& options, float startPercent,
                           float endPercent);
  // The destination brought up to date with the source as a
  // `_MAKE_INCREMENT_INFO` request asks; the log may be null.
  JRV_STATUS IncrementPartition(_MAKE_INCREMENT_INFO* request, uint32_t length, CPartition* source,
                                CPartition* destination, CLogFile* log, float startPercent,
                                float endPercent);
  void SetIncrementCopy(int on) { m_incrementCopy = on; }
  int IsIncrementCopy() const { return m_incrementCopy; }

  // Builds a disk from its item and links it in by number. With a manager
  // the disk holds one reference on it.
  virtual JRV_STATUS AddDisk(FDISK::IFDiskItem* item, CDisk** out, FDISK::IFDiskManager* manager);
  virtual void DeleteDisksList() { DeleteAllEntries(); }

  // Volume groups: every piece of every volume becomes a dynamic volume on
  // the disk that holds it (comp_groups.cpp).
  virtual JRV_STATUS BuildLdmGroup(FDISK::IFDiskItem* group, FDISK::IFDiskManager* manager);
  virtual JRV_STATUS AddLdmItem(FDISK::IFDiskManager* manager, FDISK::IFDiskItem* volumeItem,
                                FDISK::IFDiskItem* diskItem, const FDISK::FDISK_ITEM& diskInfo,
                                const FDISK::LDM_GROUP_INFO& group,
                                const FDISK::LDM_VOLUME_INFO& volume,
                                const FDISK::LDM_PLEX_INFO& plex, const FDISK::LDM_PART_INFO& part);
  // CoreStorage groups (comp_corestorage.cpp). 1 when the partition is a
  // physical volume whose group carries exactly one logical volume, which
  // goes to *logical when asked.
  virtual int CheckCoreStoragePhysicalVolumeHostsSimpleGroup(CPartition* volume,
                                                             CPartition** logical);
  // Appends every logical volume of the group on every disk; 0 without a
  // list or a group identifier, else 1.
  virtual int CoreStorageGetLogicalVolumesForGroup(const char* groupUuid,
                                                   PtrsList<CPartition>* out);
  virtual JRV_STATUS BuildLvmGroup(FDISK::IFDiskItem* group, FDISK::IFDiskManager* manager);
  virtual JRV_STATUS AddLvmItem(FDISK::IFDiskManager* manager, FDISK::IFDiskItem* volumeItem,
                                FDISK::IFDiskItem* extentItem,
                                const FDISK::LVM_GROUP_INFORMATION& group,
                                const FDISK::LVM_VOLUME_INFORMATION& volume,
                                const FDISK::LVM_PE_SEGMENT_INFORMATION& extents,
                                const FDISK::LVM_LV_SEGMENT_INFORMATION& segment);

  // Binds a disk to this computer and its operation manager and links it
  // in by its number: after the last disk with a lower number, or at the
  // end when its number is already present. 0 or the container's error.
  JRV_STATUS InsertDisk(CDisk* disk);

  // 0 for a live object of the right kind; else 0x10011 (disk) or 0x10014
  // (partition).
  static JRV_STATUS Validate(CDisk* disk);
  static JRV_STATUS Validate(CPartition* part);

 protected:
  CDiskBase* DiskAfter(CDiskBase* disk) override;

 private:
  uint8_t m_mountedLetters[26] = {};
  int m_incrementCopy = 0;
};
