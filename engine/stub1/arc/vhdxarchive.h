// SPDX-License-Identifier: GPL-2.0-or-later
// CVhdXArchive: a set of virtual disk containers that a backup index's
// merge list describes ("complexarchive" in the log). Opening it opens the
// first container and checks that it is an MBR disk; its header holds one
// empty handle area per merged part. It delivers no data: sequential reads
// end at once and its block device transfers nothing.
#pragma once
#include <cstdint>

#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/vhdcontainer.h"

class CStubMan;

class CVhdXArchive : public CArchive {
 public:
  // Takes over the archive's backup index block (may be null).
  explicit CVhdXArchive(CStubMan* man = nullptr,
                        StubBackupInfoIndex::CBackupIndexBlock* index = nullptr);
  ~CVhdXArchive() override;
  CVhdXArchive(const CVhdXArchive&) = delete;
  CVhdXArchive& operator=(const CVhdXArchive&) = delete;

  bool Valid() const { return CBaseObj::Valid() && GetObjType() == OBJ_TYPE_VHDX_ARCHIVE; }
  static bool Valid(const CBaseObj* obj) {
    return obj && obj->Valid() && obj->GetObjType() == OBJ_TYPE_VHDX_ARCHIVE;
  }

  using CArchive::Create;
  JRV_STATUS Create(CPartition* part, const polder::imgref_* ref, const char* password) {
    return CArchive::Create(part, ref, password, nullptr);
  }
  JRV_STATUS Open(uint32_t mode, uint32_t libraryFlag) override;
  JRV_STATUS Close(uint32_t all) override;
  JRV_STATUS ReadHeader() override { return GetHeader() ? JRV_OK : JRV_E_INTERNAL; }
  const polder::IMGHDR* GetRawHeader() override { return GetHeader(); }
  JRV_STATUS CheckIntegrity() override { return JRV_OK; }
  JRV_STATUS SequenceWriteBlock(polder::imgblk_*, const void*, const void*, _PROGRESS_RW_STATISTIC*,
                                uint32_t*) override {
    return JRV_E_NOT_SUPPORTED;
  }
  JRV_STATUS SequenceReadBlock(polder::imgblk_*, void**, void*, _PROGRESS_RW_STATISTIC*,
                               uint32_t*) override {
    return JRV_E_END_OF_ARCHIVE;
  }
  // A new CArcXRWBlock over the set (the caller destroys it).
  JRV_STATUS CreateRWBlock(FDISK::CVolumeRWBlock** block) override;
  JRV_STATUS DeleteArchive(uint32_t flags) override;
  uint64_t GetOverallSize(uint32_t flags) override;
  uint32_t GetOverallFiles() override;
  const polder::imgref_* GetBaseArchiveRef() override;

 private:
  JRV_STATUS OpenFirst();

  vhdarc::Container m_container;
  polder::imgref_* m_baseRef = nullptr;  // owned
};
