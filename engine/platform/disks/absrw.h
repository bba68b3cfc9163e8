// SPDX-License-Identifier: GPL-2.0-or-later
// Raw sector reads and writes on whole disks (AbsRw) and on partition
// devices (SysRw). Results: 0 success; 0x80 the device could not be
// opened, positioned, read or written, or a verified write read back
// differently; JRV_E_NO_SUCH_DISK; JRV_E_BROKEN_BY_USER; JRV_E_DISK_BUSY
// for a write to a disk that another program works on.
//
// A write of AbsRw is in the system's cache when it returns; BIO_FlushDisk
// makes the disk's writes durable. Writers flush where the order of their
// writes on the disk matters after a power loss, and nowhere else.
#pragma once
#include <cstdint>

struct dprms_;

enum : uint32_t {
  ABSRW_WRITE = 0x01,
  ABSRW_SURFACE = 0x02,        // set by the surface test; no effect here
  ABSRW_RETRY_SECTORS = 0x04,  // after a failed transfer, retry sector by sector
  ABSRW_VERIFY = 0x08,         // read back and compare after a write
  ABSRW_NO_DATA = 0x40,        // set by the surface test; no effect here
};

enum : uint32_t { ABSRW_DEVICE_FAILURE = 0x80 };

// count sectors of params' block size from sector, on the disk of params'
// drive code. A read without a buffer reads and discards (a verify).
uint32_t AbsRw(uint32_t flags, dprms_* params, uint64_t sector, uint32_t count, void* data);

// count sectors of sectorSize bytes of the partition that SysDrv names,
// through the partition's own device.
uint32_t SysRw(uint32_t flags, uint32_t SysDrv, uint64_t sector, uint32_t count,
               uint32_t sectorSize, void* data);

// Makes every write made so far through AbsRw to the disk of params'
// drive code durable; without a write since the last flush it has nothing
// to do. 0, JRV_E_DISK_IO when the system reports a failure (earlier
// writes may then be lost, and every later flush of the disk fails too
// until the disk table is made again: a retried flush that succeeds does
// not bring them back), JRV_E_NO_SUCH_DISK.
uint32_t BIO_FlushDisk(const dprms_* params);

// The descriptor of the disk of params' drive code, opened now for writing
// when writable (so that no later write reopens it), for reads on another
// thread while this one writes; -1 where the transfers must go through
// AbsRw (a virtual image, a disk whose transfers tests watch, a disk that
// cannot be opened as asked).
int BIO_HostDescriptor(const dprms_* params, bool writable);

// How many writes were handed to the disk of the drive code (whole disk
// or one of its partitions) since the disk table was made, failed ones
// included; 0 for a drive code the table does not hold. An operation
// compares two readings to learn whether anything of it reached the disk.
uint64_t BIO_DiskWrites(uint32_t driveCode);

// Makes the writes of every disk of the table durable.
void Flush();
