// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/jrvrwblock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/bioclock.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/hdddescription.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

// Presents one physical disk as a block device: sector transfers go to an inner sector block,
// while disk controls are answered from two records held in memory. Create has to succeed before
// either is useful, since it reads the parameter record, derives the disk information from it and
// opens the inner block last.
CJrvRWBlock::CJrvRWBlock(bool readOnly) : m_block(readOnly), m_idSeed(GtHsTime()) {}

uint32_t CJrvRWBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  return m_block.ReadWriteBlocks(first, buffer, count, CBIORWBlock::MODE_READ);
}

uint32_t CJrvRWBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  // The sector layer takes one buffer for both directions; a write only
  // reads it.
  return m_block.ReadWriteBlocks(first, const_cast<void*>(buffer), count, CBIORWBlock::MODE_WRITE);
}

bool CJrvRWBlock::IsReadOnly() const { return m_block.GetMode() == CBIORWBlock::MODE_READ; }

void CJrvRWBlock::SetReadWriteMode(bool readOnly) {
  m_block.SetMode(readOnly ? CBIORWBlock::MODE_READ : CBIORWBlock::MODE_READ_WRITE);
}

uint32_t CJrvRWBlock::Create(uint32_t diskIndex) {
  // The table index counts from 0 but GetDPrm_ takes numbers from 0x80 up, so index 1 is asked for
  // as 0x81.
  const uint32_t status = GetDPrm_(0x80 + diskIndex, &m_params, DPRM_GET_MEDIUM_SECTORS);
  if (status != JRV_OK) return status;

  const uint32_t flags = m_params.flags;
  m_info = FDISK::DISK_INFORMATION{};
  m_info.Cylinders = static_cast<uint64_t>(m_params.cylinders);
  m_info.MediaType =
      (flags & DPRM_FLAG_REMOVABLE) ? FDISK::DISK_MEDIA_REMOVABLE : FDISK::DISK_MEDIA_FIXED;
  m_info.TracksPerCylinder = static_cast<uint32_t>(m_params.heads);
  m_info.SectorsPerTrack = static_cast<uint32_t>(m_params.sectorsPerTrack);
  m_info.BytesPerSector = static_cast<uint32_t>(m_params.blockSize);
  m_info.TotalSectors = static_cast<uint64_t>(m_params.sectors);
  m_info.DiskNumber = diskIndex;
  // Bit 2 alone, moved down to 0 or 1: flags of 6 give 1, flags of 3 give 0.
  m_info.Flag = static_cast<uint8_t>((flags >> 2) & 1);

  hdd_description_ description{};
  // A disk without a description still opens; its serial number and model then stay as the reset
  // above left them.
  if (GetHDDDescription(diskIndex, &description) == JRV_OK) {
    std::memcpy(m_info.SerialNumber, description.serial, sizeof description.serial);
    std::memcpy(m_info.Model, description.model, sizeof description.model);
  }

  // Has to come after m_info is filled, because it overwrites the geometry there. With 16065
  // sectors per cylinder and 63 per track it sets 255 tracks per cylinder.
  if (const uint32_t geometry = OverrideGeometry(); geometry != JRV_OK) return geometry;

  const uint64_t total = m_params.sectors;
  return m_block.Create(&m_params, 0, total, nullptr);
}

uint32_t CJrvRWBlock::IoCtl(FDISK::DISKRW_IOCONTROL code, const void* /*in*/, uint32_t /*inLength*/,
                            void* out, uint32_t outLength, uint32_t* returned) {
  switch (code) {
    case FDISK::DISKRW_IOCTL_NEW_DISK_ID:
      // NewDiskId writes 16 bytes without knowing the buffer's length, so the length is checked
      // here.
      if (out && outLength >= 16) NewDiskId(static_cast<uint8_t*>(out));
      return JRV_OK;
    case FDISK::DISKRW_IOCTL_DISK_INFORMATION:
      if (out && outLength >= sizeof m_info) {
        // The geometry copied out is the one from the settings if Create found one there.
        std::memcpy(out, &m_info, sizeof m_info);
        if (returned) *returned = sizeof m_info;
      }
      return JRV_OK;
    case FDISK::DISKRW_IOCTL_DISK_PARAMETERS:
      if (out && outLength >= sizeof m_params) {
        std::memcpy(out, &m_params, sizeof m_params);
        if (returned) *returned = sizeof m_params;
      }
      return JRV_OK;
    default:
      return OMVL::OMVL_E_NOT_SUPPORTED;
  }
}
