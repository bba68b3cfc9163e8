// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: making an NTFS or FAT boot sector fit the place of its
// partition after a move or a copy (geometry, hidden sectors, checksum),
// its backup copy with it; and the small predicates of the family.
#include <algorithm>
#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/errmap.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "prim/byteorder.h"

namespace {

constexpr uint8_t kChsManual = 2;
constexpr uint32_t kVhdVendorFixedHeads = 6;
constexpr size_t kBpbFirst = 11, kBpbBytes = 51;

// The boot sector's geometry serves a loader that reads the disk by
// cylinder, head and sector, where a track holds 1 to 63 sectors and a
// cylinder 1 to 255 heads. A disk whose grid is no such geometry (a GPT
// disk's 1 MiB grid: 2048 sectors a track) has none to give: the fields
// then stay as the volume's formatter, or Windows, wrote them, which a
// loader can use.
bool IsChsGeometry(uint32_t sectorsPerTrack, uint32_t heads) {
  return sectorsPerTrack >= 1 && sectorsPerTrack <= 63 && heads >= 1 && heads <= 255;
}

// Geometry, hidden sectors, serial number and the NTFS checksum of a boot
// sector, as this partition needs them.
void FitBootSector(CPartition* p, CDisk* disk, uint8_t* b) {
  const t_Layout* layout = EngineSettings::GetLayout();
  const uint32_t track = disk->GetTrackSize();
  const uint32_t heads = disk->IsVHD_Vendor(kVhdVendorFixedHeads) ? 16 : disk->GetHeads();
  if ((!layout || layout->chsMode != kChsManual) && IsChsGeometry(track, heads)) {
    le::put<uint16_t>(b + 24, static_cast<uint16_t>(track));
    le::put<uint16_t>(b + 26, static_cast<uint16_t>(heads));
  }
  le::put<uint32_t>(b + 28, static_cast<uint32_t>(p->GetStart()));
  if (layout && layout->incrementSerialNumber) {
    if (p->IsFAT16() && le::get<uint16_t>(b + 22) != 0)
      le::put<uint32_t>(b + 39, le::get<uint32_t>(b + 39) + 1);
    else if (p->IsFAT32() && b[66] == 0x29)
      le::put<uint32_t>(b + 67, le::get<uint32_t>(b + 67) + 1);
    else if (p->IsNTFS())
      le::put<uint64_t>(b + 72, le::get<uint64_t>(b + 72) + 1);
  }
  if (p->IsNTFS()) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 80; i += 4) sum += le::get<uint32_t>(b + i);
    le::put<uint32_t>(b + 80, sum);
  }
}

// The copy of the boot parameters that a DOS boot loader keeps in a file.
void FitBootSectDos(OMVL::CRWBlock* block, const uint8_t* boot) {
  const char name[] = "/BOOTSECT.DOS";
  uint8_t sector[512];
  uint32_t done = 0;
  COMVLFile* in = OMVLOpenFile(block, 1, name, "rb");
  if (!in) return;
  const bool whole = OMVLReadFile(in, sector, sizeof sector, &done) == 0 && done == sizeof sector;
  OMVLCloseFile(in);
  if (!whole) return;
  std::memcpy(sector + kBpbFirst, boot + kBpbFirst, kBpbBytes);
  if (COMVLFile* out = OMVLOpenFile(block, 1, name, "wb")) {
    OMVLWriteFile(out, sector, sizeof sector, &done);
    OMVLCloseFile(out);
  }
}

}  // namespace

JRV_STATUS CPartition::CorrectBootRecord() {
  if (!(IsNTFS() || IsFAT()) || !IsWriteEnable()) return JRV_OK;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_DISK_NOT_FOUND;
  OMVL::CRWBlock* block = GetVolumeRWBlock(RWBlockLoan{});
  if (!block) return m_lastError ? m_lastError : JRV_E_INTERNAL;
  const uint32_t ss = GetSectorSize();
  JRV_STATUS rc = JRV_OK;
  std::vector<uint8_t> boot(ss), backup(ss), before;
  {
    OMVL::CRWBlock::CBlockSize sectors(block, ss);
    rc = MapOMVLError(block->ReadBlocks(0, boot.data(), 1));
    if (rc == JRV_OK) {
      before = boot;
      FitBootSector(this, disk, boot.data());
      rc = MapOMVLError(block->WriteBlocks(0, boot.data(), 1));
    }
    if (rc == JRV_OK && (IsNTFS() || IsFAT32())) {
      const uint64_t at = IsNTFS() ? le::get<uint64_t>(&boot[40]) : le::get<uint16_t>(&boot[50]);
      if (at != 0 && at < block->GetNumberOfBlocks()) {
        rc = MapOMVLError(block->ReadBlocks(at, backup.data(), 1));
        if (rc == JRV_OK) {
          std::memcpy(backup.data(), boot.data(), std::min<size_t>(512, ss));
          rc = MapOMVLError(block->WriteBlocks(at, backup.data(), 1));
        }
        // The two copies must agree, or the volume counts as damaged: when
        // the backup could not be written, the boot sector goes back to
        // what it was (the fields fitted here are a refinement, not what
        // the volume needs to be found).
        if (rc != JRV_OK) (void)block->WriteBlocks(0, before.data(), 1);
      }
    }
  }
  if (rc == JRV_OK && IsFAT()) FitBootSectDos(block, boot.data());
  // The corrected sectors are on the disk before the caller lets go of
  // what would make the correction again after a crash (a restart record).
  if (rc == JRV_OK) {
    const uint32_t flushed = block->Flush();
    if (flushed != 0) rc = MapOMVLError(flushed);
  }
  ReleaseVolumeRWBlock();
  return rc;
}

int CPartition::IsExists(const char16_t*) { return 0; }

JRV_STATUS CPartition::PartHotCopy(CPartition*, int, int, uint8_t, float, float) {
  return JRV_E_RESTART_NEEDED;
}
