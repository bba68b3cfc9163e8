// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfdiskinfo.h"

#include <cstring>

namespace QBF {

void FillDiskInformation(const QbfLayout& layout, FDISK::DISK_INFORMATION* info) {
  std::memset(info, 0, sizeof *info);
  info->Cylinders = layout.Cylinders;
  info->MediaType = FDISK::DISK_MEDIA_FIXED;
  info->TracksPerCylinder = layout.Heads;
  info->SectorsPerTrack = layout.Sectors;
  info->BytesPerSector = layout.SectorSize;
  info->TotalSectors = layout.TotalSectors;
  info->DiskNumber = 0;
  // The layout's model need not end in a zero; the description's longer
  // field, cleared above, always does.
  static_assert(sizeof info->Model > kModelSize);
  std::memcpy(info->Model, layout.Model, kModelSize);
}

}  // namespace QBF
