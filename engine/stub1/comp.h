// SPDX-License-Identifier: GPL-2.0-or-later
// CComputer: the root of one view of the disk model, below the operation
// manager. It owns the disk objects, kept in ascending order of disk
// number, and finds a disk by number, position or identity.
#pragma once
#include <cstdint>

#include "engine/base/compbase.h"
#include "engine/base/container.h"
#include "engine/stub1/disk.h"

class CPartition;
template <class T>
class PtrsList;

class CComputer : public CComputerBase {
 public:
  CComputer();
  ~CComputer() override;

  // A zeroed identifier of object type 4.
  JRV_STATUS GetID(ObjID_tag* id) override;

  CDisk* GetFirstDisk() override { return GetNextDisk(nullptr); }
  CDisk* GetNextDisk(CDisk* disk);  // null: the first
  CDisk* GetPrevDisk(CDisk* disk);
  CDisk* GetDiskBySlot(uint32_t index);
  uint32_t GetDisksNumber() const { return GetEntries(); }

  CDisk* GetDiskByNumber(uint32_t number) override;
  // The disk that an identifier names: by disk GUID, then LVM UUID, then
  // MBR signature, each tried only when the identifier holds it, then by
  // number. outTried: an identity was searched; outUnique: the match was
  // the only one; outSecond: the duplicate that was found.
  virtual CDisk* GetDiskByID(const ObjID_tag* id, int useNumber, int emptyOnly, int* outTried,
                             int* outUnique, int acceptDuplicate, PtrsList<CDisk>* exclude,
                             int stopAfterIdentity, CDisk** outSecond);
  CDiskBase* GetDiskByIdentity(const ObjID_tag* id) override;
  virtual void DeleteDisksList() { DeleteAllEntries(); }

  // Binds a disk to this computer and its operation manager and links it
  // in by its number: after the last disk with a lower number, or at the
  // end when its number is already present. 0 or the container's error.
  JRV_STATUS InsertDisk(CDisk* disk);

  // 0 for a live object of the right kind; else 0x10011 (disk) or 0x10014
  // (partition).
  static JRV_STATUS Validate(CDisk* disk);
  static JRV_STATUS Validate(CPartition* part);

  void SetIncrementCopy(int on) { m_incrementCopy = on; }
  int IsIncrementCopy() const { return m_incrementCopy; }

 protected:
  CDiskBase* DiskAfter(CDiskBase* disk) override;

 private:
  uint8_t m_mountedLetters[26] = {};
  int m_incrementCopy = 0;
};
