// SPDX-License-Identifier: GPL-2.0-or-later
// CVhdArchive: one partition inside one virtual disk container, answering
// the archive interface. The container is opened read-only as a disk, its
// MBR tree is read, one partition is chosen (the backup index's on-disk
// number, else the first) and its file system is mounted; the archive's
// header is built in memory from what they tell, and its data blocks are
// the used sectors of that file system, delivered run by run. It cannot be
// written.
#pragma once
#include <cstdint>

#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/vhdcontainer.h"
#include "polder/imgblk.h"

class CStubMan;
class IWipeBitmap;

class CVhdArchive : public CArchive {
 public:
  // Takes over the archive's backup index block (may be null).
  explicit CVhdArchive(CStubMan* man = nullptr,
                       StubBackupInfoIndex::CBackupIndexBlock* index = nullptr);
  ~CVhdArchive() override;
  CVhdArchive(const CVhdArchive&) = delete;
  CVhdArchive& operator=(const CVhdArchive&) = delete;

  bool Valid() const { return CBaseObj::Valid() && GetObjType() == OBJ_TYPE_VHD_ARCHIVE; }
  static bool Valid(const CBaseObj* obj) {
    return obj && obj->Valid() && obj->GetObjType() == OBJ_TYPE_VHD_ARCHIVE;
  }

  using CArchive::Create;
  JRV_STATUS Create(CPartition* part, const polder::imgref_* ref, const char* password) {
    return CArchive::Create(part, ref, password, nullptr);
  }
  // Both arguments are ignored; opens nest.
  JRV_STATUS Open(uint32_t mode, uint32_t libraryFlag) override;
  // The remaining open count; `all` closes every level.
  JRV_STATUS Close(uint32_t all) override;
  JRV_STATUS ReadHeader() override { return GetHeader() ? JRV_OK : JRV_E_INTERNAL; }
  const polder::IMGHDR* GetRawHeader() override { return GetHeader(); }
  // The record as the base builds it from the header, with the cluster
  // area of the contained file system, which the header does not hold.
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int mode) override;
  JRV_STATUS CheckIntegrity() override { return JRV_OK; }
  JRV_STATUS SequenceWriteBlock(polder::imgblk_*, const void*, const void*, _PROGRESS_RW_STATISTIC*,
                                uint32_t*) override {
    return JRV_E_NOT_SUPPORTED;
  }
  // The next block of used sectors into `buffer` (the header's buffer
  // size); JRV_E_END_OF_ARCHIVE after the last one.
  JRV_STATUS SequenceReadBlock(polder::imgblk_* block, void** data, void* buffer,
                               _PROGRESS_RW_STATISTIC* statistic, uint32_t* count) override;
  // A block device over the chosen partition; the archive is opened when
  // it is not, and stays open.
  JRV_STATUS CreateRWBlock(FDISK::CVolumeRWBlock** block) override;
  JRV_STATUS DeleteArchive(uint32_t flags) override;
  uint64_t GetOverallSize(uint32_t flags) override;
  uint32_t GetOverallFiles() override;
  const polder::imgref_* GetBaseArchiveRef() override;

  // The library's volume of the chosen partition while the archive is
  // open with its header; null otherwise.
  virtual OMVL::COMVL* GetVolumeOMVL();

 private:
  JRV_STATUS OpenFirst();
  JRV_STATUS ChoosePartition(vhdarc::ArcLog& log, int32_t wanted);
  JRV_STATUS MountPartition(vhdarc::ArcLog& log, int32_t wanted);
  JRV_STATUS FillHeader(bool mounted, uint32_t fsKind);
  JRV_STATUS StartSequence();
  void Release();

  vhdarc::Container m_container;
  OMVL::COMVL* m_volume = nullptr;               // owned
  FDISK::CVolumeRWBlock* m_partBlock = nullptr;  // owned
  FDISK::IFDiskItem* m_item = nullptr;           // one reference held
  IWipeBitmap* m_bitmap = nullptr;               // owned
  polder::imgblk_ m_template{};
  uint32_t m_clusterShift = 0;
  uint64_t m_next = 0;
  uint64_t m_runStart = 0;
  uint64_t m_runLength = 0;
  // Where the file system's clusters lie in the partition, in sectors
  // (the header does not hold it; the used-sector bitmap reads it).
  uint64_t m_clusterStart = 0;
  uint64_t m_clustersEnd = 0;
  polder::imgref_* m_baseRef = nullptr;  // owned
};
