// SPDX-License-Identifier: GPL-2.0-or-later
// The disk table: one record per whole disk, built when the engine starts
// and released when it stops. A disk is named by its table index, by its
// drive code BaseDrv + index (0x80 for the first disk, as in a PC BIOS),
// and by its system-drive code (index + 1) × 256 + partition number.
#pragma once
#include <cstdint>
#include <string>

#include "compat/disks/disklock.h"
#include "engine/platform/disks/dprms.h"

// One whole disk. Its leading fields are a dprms_, which GetDPrm_ hands
// out; the rest is the layer's own.
struct diskrec_ {
  dprms_ prm{};
  int32_t descriptor = -1;  // open descriptor of the disk, -1 when closed
  uint32_t bsdUnit = 0;     // position in the system's list of disks
  uint32_t openMode = 0;    // 0 read-only, 1 read-write
  std::string mediaPath;    // the disk's device or image path
  uint64_t mediumSectors = 0;
  uint32_t wholeDiskLock = 0;  // 1 while the whole disk is locked
  // Held from the table's start to its end, so that no other program of
  // ours changes the disk under what this one saw of it (disklock.h):
  // shared, and exclusive from the first write on.
  compat::disks::DiskLock lock;
  // 1 once another program was found working on the disk: this one never
  // writes to it, even after the other has finished, because what it saw
  // of the disk may be stale.
  uint32_t busy = 0;
  // 1 while writes of ours may not be durable yet: a flush with nothing
  // written since the last one would only cost the drive a cache flush.
  uint32_t unflushed = 0;
  // 1 once a flush of the disk failed: the writes before it may be lost
  // although a later flush succeeds, so no later flush counts as one.
  uint32_t flushFailed = 0;
  // Every write handed to the disk since the table was made, whole, partial
  // or failed (a failed transfer may still have changed some sectors).
  uint64_t writes = 0;
};

// The drive code is one byte, so 128 disks (0x80 to 0xFF) are the limit.
constexpr uint32_t kMaxDisks = 128;

extern diskrec_* DPrs[kMaxDisks];
extern uint32_t DPrs_Count;
extern uint8_t BaseDrv;

// Read-back buffer of verified writes: TRASct 512-byte sectors.
extern uint8_t* TRA;
extern uint32_t TRASct;

enum : uint32_t {
  DPRM_GET_NOTHING = 0x04,
  DPRM_GET_MEDIUM_SECTORS = 0x10,
};

// Failures of I86Init; the engine's start makes them engine codes by
// adding JRV_E_FAMILY.
enum : int {
  I86_E_NO_MEMORY = 1,     // no memory for the set of locked disks
  I86_E_NO_DISK_LIST = 2,  // the system's list of disks cannot be read
};

// Which disks the table is built of: the machine's (or those VANTRYX_DISKS
// names), or none, for a host that asked the engine to open no disk.
enum class DiskListing : uint8_t { machine, none };

// Builds the table: 0, or one of the I86_E_ codes.
int I86Init(uint32_t BufSct, uint32_t StkSz, DiskListing listing = DiskListing::machine);
void I86Close();

// (Re)opens the record's disk read-only (mode 0) or read-write (mode 1);
// 1 on success, 0 on failure. A read-write open needs the disk's exclusive
// lock (DiskLockForWrite); without it the disk is opened read-only.
int DiskReopen(diskrec_* record, uint32_t mode);

// Takes the disk's exclusive lock unless this program has it already.
// False when the disk is busy (another program holds a lock on it, or held
// the exclusive one when the table was made) or cannot be locked.
bool DiskLockForWrite(diskrec_* record);

// True when the drive code names a disk that another program works on.
bool DiskIsBusy(uint8_t driveCode);

uint32_t GetDPrm_(uint32_t DriveN, dprms_* out, uint32_t flags);

uint64_t CalculateFakeDiskGeometry(const dprms_* in, dprms_* out);
void FakeDiskGeometry(uint64_t sectors, uint64_t* cylinders, uint32_t* heads);

// Writes the disk's path into buf (at most size bytes, terminated when it
// fits).
void DriveName(uint32_t index, char* buf, uint32_t size);

// Puts a record into the table in ascending order of its unit, renumbering
// the drive codes of the records it moves; false when the table is full
// (the record then stays the caller's).
bool DPrsInsert(diskrec_* record);

// The record of a drive code, or null.
diskrec_* DiskRecordOf(uint8_t driveCode);
