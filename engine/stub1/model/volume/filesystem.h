// SPDX-License-Identifier: GPL-2.0-or-later
// CFileSystem: the file system of one partition as the model knows it: a
// copy of the partition's information record and the file-system object
// that really describes the data on disk (the physical one). For an
// ordinary partition whose file system was read that is the object
// itself; for a dynamic volume that of the partition below it; none for
// an unformatted partition.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_part.h"
#include "engine/base/baseobj.h"

class CPartition;

class CFileSystem : public CBaseObj {
 public:
  explicit CFileSystem(CPartition* partition);
  ~CFileSystem() override = default;

  // Takes the record and, with physical given, that object's physical file
  // system; otherwise reads the partition's file system. Always 0.
  virtual JRV_STATUS CreateFileSystem(_PARTITION_INFO* info, CFileSystem* physical);
  // No physical file system, a zero record.
  virtual void DestroyFileSystem();
  // The record copy, its first word set to the record's size.
  virtual JRV_STATUS GetInfo(_PARTITION_INFO* info);
  virtual JRV_STATUS SetInfo(const _PARTITION_INFO* info);
  virtual CFileSystem* GetPhysicalFileSystem() const { return m_physical; }
  // Takes the physical file system and, from its record, the used, file-
  // system and minimum sizes (the minimum rounded up to whole cylinders).
  virtual JRV_STATUS SetPhysicalFileSystem(CFileSystem* physical);
  virtual CPartition* GetPartition() const { return m_partition; }

  // The record copy itself.
  _PARTITION_INFO& Record() { return m_info; }
  const _PARTITION_INFO& Record() const { return m_info; }

 private:
  _PARTITION_INFO m_info{};
  CPartition* m_partition;
  CFileSystem* m_physical = nullptr;
};
