// SPDX-License-Identifier: GPL-2.0-or-later
// The cursor over the log region: it reads the entry at a 4 KiB-aligned
// position into a cache, judges it, turns it into a LogEntryInternal, and
// writes a LogEntryInternal in its stored form (header, descriptors, then
// one data sector per data descriptor, CRC-32C over the whole).
//
// The region is circular, as other writers use it: an entry read at a
// position may run past the region's end and go on at its start. Entries
// this cursor writes never do; one that does not fit before the end is
// placed at the start.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"
#include "engine/imagemgm/src/vhdx/vhdxlogentry.h"
#include "engine/imagemgm/src/vhdx/vhdxparentlocator.h"

namespace VIM::VHDX {

// The 64-byte entry header at an absolute file offset.
uint32_t ReadStructute(ImFile* file, uint64_t fileOffset, LogEntryHeader& header);

class LogEntryIterator : public ImBase {
 public:
  // A byte offset from the start of the log region.
  struct Position {
    explicit Position(uint64_t v = 0) : value(v) {}
    bool operator!=(const Position& other) const { return value != other.value; }
    uint64_t value;
  };

  LogEntryIterator(OMVL::CMemoryManager* mm, OMVL::CLog* log);
  ~LogEntryIterator() override;

  // Offset and length: multiples of 1 MiB, the length not 0.
  uint32_t Init(ImFile* file, uint64_t logOffset, uint64_t logLength);
  // Reads the entry at pos; valid tells whether a sound entry lies there.
  uint32_t SetPos(Position pos, bool& valid);
  // To the position after the current entry when it is valid, else 4 KiB
  // on, round the region.
  uint32_t Increment(bool& wasValid, bool& isValid);
  Position GetPos() const { return m_pos; }
  bool IsCurrentEntryValid() const;
  // The cached entry's header, looked at in place; null unless valid.
  const LogEntryHeader* GetCachedHeader() const;
  uint32_t GetCachedLogEntry(LogEntryInternal& entry);
  // At the current position, or at 0 when the entry does not fit before
  // the region's end; the iterator then stands on the written entry.
  uint32_t WriteLogEntry(LogEntryInternal& entry);
  void EmptyCache();

  // Null when the buffer of len bytes does not hold the piece.
  static LogEntryHeader* LookupHeaderOnNativeLogEntry(void* p, uint64_t len);
  static LogDescriptor* LookupDescriptorOnNativeLogEntry(void* p, uint64_t len, uint32_t index);
  static LogDataSector* LookupDataSectorOnNativeLogEntry(void* p, uint64_t len,
                                                         uint32_t descriptorCount,
                                                         uint32_t dataIndex);
  static uint32_t CalculateNativeEntryLength(uint32_t descriptorCount,
                                             uint32_t dataDescriptorCount);
  static bool ValidateNativeLogEntry(const void* p, uint64_t len);
  static bool ConvertDescInfoInternalToNativeForm(const DescriptorInfoInternal* info,
                                                  uint64_t sequenceNumber, LogDescriptor* desc,
                                                  LogDataSector* sector);
  // A data record gets a new 4 KiB buffer from the memory manager, which
  // the caller frees.
  bool ConvertDescInfoNativeToInternalForm(const LogDescriptor* desc, const LogDataSector* sector,
                                           DescriptorInfoInternal* info);

 private:
  // length bytes from a log position, going on at the region's start.
  uint32_t ReadCircular(uint64_t pos, uint8_t* out, uint64_t length);
  uint32_t FillNative(LogEntryInternal& entry, uint32_t length);

  Position m_pos{0};
  OpaqueData m_cache{nullptr, 0};
  ImFile* m_file = nullptr;
  uint64_t m_logOffset = 0;
  uint64_t m_logLength = 0;
};

}  // namespace VIM::VHDX
