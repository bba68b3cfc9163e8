// SPDX-License-Identifier: GPL-2.0-or-later
// CVolumeSequenceReader: the used sectors of one volume in ascending order,
// taken from the volume's wipe bitmap and handed out in chunks of at most
// kChunkSectors. A copy that reads only these never spends time on free
// clusters, and never reads past the file system's own view of the volume.
#pragma once
#include <cstdint>
#include <memory>

class CPartition;
class IWipeBitmap;
namespace OMVL {
class CRWBlock;
}

class CVolumeSequenceReader {
 public:
  static constexpr uint32_t kChunkSectors = 4096;

  // One chunk of used sectors: `count` sectors from `start`, in `buffer`,
  // which holds kChunkSectors sectors of `units` bytes.
  struct BLOCK {
    explicit BLOCK(uint32_t units);
    uint64_t start = 0;
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t count = 0;
  };

  // noLock: the caller reads through a snapshot; the reader neither locks
  // the partition nor asks for its plain block. skipSystemFiles: the
  // paging and hibernation files are left out.
  CVolumeSequenceReader(CPartition* partition, bool noLock, bool skipSystemFiles);
  ~CVolumeSequenceReader();
  CVolumeSequenceReader(const CVolumeSequenceReader&) = delete;
  CVolumeSequenceReader& operator=(const CVolumeSequenceReader&) = delete;

  // Takes the read lock, the volume's RW block and its bitmap of used
  // sectors. Leaves the reader created even when it fails.
  uint32_t Create();
  // The next chunk; JRV_E_END_OF_ARCHIVE when no used sector is left.
  uint32_t ReadBlock(BLOCK* block);
  // The number of used sectors of the volume; 0 when the reader is not created.
  uint64_t GetSectorsNumberToRead();
  uint32_t _CheckState() const;

 private:
  enum State : uint32_t { kConstructed = 0, kCreated = 1, kReading = 2 };

  State m_state = kConstructed;
  CPartition* m_partition;
  OMVL::CRWBlock* m_block = nullptr;
  IWipeBitmap* m_bitmap = nullptr;
  bool m_locked = false;
  uint32_t m_clusterSize = 0;
  uint64_t m_next = 0;      // where the next run search starts
  uint64_t m_runStart = 0;  // the rest of the current run
  uint64_t m_runLeft = 0;
  bool m_noLock;
  bool m_skipSystemFiles;
};
