// SPDX-License-Identifier: GPL-2.0-or-later
// Raw sector reads and writes on whole disks (AbsRw) and on partition
// devices (SysRw). Results: 0 success; 0x80 the device could not be
// opened, positioned, read or written, or a verified write read back
// differently; JRV_E_NO_SUCH_DISK; JRV_E_BROKEN_BY_USER.
#pragma once
#include <cstdint>

struct dprms_;

enum : uint32_t {
  ABSRW_WRITE         = 0x01,
  ABSRW_SURFACE       = 0x02,  // set by the surface test; no effect here
  ABSRW_RETRY_SECTORS = 0x04,  // after a failed transfer, retry sector by sector
  ABSRW_VERIFY        = 0x08,  // read back and compare after a write
  ABSRW_NO_DATA       = 0x40,  // set by the surface test; no effect here
};

enum : uint32_t { ABSRW_DEVICE_FAILURE = 0x80 };

// count sectors of params' block size from sector, on the disk of params'
// drive code. A read without a buffer reads and discards (a verify).
uint32_t AbsRw(uint32_t flags, dprms_* params, uint64_t sector, uint32_t count, void* data);

// count sectors of sectorSize bytes of the partition that SysDrv names,
// through the partition's own device.
uint32_t SysRw(uint32_t flags, uint32_t SysDrv, uint64_t sector, uint32_t count,
               uint32_t sectorSize, void* data);

void Flush();
