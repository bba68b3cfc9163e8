// SPDX-License-Identifier: GPL-2.0-or-later
// CDynamicVolume: one piece of a Windows dynamic (LDM) volume or of an
// LVM2 logical volume on one disk, and the free blocks of dynamic disks
// (kind 7). The pieces of a volume know each other only through the
// volume's identity.
#pragma once
#include <memory>
#include <vector>

#include "engine/stub1/model/part/dynrecords.h"
#include "engine/stub1/model/part/part.h"

class CDynamicVolume : public CPartition {
 public:
  explicit CDynamicVolume(int kind);
  ~CDynamicVolume() override = default;

  // A live object of object type 7.
  bool Valid() const;
  static bool Valid(const CDynamicVolume* part) { return part && part->Valid(); }

  using CPartition::Create;
  using CPartition::CreateCopy;
  // 0x10022 on a disk that is not dynamic.
  JRV_STATUS Create(CDisk* disk, tag_Partition* params) override;
  JRV_STATUS CreateCopy(CDisk* disk, CPartition* source) override;
  bool IsDynamic() override { return true; }
  bool IsLvm() override { return m_lvm != 0; }
  uint64_t GetVolumeSize() override { return m_volumeSize ? m_volumeSize : GetSize(); }

  // From the group's records: an LDM volume, or an LVM2 logical volume.
  virtual JRV_STATUS InitFDiskAndFSData(const FDISK::LDM_GROUP_INFO& group,
                                        const FDISK::LDM_VOLUME_INFO& volume,
                                        const FDISK::LDM_PLEX_INFO& plex,
                                        const FDISK::LDM_PART_INFO& part);
  virtual JRV_STATUS InitFDiskAndFSData(const FDISK::LVM_GROUP_INFORMATION& group,
                                        const FDISK::LVM_VOLUME_INFORMATION& volume,
                                        const FDISK::LVM_PE_SEGMENT_INFORMATION& extents,
                                        const FDISK::LVM_LV_SEGMENT_INFORMATION& segment);
  virtual void SetDynType(uint32_t type) { m_dynType = type; }
  virtual uint32_t GetDynType() const { return m_dynType; }
  virtual const char* GetLvmVolumeUUID() const { return m_lvmVolumeUuid; }
  virtual const char* GetDynVolumeGroupName() const { return m_groupName; }
  virtual const char* GetDynVolumeName() const { return m_volumeName; }
  virtual bool IsDynamicNative() const { return m_dynamicNative != 0; }
  virtual bool IsVolumeFirst() const { return m_volumeFirst != 0; }
  virtual bool IsLdmGroupStateOk() const { return m_groupState == 1; }
  uint32_t GetKind() const { return m_kind; }

  // --- The pieces as one volume (partdyn_volume.cpp) ---
  // Every piece of this volume on the given disks (null: the computer's),
  // this one included; new[], ended by null. Null with the last error set
  // without a disk or computer.
  virtual CDynamicVolume** GetVolumePartitions(PtrsList<CDisk>* disks);
  bool IsPieceOf(CPartition* part) override;
  // No other volume of the computer has this group and volume name.
  bool IsVolumeUniqueByName();
  // Shares the volume's used size out over its pieces in order.
  virtual void RearrangeVolumeUsedSize();
  bool IsOEM() override { return false; }
  bool IsSupported() override { return true; }
  uint64_t GetFSSize() override {
    return m_volumeFsSize ? m_volumeFsSize : CPartition::GetFSSize();
  }
  void SetVolumeSize(const uint64_t& size) override;
  void SetVolumeFSSize(const uint64_t& size) override;
  void SetVolumeUsedSize(const uint64_t& size) override;
  uint64_t GetVolumeUsedSize() override;
  uint16_t GetNTFSVersion() override { return IsNTFS() ? m_ntfsVersion : 0; }
  // These change the model of every piece.
  using CPartition::SetLabel;
  JRV_STATUS SetLabel(const uint8_t* label) override;
  JRV_STATUS SetNTFSVersion(uint16_t version) override;
  JRV_STATUS SetSerialNumber(const uint8_t* serial) override;
  JRV_STATUS SetPhysicalFileSystem(CFileSystem* fs) override;
  void SetPhysicalPartition(CPartition* part) override;
  JRV_STATUS CorrectInfo(_PARTITION_INFO* info) override;
  // These change the volume once and the model of every piece.
  JRV_STATUS ChangeSerialNumber(const uint8_t* serial) override;
  JRV_STATUS ChangeLabel(_PARTITION_INFO* info) override;
  void MarkUnformatted() override;

  // --- The volume as a whole (partdyn_ops.cpp, partdyn_actions.cpp) ---
  // The partition's identifier with the volume's GUID.
  JRV_STATUS GetID(ObjID_tag* id) override;
  // The partition's record, the dynamic and LVM2 state bits and the
  // group's and volume's names and identifiers (dyninfo.h).
  JRV_STATUS GetInfo(_PARTITION_INFO* info, const InfoOptions& options = {}) override;
  // Every piece reads its file system again from the volume.
  JRV_STATUS ReinitInfo(bool quiet) override;
  // Applied: the volume is formatted once, through its first piece, and
  // every piece reads it back. Recorded: every piece takes the new file
  // system in the model.
  JRV_STATUS Format(_PARTITION_INFO* info, uint8_t versionClass,
                    const FormatOptions& options) override;
  // the file system keeps what it lacked of the volume.
  void FollowEntryResize();
  // A mounted volume is not taken from the system: JRV_E_RESTART_NEEDED.
  JRV_STATUS Lock(const LockOptions& options) override;
  // Through the table item only, which knows every piece of the volume.
  JRV_STATUS CreateVolumeRWBlock(uint32_t flags) override;
  JRV_STATUS GetActionFlags(ACT_FLAGS* flags, int redistribution) override;

 private:
  using Pieces = std::unique_ptr<CDynamicVolume*[]>;
  // GetVolumePartitions with no disk list, owned.
  Pieces ValidPieces();
  JRV_STATUS ApplyFormat(_PARTITION_INFO* request, uint8_t versionClass, int quick);
  JRV_STATUS RecordFormat(_PARTITION_INFO* request, int confirm);
  // Resize and move of a simple LDM volume, by disk style and settings.
  void SimpleVolumeActions(ACT_FLAGS* flags, CDisk* disk);

  // Steps shared by both record forms: the file system from the record,
  // and the table-entry copy of the piece.
  JRV_STATUS FinishInit(uint64_t start, uint64_t length);
  // Whether p is a piece of this volume (the disk walk's test).
  bool SameVolume(CDynamicVolume* p, bool allDisks);
  // The pieces, this one at least, without touching the last error.
  std::vector<CDynamicVolume*> Walk(PtrsList<CDisk>* disks);

  uint32_t m_kind;
  uint32_t m_dynamicNative = 0;
  uint32_t m_volumeFirst = 1;
  uint64_t m_volumeSize = 0;
  uint64_t m_volumeFsSize = 0;
  uint64_t m_volumeUsedSize = 0;
  uint32_t m_dynType = 0;
  uint32_t m_groupState = 0;
  uint32_t m_lvm = 0;
  char m_groupName[32] = {};
  char m_volumeName[32] = {};
  _GUID m_groupGuid{};
  char m_lvmGroupUuid[40] = {};
  char m_lvmVolumeUuid[40] = {};
  char m_segmentName[32] = {};
  char m_segmentUuid[40] = {};
};
