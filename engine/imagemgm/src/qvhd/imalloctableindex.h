// SPDX-License-Identifier: GPL-2.0-or-later
// The block index of a QVHD extent: block number -> place of the block's
// record in the extent's data file. Two levels: a first-level table of
// 64-bit positions in the main file (one per group of 1024 blocks, all ones
// while the group has none), read through the window of ImBaseAllocTable,
// and index records "Qea:" of 1024 entries each, appended at the end of the
// main file when their group is first written. Eight records stay cached,
// most recently used first; changed ones and the changed window are written
// back on eviction, on Flush and in the destructor.
//
// Crash order: a record always reaches the file before the first-level entry
// that points to it, so a cut never leaves the table pointing at a record
// that was not written. A record read from the file is untrusted: its head,
// ordinal, size, first block and both checksums are checked before use, and
// a slot whose load failed is emptied so it is never used unchecked.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/qvhd/qvhdblock.h"

namespace VIM {

#pragma pack(push, 1)
// One index entry; 24 bytes 0xFF: the block has no record.
struct QVHD_BlockAddress {
  le::U64 Position;  // in the data file's concatenated parts
  le::U64 Ones1;
  le::U32 UsedSize;  // data length + 32 rounded up to 4096; all ones: unknown
  le::U32 Ones2;
};

struct QvhdIndexRecord {
  QvhdRecordHead Head;  // "Qea:", size 0x7000, ordinal = record number + 1
  le::U32 ExtentIndex;
  le::U64 FirstBlock;
  le::U32 EntriesPerRecord;
  le::U32 Zero;
  QVHD_BlockAddress Entries[1024];
};
#pragma pack(pop)
static_assert(sizeof(QVHD_BlockAddress) == 24);
static_assert(offsetof(QvhdIndexRecord, ExtentIndex) == 32 &&
              offsetof(QvhdIndexRecord, FirstBlock) == 36 &&
              offsetof(QvhdIndexRecord, EntriesPerRecord) == 44 &&
              offsetof(QvhdIndexRecord, Entries) == 52 && sizeof(QvhdIndexRecord) == 24628);

inline constexpr char kQvhdIndexSignature[4] = {'Q', 'e', 'a', ':'};
inline constexpr uint32_t kQvhdIndexEntries = 1024;
inline constexpr uint32_t kQvhdIndexRecordSize = 0x7000;  // reserved in the main file
inline constexpr uint32_t kQvhdIndexWriteSize = 0x6200;   // written
inline constexpr uint32_t kQvhdIndexReadSize = 24628;     // read
inline constexpr uint32_t kQvhdIndexDataLength = 24596;   // after the head
inline constexpr uint32_t kQvhdIndexWindow = 65536;       // first-level entries in memory

class ImAllocTableIndex : public ImBaseAllocTable {
 public:
  static constexpr int kNoSlot = -1;

  ImAllocTableIndex(OMVL::CMemoryManager* mm, OMVL::CLog* log) : ImBaseAllocTable(mm, log) {}
  ~ImAllocTableIndex() override;
  ImAllocTableIndex(const ImAllocTableIndex&) = delete;
  ImAllocTableIndex& operator=(const ImAllocTableIndex&) = delete;

  using ImBaseAllocTable::Init;
  // endPosition: the owner's end of the main file, where new records go.
  uint32_t Init(OMVL::IFile* mainFile, uint64_t tablePosition, uint64_t totalBlocks,
                uint32_t extentIndex, uint32_t entriesPerRecord, uint64_t* endPosition);
  // entry: 24 bytes (QVHD_BlockAddress).
  uint32_t Read(uint64_t block, void* entry) override;
  uint32_t Write(uint64_t block, const void* entry);
  // Writes the slot (kNoSlot: none) if changed, and with window every
  // changed record and then the window if it changed.
  uint32_t Flush(int slot, bool withWindow);
  // Writes the whole first-level table as all ones.
  uint32_t ZeroInit();
  uint64_t GetBATSize() const { return 8 * m_count; }
  static uint32_t GetEntrySize() { return 8; }
  uint64_t GetTotalBlocks() const override { return m_totalBlocks; }

 private:
  struct Slot {
    uint8_t* image = nullptr;  // kQvhdIndexWriteSize bytes
    uint64_t position = ~0ull;
    bool changed = false;
  };
  QvhdIndexRecord* RecordOf(int slot) const {
    return reinterpret_cast<QvhdIndexRecord*>(m_slots[slot].image);
  }
  uint32_t Locate(uint64_t block, uint64_t* record, uint32_t* entry);
  uint64_t FirstLevel(uint64_t record) const;
  void SetFirstLevel(uint64_t record, uint64_t position);
  int FindSlot(uint64_t position) const;
  int LeastRecentlyUsed() const { return m_order[kSlots - 1]; }
  void MoveToFront(int slot);
  uint32_t Load(uint64_t record, uint64_t position, int* slot);
  uint32_t NewRecord(uint64_t record, int* slot);
  void EmptySlot(int slot);
  uint32_t WriteSlot(int slot);
  uint32_t WriteWindow();

  static constexpr int kSlots = 8;
  bool m_initialised = false;
  bool m_windowChanged = false;
  Slot m_slots[kSlots];
  int m_order[kSlots] = {0, 1, 2, 3, 4, 5, 6, 7};  // front: most recently used
  uint64_t m_totalBlocks = 0;
  uint32_t m_entriesPerRecord = kQvhdIndexEntries;
  uint32_t m_extentIndex = 0;
  uint64_t* m_endPosition = nullptr;
};

}  // namespace VIM
