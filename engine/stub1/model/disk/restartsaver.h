// SPDX-License-Identifier: GPL-2.0-or-later
// CJrvRestartSaver: the restart record of a long file-system operation
// (a move or resize of a partition's data by the file-system library).
//
// What must hold: at every moment a power loss can strike, the disk's
// former sector 0 is on the disk, either in sector 0 itself or, while the
// record stands there, in the header sector of the current area. So the
// former sector 0 is written and flushed to the header sector before
// sector 0 is touched, and the record is written and flushed before the
// caller's operation touches any data. Stop puts the former sector back,
// byte for byte, except for the partition table that the operation
// rewrote in the meantime. The areas lie outside every partition: behind
// the disk's last usable sector, in two unused sectors of the first
// track, or, on a GPT disk whose first partition starts too early for
// those (a Mac's EFI system partition at sector 40), in the free sectors
// between the GPT's entry array and the first partition. An area in front
// of the first partition is taken while it holds nothing, or what a cut
// in a record's life left there: its header sector still holding the
// former sector 0, or the engine's own sector its mark. Such an area is
// cleared before it is used, and every area is cleared when the record
// goes, its header sector last, so that no cut leaves an area the next
// start takes for someone else's data. Sectors that hold anything else
// are never taken.
//
// Records nest: a saver bound to a disk whose sector 0 already holds a
// record (an outer operation, such as a redistribution that moves several
// partitions) adopts it, and its own Start and Stop only add and take away
// a level; the record goes only when the outermost level stops. The outer
// operation may keep its own data in the record's spare bytes (SetPlan),
// which inner levels leave alone.
//
// While the record stands, sector 0 also holds a boot program that boots
// nothing and asks for recovery media.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "compat/omvl/omvl_message.h"
#include "engine/fdisk/layout.h"
#include "engine/fdisk/sectorzero.h"
#include "prim/autoptr.h"
#include "prim/byteorder.h"
#include "prim/ptrslist.h"

class CDisk;
namespace OMVL {
class CRWBlock;
}

inline constexpr uint32_t kRestartBootCodeSize = 208;
// The boot program of a sector 0 that holds a restart record.
extern const uint8_t RestartBootCode[kRestartBootCodeSize];

// The tag at byte 440 of a sector 0 that holds a restart record: "RSav".
inline constexpr uint32_t kRestartSaverTag = 0x76615352;
// The two sectors of the head area: data, and the former sector 0.
inline constexpr uint64_t SECTOR_SAVE_1 = 56;
inline constexpr uint64_t SECTOR_SAVE_2 = 62;

// Kinds of the operation the record describes.
enum : uint32_t {
  OPERATION_MOVE = 0,    // the library moves a file system
  OPERATION_RESIZE = 1,  // the library resizes a file system
  OPERATION_TABLE = 2,   // the file-system work is done; the table entry is still to be written
  // A redistribution between its steps: no partition's data is in motion;
  // the plan in the record's spare bytes says how to go on.
  OPERATION_REDISTRIBUTE = 3,
  // A restore of an archive onto a partition was writing its data: the
  // partition holds part of the archive and part of what was there. It can
  // only be finished by running the restore again; the plan in the record's
  // spare bytes names the archive and the partition.
  OPERATION_RESTORE = 4,
};

// Bits of OperationPartition::flags.
enum : uint8_t {
  OPERATION_FLAG_HIDDEN = 1,
  OPERATION_FLAG_BOOTABLE = 2,
  // The partition has an entry in the disk's hybrid MBR, in the slot that
  // bits 3 and 4 hold: a restart that writes its entry writes that one too.
  OPERATION_FLAG_MIRRORED = 4,
  OPERATION_SLOT_SHIFT = 3,
  OPERATION_SLOT_MASK = 0x18,
};

// The spare bytes of the record that an outer operation may use.
inline constexpr uint32_t kRestartPlanSize = 161;

#pragma pack(push, 1)
// One partition as the record keeps it.
struct OperationPartition {
  uint64_t firstSector;
  uint64_t lastSector;  // inclusive
  uint8_t lockedLetter;
  uint8_t type;
  uint8_t flags;  // OPERATION_FLAG_*
};

// The running operation: its kind and the partition before and after it.
// For a resize the after-descriptor's first field holds the new size in
// sectors and the byte at offset 32 the surface-test option.
struct OperationInfo {
  uint32_t kind;
  OperationPartition before;
  uint8_t reserved;
  OperationPartition after;
};
#pragma pack(pop)
static_assert(sizeof(OperationPartition) == 19);
static_assert(sizeof(OperationInfo) == 43);
static_assert(offsetof(OperationInfo, before) == 4);
static_assert(offsetof(OperationInfo, after) == 24);
// A resize's record: the byte that holds the surface-test option, the
// first of the after-descriptor's last sector.
inline constexpr size_t kResizeSurfaceTestAt = 32;
static_assert(kResizeSurfaceTestAt ==
              offsetof(OperationInfo, after) + offsetof(OperationPartition, lastSector));

// The GPT entry of the partition an operation has taken out of the table,
// kept in the engine's own sector beside the record: a restart that writes
// the entry back gives it its GUIDs, attributes and name again.
#pragma pack(push, 1)
struct RestartEntryIdentity {
  uint8_t magic[4];  // kRestartIdentityMagic
  le::U32 number;    // the entry's number (its slot in the array, from 1)
  FDISK::PARTITION_INFORMATION_GPT gpt;
};
#pragma pack(pop)
inline constexpr uint8_t kRestartIdentityMagic[4] = {'R', 'S', 'i', 'd'};
static_assert(sizeof(RestartEntryIdentity) == 120);

class CPartition;
// The record's descriptor of a partition as it stands: its extent, letter,
// type, marks and hybrid slot.
OperationPartition RestartDescriptor(CPartition* part);
// The partition's GPT entry as a restart writes it back; false when the
// partition has none (not on a GPT disk, or not read from one).
bool RestartIdentity(CPartition* part, RestartEntryIdentity* out);

class CJrvRestartSaver : public OMVL::IRestartSaver {
 public:
  // An area of spare sectors: its data sectors and the sector that keeps
  // the disk's former sector 0.
  struct area {
    uint64_t dataStart = 0;
    uint64_t sectorCount = 0;
    uint64_t headerSector = 0;
    uint32_t kind = 0;  // AREA_TAIL or AREA_HEAD
    // It holds what a cut in an earlier record's life left: its sectors
    // are cleared before it takes a record.
    bool leftOver = false;
  };
  enum : uint32_t {
    AREA_TAIL = 1,  // behind the disk's last usable sector
    AREA_HEAD = 2,  // sectors 56 and 62 of the first track
    AREA_GAP = 3,   // between a GPT's entry array and its first partition
  };
  enum : uint32_t {
    STATE_NEW = 0,
    STATE_RUNNING = 1,  // a record stands in sector 0
    STATE_READY = 2,    // initialised, no record
  };

  CJrvRestartSaver() = default;
  virtual ~CJrvRestartSaver();
  CJrvRestartSaver(const CJrvRestartSaver&) = delete;
  CJrvRestartSaver& operator=(const CJrvRestartSaver&) = delete;

  // The library's interface. Statuses are the library's codes.
  bool IsRunning() override { return m_running > 0; }
  uint32_t Start() override;
  uint32_t Stop() override;
  uint32_t QueryDataSpace(uint64_t* bytes) override;
  uint32_t AllocData(const uint64_t& bytes) override;
  uint32_t FreeData() override;
  uint32_t GetDataSize(uint64_t* bytes) override;
  uint32_t ReadData(const uint64_t& offset, uint32_t length, void* buffer) override;
  uint32_t WriteData(const uint64_t& offset, uint32_t length, void* buffer) override;

  // Binds the saver to the disk: a valid record in sector 0 is adopted
  // (an interrupted operation), else the spare areas are found.
  virtual uint32_t Init(CDisk* disk);
  virtual uint32_t GetOperationInfo(OperationInfo* info);
  // The operation as the record in sector 0 holds it now (another saver
  // bound to the same record may have rewritten it); 0xFFFFFFFF when no
  // record stands.
  uint32_t RecordedOperation(OperationInfo* info);
  virtual uint32_t SetOperationInfo(const OperationInfo* info);
  // The outer operation's bytes (at most kRestartPlanSize): kept with the
  // record from the next Start on, and written at once while it stands.
  // GetPlan reads them back from the record in sector 0; 0xFFFFFFFF when
  // no record stands.
  uint32_t SetPlan(const uint8_t* bytes, uint32_t length);
  uint32_t GetPlan(uint8_t* bytes, uint32_t length);
  // A sector of the engine's own beside the record, in an area in front of
  // a GPT's first partition only (the sector after the header sector):
  // what a restart needs to write a GPT entry back as it was (its GUIDs and
  // name). Kept with the record from the next Start on, and written at
  // once while a record of such an area stands. GetIdentity gives
  // 0xFFFFFFFF when the record's area has no such sector.
  uint32_t SetIdentity(const uint8_t* bytes, uint32_t length);
  uint32_t GetIdentity(uint8_t* bytes, uint32_t length);
  // Whether any area the saver may use lies in [first, last].
  bool AreaOverlaps(uint64_t first, uint64_t last) const;
  // Forgets the restart data of an earlier operation under the same
  // record: its first sector is cleared and the record's data size is 0,
  // so that a record with no data says "the library has not begun".
  uint32_t ResetData();
  virtual uint32_t CheckInternalState();
  virtual uint32_t ReadWriteData(bool write, const uint64_t& offset, uint32_t length, void* buffer);
  // Makes the area current and writes the record for it.
  virtual uint32_t SwitchArea(area* target);
  // With no record in sector 0: clears the areas that hold what a cut in
  // an earlier record's life left (the former sector 0 kept before the
  // record was written, or after it was taken away), so that the disk is
  // again as it was before that operation. Sets *cleared when any was.
  uint32_t ClearLeftOvers(bool* cleared);

  uint32_t GetState() const { return m_state; }
  int GetRunningCount() const { return m_running; }
  const area* GetCurrentArea() const { return m_current; }
  uint32_t GetAreaCount() const { return m_areas.getCount(); }

 private:
  uint32_t SectorSize() const;
  uint32_t ReadSector(uint64_t sector, uint8_t* buffer);
  // Writes and flushes: the sector is on the disk when this returns 0.
  uint32_t WriteSector(uint64_t sector, const uint8_t* buffer);
  uint32_t WriteSectors(uint64_t first, uint32_t count, const uint8_t* buffer);
  bool HoldsRecord(const uint8_t* sector) const;
  void FindAreas();
  void AddTailArea();
  void AddHeadArea();
  void AddGapArea();
  // Adds an area in front of the first partition when its sectors are
  // empty or hold what a record's life left there.
  void AddFreeArea(const area& found);
  enum class Contents { Empty, LeftOver, Foreign };
  Contents AreaContents(const area& a);
  // Zeroes the area's sectors, the header sector last (or not at all).
  uint32_t ClearArea(const area& a, bool header);
  // Whether every sector of [first, first + count) reads as zeros.
  bool SectorsEmpty(uint64_t first, uint64_t count);
  // The engine's sector of an area; 0 when the area has none.
  static uint64_t IdentitySector(uint32_t kind, uint64_t headerSector);
  // The record's fields that follow the area and the operation.
  void PutRecordFields(const area& a);
  // Sector 0 read into m_zero, and m_zero written to sector 0 and flushed,
  // through the partition-table library; the engine's statuses.
  uint32_t ReadSectorZero();
  uint32_t WriteSectorZero();

  uint64_t m_dataSize = 0;
  CDisk* m_disk = nullptr;
  OMVL::CRWBlock* m_rwBlock = nullptr;
  int8_t m_running = 0;
  uint32_t m_state = STATE_NEW;
  AutoPtr<OperationInfo> m_info;
  PtrsList<area> m_areas;
  area* m_current = nullptr;
  // Sector 0 as the record last read or wrote it; null before Init.
  std::unique_ptr<FDISK::CSectorZero> m_zero;
  uint8_t m_plan[kRestartPlanSize] = {};
  bool m_hasPlan = false;
  std::vector<uint8_t> m_identity;
};
