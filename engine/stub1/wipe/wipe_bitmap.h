// SPDX-License-Identifier: GPL-2.0-or-later
// The wipe bitmaps over the model's objects: a partition's volume (from its
// file system's cluster bitmap), the partition an archive holds (from the
// cluster bitmap of its volume), a whole disk and an extended partition
// (each consulting a bitmap of the partition inside it that holds an
// address). CreateWipeBitmap builds the right one for an object.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/wiper/wipebitmap.h"

class CArchive;
class CBaseObj;
class CDisk;
class CExtendedPartition;
class CPartition;

class CWipeVolumeBitmap : public CWipeBitmap {
 public:
  CWipeVolumeBitmap(CPartition* partition, bool fake, bool checkRequired, bool freeOnly)
      : CWipeBitmap(fake, checkRequired, freeOnly), m_partition(partition) {}
  // An archive's bitmap is never checked first: the archive is read only.
  CWipeVolumeBitmap(CArchive* archive, bool fake, bool freeOnly)
      : CWipeBitmap(fake, false, freeOnly), m_archive(archive) {}
  ~CWipeVolumeBitmap() override;

  uint32_t GetContinuesBlock(uint64_t address, uint64_t& start, uint64_t& count,
                             State state) override;
  uint64_t GetElementsNumber(State state) override;
  uint32_t Init() override;
  State GetElementState(uint64_t address) const override;
  uint64_t GetMaxAddress() const override { return m_maxAddress; }

  virtual uint32_t InitByPartition();
  virtual uint32_t InitByArchive();

 private:
  CPartition* m_partition = nullptr;
  CArchive* m_archive = nullptr;
  std::unique_ptr<uint8_t[]> m_archiveBits;  // the answer read from the archive's volume
  const uint8_t* m_bits = nullptr;           // bit i of byte i/8 = cluster i in use
  std::unique_ptr<uint8_t[]> m_estimate;     // the bits of a fake bitmap
  bool m_partitionBits = false;              // m_bits is the partition's own
  // A free-space wipe of a partition whose free clusters are not known:
  // every sector is kept.
  bool m_allUsed = false;
  uint32_t m_clusterSize = 1;  // sectors
  uint64_t m_bitmapStart = 0;
  uint64_t m_tailStart = 0;
  bool m_keepTail = false;  // the sectors after the clusters belong to the file system
  uint64_t m_maxAddress = 0;
  uint64_t m_freeCount = kUnknown;
};

// In a free-space wipe a sector of a container is free only when a
// partition or free block of the container holds it and every one that
// holds it calls it free: entries that overlap (a damaged table) keep
// whatever any of them keeps, and sectors no entry holds (the tables
// themselves) are kept.
class CWipeContainerBitmap : public CWipeBitmap {
 public:
  ~CWipeContainerBitmap() override;
  uint32_t Init() override;
  State GetElementState(uint64_t address) const override;

  virtual CPartition* GetFirstPartition() const = 0;
  virtual uint64_t GetContainerStartAddress() const = 0;

 protected:
  using CWipeBitmap::CWipeBitmap;
  virtual CPartition* NextChild(CPartition* child) const = 0;

 private:
  struct Child {
    CPartition* partition = nullptr;
    uint64_t start = 0;  // in the container
    uint64_t size = 0;
    IWipeBitmap* bitmap = nullptr;  // made when first asked, kept
    bool unreadable = false;        // no bitmap could be made: every sector kept
  };
  State ChildState(Child& child, uint64_t address) const;

  std::unique_ptr<Child[]> m_children;
  uint32_t m_childCount = 0;
};

class CWipeDiskBitmap : public CWipeContainerBitmap {
 public:
  CWipeDiskBitmap(CDisk* disk, bool fake, bool checkRequired, bool freeOnly, bool keepFirst)
      : CWipeContainerBitmap(fake, checkRequired, freeOnly), m_disk(disk), m_keepFirst(keepFirst) {}

  uint32_t GetContinuesBlock(uint64_t address, uint64_t& start, uint64_t& count,
                             State state) override;
  uint32_t Init() override;
  State GetElementState(uint64_t address) const override;
  uint64_t GetMaxAddress() const override;
  CPartition* GetFirstPartition() const override;
  uint64_t GetContainerStartAddress() const override { return 0; }

 protected:
  CPartition* NextChild(CPartition* child) const override;

 private:
  CDisk* m_disk;
  bool m_keepFirst;
};

class CWipeExtendedPartitionBitmap : public CWipeContainerBitmap {
 public:
  CWipeExtendedPartitionBitmap(CExtendedPartition* extended, bool fake, bool checkRequired,
                               bool freeOnly);
  uint32_t GetContinuesBlock(uint64_t address, uint64_t& start, uint64_t& count,
                             State state) override;
  uint32_t Init() override;
  State GetElementState(uint64_t address) const override;
  uint64_t GetMaxAddress() const override;
  CPartition* GetFirstPartition() const override;
  uint64_t GetContainerStartAddress() const override { return m_start; }

 protected:
  CPartition* NextChild(CPartition* child) const override;

 private:
  CExtendedPartition* m_extended;
  uint64_t m_start = 0;
  uint32_t m_trackSize = 0;
  std::unique_ptr<uint64_t[]> m_records;  // sectors of the extended boot records
  uint32_t m_recordCount = 0;
};

// Flags WIPE_BITMAP_* (engine/wiper/wipebitmap.h). When Init fails the
// output still holds the bitmap, for the caller to destroy.
uint32_t CreateWipeBitmap(CBaseObj* object, uint32_t flags, IWipeBitmap** out);
void DestroyWipeBitmap(IWipeBitmap* bitmap);
