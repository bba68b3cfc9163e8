// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/partrwblock.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/diskbase.h"
#include "engine/base/partbase.h"
#include "mirel/errorcodes.h"

// Serves a partition as a block device by passing each operation to m_block, a window over the
// partition's disk. Create checks the partition and finds its disk, then CreateWindow loads the
// disk's parameters and opens the window. IoControl answers from that window, so it refuses every
// code until the window is inited.
uint32_t CPartRWBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  return m_block.ReadWriteBlocks(first, buffer, count, CBIORWBlock::MODE_READ);
}

uint32_t CPartRWBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  // One call serves both directions and takes a plain void pointer, hence the cast; the mode
  // argument selects writing.
  return m_block.ReadWriteBlocks(first, const_cast<void*>(buffer), count, CBIORWBlock::MODE_WRITE);
}

// Any mode other than exactly MODE_READ counts as writable.
bool CPartRWBlock::IsReadOnly() const { return m_block.GetMode() == CBIORWBlock::MODE_READ; }

void CPartRWBlock::SetReadWriteMode(bool readOnly) {
  m_block.SetMode(readOnly ? CBIORWBlock::MODE_READ : CBIORWBlock::MODE_READ_WRITE);
}

uint32_t CPartRWBlock::IoControl(uint32_t code, const void*, uint32_t, void* out,
                                 uint32_t outLength, uint32_t* returned) {
  if (!m_block.IsInited()) return OMVL::OMVL_E_NOT_SUPPORTED;
  if (code == OMVL::RWBLOCK_IOCTL_DISK_START) {
    if (!out || outLength < sizeof(uint64_t)) return OMVL::OMVL_E_BUFFER_TOO_SMALL;
    const uint64_t start = m_block.GetWindowStart();
    // The caller's buffer is untyped and may not be aligned for a uint64_t, so the value is copied
    // bytewise.
    std::memcpy(out, &start, sizeof start);
    if (returned) *returned = sizeof start;
    return 0;
  }
  if (code == OMVL::RWBLOCK_IOCTL_HOST_FILE) {
    if (!out || outLength < sizeof(OMVL::RWBlockHostFile)) return OMVL::OMVL_E_BUFFER_TOO_SMALL;
    OMVL::RWBlockHostFile host{};
    int fd = -1;
    uint64_t offset = 0;
    if (!m_block.GetHostFile(&fd, &offset)) return OMVL::OMVL_E_NOT_SUPPORTED;
    host.fd = fd;
    host.offset = offset;
    std::memcpy(out, &host, sizeof host);
    if (returned) *returned = sizeof host;
    return 0;
  }
  return OMVL::OMVL_E_NOT_SUPPORTED;
}

uint32_t CPartRWBlock::Create(CPartitionBase* partition) {
  if (!CPartitionBase::Valid(partition)) return JRV_E_BAD_PARAMETER;
  CDiskBase* disk = partition->GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  // The end is exclusive: start 2048 and end 4096 give sectors 2048 to 4095.
  return CreateWindow(disk, partition->GetStart(), partition->GetEndEx());
}

uint32_t CPartRWBlock::CreateWindow(CDiskBase* disk, uint64_t start, uint64_t end) {
  // Must come first, because m_block.Create is handed the address of this record.
  disk->GetDiskParams(&m_diskParams);
  return m_block.Create(&m_diskParams, start, end, disk);
}
