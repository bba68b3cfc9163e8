// SPDX-License-Identifier: GPL-2.0-or-later
// CVolumeReader: the source side of a partition backup. It borrows the
// partition's volume, builds the file-system library's file tree over a
// protected view of it (exclusions are applied in the view only: the
// volume is never written), hands out the used-cluster bitmap, reads runs
// of sectors from the view for the archive writer, and saves the tree and
// the backup's identity into the archive's index file.
//
// IsBitmapFilled tells whether a stretch of a cluster bitmap holds a used
// cluster.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CArchive;
class CPartition;
class OMVLBasicMessagesHandler;
struct _BACKUP_INFO;
struct _PROGRESS_RW_STATISTIC;
namespace OMVL {
class CRWBlock;
class IFileTree;
}  // namespace OMVL

// Tree modes of the constructor: what a backup and a writer pass.
inline constexpr char kVolumeTreeBackup = 2, kVolumeTreeWriter = 0;

class CVolumeReader {
 public:
  // masks: the caller's UTF-16 exclusion list (kept, not owned), or null.
  // writers: the writer list of a snapshot (none exists here). The hot
  // flag and the reserved pointer are the callers' and change nothing.
  CVolumeReader(CPartition* partition, int hot, char treeMode, const void* masks,
                const char* writers, void* reserved);
  ~CVolumeReader();
  CVolumeReader(const CVolumeReader&) = delete;
  CVolumeReader& operator=(const CVolumeReader&) = delete;

  // The constructor's error; 0 when the reader is usable.
  JRV_STATUS GetLastError() const { return m_lastError; }

  // Builds the file tree; `archive` (may be null) is remembered, and its
  // backup parameters decide whether an index is wanted. low and high
  // bound the progress of the scan.
  JRV_STATUS InitFileTree(CArchive* archive, float low, float high);
  // The sectors in front of cluster 0, the bitmap (owned by the reader
  // until the next call or its end) and the number of clusters; each out
  // pointer may be null.
  JRV_STATUS GetBitmap(uint64_t* dataStart, uint8_t** bitmap, uint64_t* clusters);
  // Writes the index file the backup parameters ask for; 0 when they ask
  // for none.
  JRV_STATUS SaveIndexFile(CArchive* archive);
  // count sectors from `start` (relative to the volume) out of the
  // protected view. A failed read reports its code and leaves the
  // statistic as it was.
  JRV_STATUS Read(uint64_t start, uint32_t count, void* buffer, _PROGRESS_RW_STATISTIC* statistic);
  // Bytes of the protected view; 0 without one.
  uint64_t GetSize();
  void DestroyFileTree();

 protected:
  friend class CVolumeWriter;
  CPartition* Partition() const { return m_partition; }
  OMVL::CRWBlock* VolumeBlock() const { return m_volume; }
  uint32_t SectorSize() const { return m_sectorSize; }

 private:
  JRV_STATUS BuildTree(bool writing, bool wantIndex, float low, float high);
  JRV_STATUS CheckedRecord(uint64_t* dataStart, uint64_t* clusters);
  JRV_STATUS WriteIndex(CArchive* archive, const _BACKUP_INFO& info);
  void FreeBitmap();

  CPartition* m_partition;
  OMVL::CRWBlock* m_volume = nullptr;
  CArchive* m_archive = nullptr;
  char m_treeMode;
  const void* m_masks;
  OMVL::CRWBlock* m_protected = nullptr;
  OMVL::CRWBlock* m_scratch = nullptr;
  OMVL::IFileTree* m_tree = nullptr;
  OMVLBasicMessagesHandler* m_handler = nullptr;
  uint8_t* m_bitmap = nullptr;
  JRV_STATUS m_lastError = JRV_OK;
  uint32_t m_sectorSize = 512;
};

// 1 when any of the first `bits` bits of the bitmap is set, else 0 (also
// for a null bitmap).
uint32_t IsBitmapFilled(const uint8_t* bitmap, uint32_t bits);
