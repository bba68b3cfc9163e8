// SPDX-License-Identifier: GPL-2.0-or-later
// The local drive's device requests (identifier, disk information, the
// empty layout of a drive not yet written).
#include <cstring>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/vhd/vhdformat.h"
#include "engine/platform/disks/bioclock.h"
#include "engine/qbfrwb/src/bitmaprwblock.h"
#include "engine/qbfrwb/src/qbfrwb.h"
#include "engine/qbfrwb/src/vdcapacity.h"
#include "engine/stub1/vdrive/clocalvimrwblock.h"
#include "engine/stub1/vdrive/vddescription.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

namespace VDRIVE {

namespace {

void DriveGeometryOf(uint64_t sectors, FDISK::DISK_INFORMATION* info) {
  uint64_t cylinders = 0;
  uint32_t heads = 0, perTrack = 0;
  VIM::CalculateLBAGeometry(sectors, cylinders, heads, perTrack);
  info->Cylinders = cylinders;
  info->TracksPerCylinder = heads;
  info->SectorsPerTrack = perTrack;
}

// An image that records a geometry of its own (a VHD footer's) keeps it:
// the partition tables written for the image were laid out by it, and
// their CHS fields are read against it.
void ImageGeometryOf(VIM::VimDisk* image, FDISK::DISK_INFORMATION* info) {
  if (!image) return;
  VIM::VimInfo own{};
  image->GetInfo(&own);
  if (!own.heads || !own.sectors || !own.cylinders) return;
  info->Cylinders = own.cylinders;
  info->TracksPerCylinder = own.heads;
  info->SectorsPerTrack = own.sectors;
}

void CopyModelText(char* model, size_t size, const char* text) {
  if (!text) return;
  std::strncpy(model, text, size - 1);
  model[size - 1] = '\0';
}

}  // namespace

uint32_t CLocalVIMRWBlock::IoCtl(FDISK::DISKRW_IOCONTROL code, const void* /*in*/,
                                 uint32_t /*inLength*/, void* out, uint32_t outLength,
                                 uint32_t* returned) {
  if (!m_block) return 0xFFFFFFFFu;
  const uint32_t blockSize = m_block->GetBlockSize();
  m_block->SetBlockSize(m_block->GetSectorSize());
  uint32_t rc = OMVL::OMVL_E_NOT_SUPPORTED;
  switch (code) {
    case FDISK::DISKRW_IOCTL_NEW_DISK_ID:
      rc = DiskIdentifier(out, outLength);
      break;
    case FDISK::DISKRW_IOCTL_DISK_INFORMATION:
      rc = DiskInformation(out, outLength, returned);
      break;
    case FDISK::DISKRW_IOCTL_GET_LAYOUT:
      rc = DriveLayout(out, outLength, returned);
      break;
    default:
      break;
  }
  m_block->SetBlockSize(blockSize);
  return rc;
}

uint32_t CLocalVIMRWBlock::DiskIdentifier(void* out, uint32_t outLength) {
  if (!out || outLength < 16) return OMVL::OMVL_E_BAD_PARAMETER;
  // A random version-4 GUID: identifiers made from the clock repeat when
  // two drives ask within one tick, and lacked the RFC 4122 variant bits.
  return prim::NewRandomGuidBytes(static_cast<uint8_t*>(out)) ? 0 : OMVL::OMVL_E_NOT_SUPPORTED;
}

uint32_t CLocalVIMRWBlock::DiskInformation(void* out, uint32_t outLength, uint32_t* returned) {
  if (!out || outLength < sizeof(FDISK::DISK_INFORMATION)) return OMVL::OMVL_E_BAD_PARAMETER;
  std::memset(out, 0, sizeof(FDISK::DISK_INFORMATION));
  auto* info = static_cast<FDISK::DISK_INFORMATION*>(out);
  if (m_archive) {
    const uint32_t rc = m_archive->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, out,
                                         sizeof *info, returned);
    if (uint64_t{info->Cylinders} == 0 || info->TracksPerCylinder == 0 ||
        info->SectorsPerTrack == 0)
      DriveGeometryOf(info->TotalSectors, info);
    return rc;
  }
  info->MediaType = FDISK::DISK_MEDIA_FIXED;
  info->BytesPerSector = m_block->GetBlockSize();
  info->TotalSectors = m_block->GetNumberOfBlocks();
  DriveGeometryOf(info->TotalSectors, info);
  ImageGeometryOf(m_image, info);
  for (uint32_t i = 1; i < kVendorCount; ++i)
    if (g_Vendors[i].containerType == m_info.containerType)
      CopyModelText(info->Model, sizeof info->Model, g_Vendors[i].name);
  if (m_image && uint32_t{m_info.containerType} == VD_CONTAINER_VHD) {
    // The creator of the VHD names the model it reports.
    VIM::VimInfo image{};
    m_image->GetInfo(&image);
    VIM::VhdFormatInfo vhd{};
    std::memcpy(&vhd, image.formatInfo.bytes, sizeof vhd);
    for (uint32_t i = 0; i < kMsCreatorCount; ++i)
      if (g_MSCreators[i].creator == vhd.creatorApplication)
        CopyModelText(info->Model, sizeof info->Model, g_MSCreators[i].name);
  }
  if (returned) *returned = sizeof *info;
  return 0;
}

uint32_t CLocalVIMRWBlock::DriveLayout(void* out, uint32_t outLength, uint32_t* returned) {
  if (!out) return OMVL::OMVL_E_BAD_PARAMETER;
  if (!Pending()) return OMVL::OMVL_E_NOT_SUPPORTED;
  std::memset(out, 0, outLength);
  if (returned) *returned = outLength;
  return 0;
}

}  // namespace VDRIVE
