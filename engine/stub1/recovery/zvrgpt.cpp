// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrgpt.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/boot/bootmanimage.h"
#include "engine/fdisk/gptheaderhide.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/storerestorembrs.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disksectors.h"
#include "engine/stub1/recovery/zvrvolume.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kBootCodeBytes = FDISK::kMbrBootCodeSize;
// Where the environment's boot code takes the sectors of its files.
constexpr size_t kBootComLba = 400, kHideLba = 408, kStatLba = 412;
constexpr uint8_t kFat32Lba = 0x0C;
constexpr uint16_t kStartEnvironment = 1;  // the state block's start mode
constexpr const char* kEnvFolder = "/zvr_inst/zvr/";

// The environment's files, always through the file-system library: the
// volume of the install when the caller holds it, else the target's own.
class EnvVolume {
 public:
  explicit EnvVolume(const GptOneTimeStart& in) {
    if (!in.targetBlock) {
      own_ = std::make_unique<zvr::VolumeFiles>(in.target);
      return;
    }
    OMVLOpenVolume(in.targetBlock, &mount_, 0, 0);
    files_.reset(CreateOMVLFile(in.targetBlock));
  }
  ~EnvVolume() {
    files_.reset();
    if (mount_) OMVLCloseVolume(mount_);
  }
  EnvVolume(const EnvVolume&) = delete;
  EnvVolume& operator=(const EnvVolume&) = delete;

  CNAFile* Files() const { return own_ ? own_->Files() : files_.get(); }

 private:
  std::unique_ptr<zvr::VolumeFiles> own_;
  OMVL::COMVL* mount_ = nullptr;
  std::unique_ptr<CNAFile> files_;
};

// Pushes a written sector to the device before the next write relies on it.
void Sync(CDisk* disk) {
  if (disk->GetDiskRWBlock()) disk->GetDiskRWBlock()->Flush();
}

// The environment's partition, active, as the CHS fields of the model's
// parameters place it.
FDISK::MbrEntryFields EntryOf(CPartition* target) {
  tag_Partition params{};
  target->GetParams(&params);
  const uint64_t last = target->GetLastCylinder();
  FDISK::MbrEntryFields fields;
  fields.bootable = true;
  fields.type = kFat32Lba;
  FDISK::PackChs(fields.startChs, params.startHead, params.startSector, params.startCylinder, last);
  FDISK::PackChs(fields.endChs, params.endHead, params.endSector, params.endCylinder, last);
  fields.relative = static_cast<uint32_t>(target->GetStart());
  fields.count = static_cast<uint32_t>(target->GetSize());
  return fields;
}

// An entry a setup before this one made for the same partition: taken
// again, since a second entry over the same sectors would make the table
// invalid.
bool IsOurs(CPartition* target, const FDISK::MbrPartitionEntry& e) {
  return e.Type == kFat32Lba &&
         uint32_t{e.RelativeSector} == static_cast<uint32_t>(target->GetStart()) &&
         uint32_t{e.SectorCount} == static_cast<uint32_t>(target->GetSize());
}

// Clears the active flags up to the first empty slot (or the one that
// holds our entry already) and puts the entry there; slots behind it are
// not looked at.
uint32_t PutHybridEntry(CPartition* target, FDISK::CSectorZero& sector0) {
  for (uint32_t slot = 0; slot < FDISK::kMbrEntryCount; ++slot) {
    FDISK::MbrPartitionEntry* e = sector0.Entry(slot);
    if (e->Status == FDISK::kMbrBootable) e->Status = 0;
    if (IsOurs(target, *e) || FDISK::IsBlankEntry(e)) {
      sector0.SetEntry(slot, EntryOf(target));
      return JRV_OK;
    }
  }
  return JRV_E_ZVR_NO_PARTITION;
}

uint32_t PutBootCode(const GptOneTimeStart& in, FDISK::CSectorZero& sector0) {
  std::string path = in.installFolder ? in.installFolder : "";
  if (!path.empty() && path.back() != '/') path += '/';
  path += "zvr/gptmbr.bin";
  CNAFile* f = in.targetFiles;
  if (const uint32_t rc = f->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0))
    return rc;
  uint32_t rc = JRV_OK;
  Bytes code(kBootCodeBytes);
  if (f->GetFileSize() < kBootCodeBytes)
    rc = JRV_E_INTERNAL;
  else
    rc = f->ReadFile(code.data(), kBootCodeBytes);
  f->CloseFile();
  if (rc == JRV_OK) sector0.ReplaceBootCode(code.data());
  return rc;
}

// The disk sector where the file's data starts. The library gives a byte
// offset inside the volume, 0 when it cannot tell (a file kept inside its
// record, a file system that does not say); the boot code reads sectors by
// 32-bit numbers, so a file it could not reach is refused.
uint32_t FileSector(CNAFile* files, CPartition* target, uint32_t sectorSize, const char* name,
                    uint32_t* sector) {
  const std::string path = std::string(kEnvFolder) + name;
  if (const uint32_t rc = files->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0))
    return rc;
  const uint64_t offset = files->GetFileVolumeOffset();
  files->CloseFile();
  if (offset == 0 || offset % sectorSize != 0) return JRV_E_INTERNAL;
  const uint64_t lba = target->GetStart() + offset / sectorSize;
  if (lba > UINT32_MAX) return JRV_E_INTERNAL;
  *sector = static_cast<uint32_t>(lba);
  return JRV_OK;
}

// bm_hide's state block told to start the environment at the next start.
uint32_t StartEnvironmentOnce(CDisk* disk, uint32_t hideLba) {
  const uint32_t sectorSize = disk->GetSectorSize();
  const uint32_t n = bootman::SectorsFor(bootman::kStateBytes, sectorSize);
  Bytes block(size_t{n} * sectorSize);
  if (const uint32_t rc = disk->DiskRead(hideLba, n, block.data(), nullptr)) return rc;
  if (le::u32(block.data()) != bootman::kStateMagic) return JRV_E_BOOTMAN_MISSING;
  // A setup run again finds its own start mode there: the mode to go
  // back to is the one from before the first run.
  uint8_t* mode = block.data() + bootman::kStateStartMode;
  if (le::u16(mode) != kStartEnvironment)
    le::put<uint16_t>(block.data() + bootman::kStatePrevStartMode, le::u16(mode));
  le::put<uint16_t>(mode, kStartEnvironment);
  if (disk->DiskWrite(hideLba, n, block.data(), nullptr) != JRV_OK) return JRV_E_WRITE_FILE;
  Sync(disk);
  return JRV_OK;
}

// A header read and given the hidden signature; one hidden already stays.
uint32_t HiddenHeader(CDisk* disk, uint64_t sector, FDISK::CGptHeaderSector& header) {
  CDiskSectors sectors(disk);
  if (const uint32_t rc = header.Read(sectors, sector)) return rc;
  switch (header.Sign()) {
    case FDISK::GptHeaderSign::kHidden:
      return JRV_OK;
    case FDISK::GptHeaderSign::kNone:
      return JRV_E_INTERNAL;
    case FDISK::GptHeaderSign::kShown:
      break;
  }
  header.Hide();
  return JRV_OK;
}

uint32_t WriteAll(CDisk* disk, const FDISK::CSectorZero& sector0,
                  const FDISK::CGptHeaderSector& primary, const FDISK::CGptHeaderSector& backup) {
  CDiskSectors sectors(disk);
  if (const uint32_t rc = sector0.Write(sectors)) return rc;
  Sync(disk);
  for (const FDISK::CGptHeaderSector* header : {&primary, &backup}) {
    if (const uint32_t rc = header->Write(sectors)) return rc;
    Sync(disk);
  }
  return JRV_OK;
}

// The saved first sectors back after a failed write; its own result is
// of no use to the caller, who gets the write error.
void RollBack(const GptOneTimeStart& in) {
  const std::string path = std::string(in.root ? in.root : "/") + "zvr/oldmbrs.bin";
  if (in.targetFiles->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
    return;
  ZVR_StoreRestoreMBRs(in.targetFiles, false, in.computer);
}

uint32_t Setup(const GptOneTimeStart& in, CNAFile* env) {
  CDisk* disk = in.disk;
  const uint32_t sectorSize = disk->GetSectorSize();
  FDISK::CSectorZero sector0;
  FDISK::CGptHeaderSector primary, backup;
  CDiskSectors sectors(disk);
  if (const uint32_t rc = sector0.Read(sectors)) return rc;
  if (const uint32_t rc = PutHybridEntry(in.target, sector0)) return rc;
  if (const uint32_t rc = PutBootCode(in, sector0)) return rc;
  uint32_t bootCom = 0, hide = 0, stat = 0;
  if (const uint32_t rc = FileSector(env, in.target, sectorSize, "boot.com", &bootCom)) return rc;
  if (const uint32_t rc = FileSector(env, in.target, sectorSize, "bm_hide", &hide)) return rc;
  if (const uint32_t rc = FileSector(env, in.target, sectorSize, "bm_stat", &stat)) return rc;
  uint8_t* code = sector0.BootArea();
  le::put<uint32_t>(code + kBootComLba, bootCom);
  le::put<uint32_t>(code + kHideLba, hide);
  le::put<uint32_t>(code + kStatLba, stat);
  if (const uint32_t rc = HiddenHeader(disk, 1, primary)) return rc;
  if (const uint32_t rc = HiddenHeader(disk, disk->GetSize() - 1, backup)) return rc;
  // Changed last of all that can fail before the writes, so that a setup
  // that cannot finish leaves the environment's state block as it was.
  if (const uint32_t rc = StartEnvironmentOnce(disk, hide)) return rc;
  const uint32_t rc = WriteAll(disk, sector0, primary, backup);
  if (rc != JRV_OK) RollBack(in);
  return rc;
}

}  // namespace

uint32_t ZVR_SetGptOneTimeStart(const GptOneTimeStart& in) {
  if (!CDisk::Valid(in.disk) || !CPartition::Valid(in.target) || !in.targetFiles)
    return JRV_E_BAD_PARAMETER;
  const EnvVolume volume(in);
  if (!volume.Files()) return JRV_E_INTERNAL;
  return Setup(in, volume.Files());
}
