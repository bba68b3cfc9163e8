// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/extrwblock.h"

#include <cstdlib>
#include <cstring>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/platform/disks/bioclock.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/rwblocks/vimrwblock.h"

void* ExtRWBlock::operator new(size_t size) noexcept { return std::malloc(size); }
void ExtRWBlock::operator delete(void* p) noexcept { std::free(p); }

ExtRWBlock::~ExtRWBlock() {
  if (m_image) m_image->Destroy();
}

void ExtRWBlock::Destroy() { delete this; }

bool ExtRWBlock::Timed(bool write) const {
  if (RWStat.flags & RWSTAT_ALL_DRIVES) return true;
  const auto code = static_cast<uint8_t>(0x80 + m_driveNumber);
  return (write ? RWStat.writeDrive : RWStat.readDrive) == code;
}

uint32_t ExtRWBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  const bool timed = Timed(false);
  const uint32_t t0 = timed ? GtHsTime() : 0;
  const uint32_t status = m_image->ReadBlocks(first, buffer, count);
  if (timed) {
    RWStat.readTime = RWStat.readTime + (GtHsTime() - t0);
    if (status == 0)
      RWStat.bytesRead = RWStat.bytesRead + static_cast<uint64_t>(count) * GetBlockSize();
  }
  return status;
}

uint32_t ExtRWBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  const bool timed = Timed(true);
  const uint32_t t0 = timed ? GtHsTime() : 0;
  const uint32_t status = m_image->WriteBlocks(first, buffer, count);
  if (timed) {
    RWStat.writeTime = RWStat.writeTime + (GtHsTime() - t0);
    if (status == 0)
      RWStat.bytesWritten = RWStat.bytesWritten + static_cast<uint64_t>(count) * GetBlockSize();
  }
  return status;
}

uint32_t ExtRWBlock::GetBlockSize() { return m_image->GetBlockSize(); }
void ExtRWBlock::SetBlockSize(uint32_t size) { m_image->SetBlockSize(size); }
uint64_t ExtRWBlock::GetNumberOfBlocks() { return m_image->GetNumberOfBlocks(); }
uint32_t ExtRWBlock::Flush() { return m_image->Flush(); }
bool ExtRWBlock::IsReadOnly() const { return m_readOnly || m_image->IsReadOnly(); }
uint32_t ExtRWBlock::GetSectorSize() const { return m_image->GetSectorSize(); }
uint32_t ExtRWBlock::Verify(const uint64_t& first, uint32_t count) {
  return m_image->Verify(first, count);
}

uint32_t ExtRWBlock::IoControl(uint32_t code, const void* in, uint32_t inLength, void* out,
                               uint32_t outLength, uint32_t* returned) {
  return m_image->IoControl(code, in, inLength, out, outLength, returned);
}

uint32_t ExtRWBlock::IoCtl(FDISK::DISKRW_IOCONTROL code, const void* in, uint32_t inLength,
                           void* out, uint32_t outLength, uint32_t* returned) {
  const uint32_t status = m_image->IoCtl(code, in, inLength, out, outLength, returned);
  // The drive number goes only into a buffer that holds a whole record: a
  // shorter one was left untouched by the image and may not even reach the
  // field.
  if (status == 0 && code == FDISK::DISKRW_IOCTL_DISK_INFORMATION && out &&
      outLength >= sizeof(FDISK::DISK_INFORMATION)) {
    static_cast<FDISK::DISK_INFORMATION*>(out)->DiskNumber = m_driveNumber;
  }
  return status;
}
