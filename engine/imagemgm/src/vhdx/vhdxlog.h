// SPDX-License-Identifier: GPL-2.0-or-later
// The VHDX transaction log: a circular region of 4 KiB-aligned entries,
// each read, judged and written through a LogEntryIterator. A log
// whose GUID in the header is not zero may hold changes that have not all
// reached their places; they are replayed before anything else is read.
//
// Replay order: the active sequence (the valid run of entries with the
// highest sequence number whose tail lies inside it) is applied from its
// tail to its head, flushed, and only then is the log GUID cleared in the
// header, so a replay cut anywhere is simply done again on the next open.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"
#include "engine/imagemgm/src/vhdx/vhdxheaders.h"
#include "engine/imagemgm/src/vhdx/vhdxlogiterator.h"

namespace VIM::VHDX {

// The largest log this reader replays, whatever a header claims.
inline constexpr uint64_t kMaxLogLength = 256 * kMiB;

class VhdxTransactionLog : public ImBase {
 public:
  using ImBase::ImBase;
  ~VhdxTransactionLog() override;
  // The region (checked against the file before a replay) and the header
  // manager through which the log GUID is read and cleared.
  uint32_t Init(ImFile* file, uint64_t logOffset, uint64_t logLength, HeaderManager* headers);
  uint32_t IsLogEmpty(bool* empty);
  // Replays the active sequence, if any, and empties the log.
  uint32_t FlushToFinalDst();
  // Writes whole 4 KiB sectors at a 4 KiB-aligned file offset through the
  // log: a new log GUID in the header, the entry, then the sectors in
  // place, then the log emptied, each step flushed before the next. A cut
  // anywhere leaves the old sectors or, after a replay, the new ones.
  uint32_t WriteThroughLog(uint64_t fileOffset, const uint8_t* sectors, uint32_t count);

 private:
  struct Sequence {
    uint64_t tail = 0;  // log offset of the first entry to apply
    uint64_t count = 0;
    uint64_t headSequence = 0;
    uint64_t lastFileOffset = 0;
  };
  // The region bounds every replay and write.
  uint32_t CheckRegion(uint64_t fileSize) const;
  // Moves the iterator to a position; *ours tells whether a valid entry of
  // this log's GUID lies there.
  uint32_t SetPosOurs(LogEntryIterator& it, uint64_t at, bool* ours) const;
  uint32_t FindActiveSequence(LogEntryIterator& it, Sequence* best, bool* found);
  // Applies the iterator's current entry; fileEnd bounds every write.
  uint32_t ApplyEntry(LogEntryIterator& it, uint64_t fileEnd);
  uint32_t SetLogGuid(const _GUID& guid);

  ImFile* m_file = nullptr;
  HeaderManager* m_headers = nullptr;
  uint64_t m_offset = 0;
  uint64_t m_length = 0;
  _GUID m_guid{};
};

// The image file as the block table and the metadata see it when their
// changes go through the log: reads go straight to the file, writes of
// whole 4 KiB sectors (read, changed and written back when a write covers
// less) go through the log.
class VhdxSecureFile final : public OMVL::IFile, public MmAllocated {
 public:
  VhdxSecureFile(ImFile* file, VhdxTransactionLog* log, OMVL::CMemoryManager* mm)
      : m_file(file), m_log(log), m_mm(mm) {}
  ~VhdxSecureFile() = default;
  VhdxSecureFile(const VhdxSecureFile&) = delete;
  VhdxSecureFile& operator=(const VhdxSecureFile&) = delete;
  // Owned by the disk, which destroys it; closing changes nothing.
  uint32_t Close() override { return 0; }
  uint32_t Flush() override { return m_file->Flush(); }
  uint32_t GetSize(uint64_t* size) override { return m_file->GetSize(size); }
  uint32_t SetSize(uint64_t size) override { return m_file->SetSize(size); }
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
    return m_file->ReadBytes(offset, buffer, length);
  }
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override;
  uint32_t GetTimes(uint64_t* a, uint64_t* b, uint64_t* c) override {
    return m_file->GetTimes(a, b, c);
  }

 private:
  ImFile* m_file;
  VhdxTransactionLog* m_log;
  OMVL::CMemoryManager* m_mm;
};

}  // namespace VIM::VHDX
