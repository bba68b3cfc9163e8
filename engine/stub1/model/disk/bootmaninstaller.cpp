// SPDX-License-Identifier: GPL-2.0-or-later
// Crash invariant: the disk starts as before or as after at every write.
// Sector 0 is the only switch between the two: everything the boot
// manager's MBR reads (its main program, its blocks, the saved MBR) is
// written and flushed before it, and removing the boot manager writes
// sector 0 alone.
#include "engine/stub1/model/disk/bootmaninstaller.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "engine/boot/bootmanimage.h"
#include "engine/boot/checkwindows.h"
#include "engine/fdisk/bootcode.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disksectors.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"
#include "prim/tablerecords.h"

using namespace bootman;

namespace {

// The install stamp keeps the install time's low 27 bits.
constexpr uint32_t kInstallStampMask = 0x07FFFFFF;

int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }
void SystemPause(uint32_t seconds) { ::sleep(seconds); }
BootManClock g_clock{&SystemNow, &SystemPause};

CDisk* AsDisk(void* disk) {
  auto* d = static_cast<CDisk*>(disk);
  return CDisk::Valid(d) ? d : nullptr;
}

uint32_t SectorSize(CDisk* disk) {
  const uint32_t s = disk->GetSectorSize();
  return s ? s : 512;
}

// An area of the boot manager: its first sector is the same on every
// disk, its length in whole sectors of the disk.
struct Area {
  uint64_t first;
  uint32_t count;
};
Area AreaOf(CDisk* disk, uint64_t first, size_t bytes) {
  return {first, SectorsFor(bytes, SectorSize(disk))};
}

JRV_STATUS ReadArea(CDisk* disk, Area a, std::vector<uint8_t>& buffer) {
  buffer.assign(size_t{a.count} * SectorSize(disk), 0);
  return disk->DiskRead(a.first, a.count, buffer.data(), nullptr);
}
JRV_STATUS WriteArea(CDisk* disk, Area a, const std::vector<uint8_t>& buffer) {
  return disk->DiskWrite(a.first, a.count, buffer.data(), nullptr);
}

// What was written reaches the device before a write that relies on it.
void Sync(CDisk* disk) {
  if (CBaseObj::IsWriteEnable() && disk->GetDiskRWBlock()) disk->GetDiskRWBlock()->Flush();
}

// Reads a whole image of at most `limit` bytes from its last `take` bytes
// (0: all of it) into `out`.
uint32_t ReadImage(OMVL::CRWBlock* volume, const char* path, size_t limit, size_t take,
                   std::vector<uint8_t>& out) {
  CNAFile* raw = nullptr;
  if (uint32_t rc = GetFileParam(volume, path, raw); rc != 0) return rc;
  std::unique_ptr<CNAFile> file(raw);
  const uint64_t size = file->GetFileSize();
  uint32_t rc = 0;
  if (take == 0) {
    if (size > limit) rc = JRV_E_READ_FILE;
    out.assign(limit, 0);
    if (rc == 0 && size && file->ReadFile(out.data(), static_cast<uint32_t>(size)) != 0)
      rc = JRV_E_READ_FILE;
  } else {
    out.assign(take, 0);
    // A file shorter than the part taken cannot deliver it whole.
    if (file->SetFilePointer(size > take ? size - take : 0) != 0 ||
        file->ReadFile(out.data(), static_cast<uint32_t>(take)) != 0)
      rc = JRV_E_READ_FILE;
  }
  file->CloseFile();
  return rc;
}

// Whether the sectors behind sector 0 up to the work block's end are the
// boot manager's own or empty: the boot manager is in sector 0, or an
// earlier one left its state block behind (its removal gives back sector
// 0 alone), or nothing but zeros. Anything else is another program's (a
// boot loader's core image lies there, GRUB's from sector 1 on), and the
// boot manager's blocks would overwrite it for good.
bool TrackIsOurs(CDisk* disk, const std::vector<uint8_t>& track) {
  const uint32_t s = SectorSize(disk);
  if (HasBootManager(track.data())) return true;
  // An install cut short: the first thing it writes is the saved copy of
  // sector 0, or (the recovery environment's) the work and state blocks.
  if (std::memcmp(track.data(), track.data() + s, s) == 0) return true;
  if (le::u32(track.data() + kStateSector * s) == kStateMagic) return true;
  if (le::u32(track.data() + kWorkSector * s) == kWorkMagic) return true;
  // Only the sectors the boot manager writes count: another program may
  // keep data in the gaps between its areas.
  for (const Area a :
       {Area{kSavedMbrSector, 1}, AreaOf(disk, kBootProgramSector, kBootProgramBytes),
        AreaOf(disk, kStateSector, kStateBytes), AreaOf(disk, kWorkSector, kWorkBytes)})
    for (size_t i = a.first * s; i < (a.first + a.count) * s && i < track.size(); ++i)
      if (track[i] != 0) return false;
  return true;
}

// The boot manager may take the first track only when nothing else lives
// there: a GPT disk keeps its header and entries from sector 1 on (a
// hybrid MBR does not make it an MBR disk), a partition may start inside
// the track, and another boot loader may keep its code there. Writing over
// any of them would lose the disk. content: the track's data is looked at
// too, by the writes an install starts with (those after it find the
// boot manager's own data there).
uint32_t FirstTrackState(CDisk* disk, bool content) {
  if (disk->IsGPT() || !disk->IsMBR()) return JRV_E_DISK_NOT_VALID;
  const Area work = AreaOf(disk, kWorkSector, kWorkBytes);
  const uint64_t end = work.first + work.count;
  std::vector<uint8_t> track;
  if (ReadArea(disk, {0, static_cast<uint32_t>(end)}, track) != JRV_OK) return JRV_E_DISK_NOT_VALID;
  if (tablerec::HasGptSignature(track.data() + SectorSize(disk))) return JRV_E_DISK_NOT_VALID;
  for (uint32_t slot = 0; slot < FDISK::kMbrEntryCount; ++slot) {
    const FDISK::MbrPartitionEntry* entry = FDISK::MbrSlot(track.data(), slot);
    if (entry->Type != 0 && entry->RelativeSector < end) return JRV_E_DISK_NOT_VALID;
  }
  return !content || TrackIsOurs(disk, track) ? JRV_OK : JRV_E_BOOTMAN_TRACK_IN_USE;
}

bool FirstTrackIsFree(CDisk* disk) { return FirstTrackState(disk, false) == JRV_OK; }

// The MBR image: the last 512 bytes of "mbr.com". A sector without the
// boot signature would leave the disk unstartable.
uint32_t ReadMbrImage(OMVL::CRWBlock* volume, const char* path, std::vector<uint8_t>& image) {
  if (uint32_t rc = ReadImage(volume, path, 0, kMbrBytes, image); rc != 0) return rc;
  if (!FDISK::HasBootSignature(image.data())) return JRV_E_READ_FILE;
  return 0;
}

// Sector 0 is the switch between the two ways the disk starts. A write
// that fails may have left part of it behind (a drive that writes in
// larger units, a transfer cut short): the former sector goes back so
// that the disk starts as before.
JRV_STATUS WriteSectorZero(CDisk* disk, const std::vector<uint8_t>& sector,
                           const std::vector<uint8_t>& former) {
  CDiskSectors sectors(disk);
  const JRV_STATUS rc = FDISK::WriteBootSector(sectors, sector.data());
  if (rc != JRV_OK) FDISK::WriteBootSector(sectors, former.data());
  Sync(disk);
  return rc;
}

// The copy of the disk's own sector 0 that the boot manager keeps behind
// it, and starts when told to.
JRV_STATUS WriteSavedMbr(CDisk* disk, std::vector<uint8_t>& saved) {
  CDiskSectors sectors(disk);
  return FDISK::WriteBootTrack(sectors, kSavedMbrSector, 1, saved.data(), nullptr);
}

}  // namespace

uint32_t CheckBootManTrack(void* diskObj) {
  CDisk* disk = AsDisk(diskObj);
  return disk ? FirstTrackState(disk, true) : JRV_E_DISK_NOT_VALID;
}

void SetBootManClock(const BootManClock* clock) {
  g_clock = clock ? *clock : BootManClock{&SystemNow, &SystemPause};
}

uint32_t GetFileParam(OMVL::CRWBlock* volume, const char* path, CNAFile*& file) {
  file = nullptr;
  std::unique_ptr<CNAFile> f(volume ? CreateOMVLFile(volume) : CreateArcFile());
  if (!f) return JRV_E_READ_FILE;
  // Boot code from a path relative to wherever the daemon runs could be
  // anyone's: the host's images are taken from absolute paths only.
  if (!path || (!volume && path[0] != '/')) return JRV_E_FILE_IO;
  if (f->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return JRV_E_FILE_IO;
  file = f.release();
  return 0;
}

uint32_t InstallMbrCom(OMVL::CRWBlock* volume, const char* path, void* diskObj, int force,
                       uint16_t flags) {
  CDisk* disk = AsDisk(diskObj);
  if (!disk) return JRV_E_DISK_NOT_VALID;
  if (uint32_t rc = FirstTrackState(disk, true); rc != JRV_OK) return rc;
  std::vector<uint8_t> image;
  if (uint32_t rc = ReadMbrImage(volume, path, image); rc != 0) return rc;

  const uint32_t s = SectorSize(disk);
  std::vector<uint8_t> previous, saved;
  if (JRV_STATUS rc = ReadArea(disk, {0, 1}, previous); rc != JRV_OK) return rc;
  const bool installed = HasBootManager(previous.data());
  if (installed && !force) return JRV_E_BOOTMAN_EXISTS;

  // Over an installed boot manager, sector 1 already keeps the disk's own
  // MBR (its checksum says so): replacing it by the boot manager's MBR
  // would lose that code for good.
  bool keepSaved = false;
  if (installed) {
    if (JRV_STATUS rc = ReadArea(disk, {1, 1}, saved); rc != JRV_OK) return rc;
    keepSaved = le::u32(previous.data() + kSavedMbrCheckSum) == MBRCheckSum(saved.data());
  }
  if (!keepSaved) {
    saved = previous;
    if (JRV_STATUS rc = WriteSavedMbr(disk, saved); rc != JRV_OK) return rc;
    Sync(disk);
  }

  std::vector<uint8_t> mbr(s, 0);
  std::memcpy(mbr.data(), image.data(), kMbrBytes);
  uint8_t* m = mbr.data();
  le::put<uint32_t>(m + kDiskSignature, le::u32(previous.data() + kDiskSignature));
  le::put<uint32_t>(m + kBmSignature, kBmSignatureValue);
  le::put<uint16_t>(m + kBmCleared, 0);
  le::put<uint16_t>(m + kBmFlags, static_cast<uint16_t>(le::u16(m + kBmFlags) | flags));
  le::put<uint32_t>(m + kSavedMbrCheckSum, MBRCheckSum(saved.data()));
  FDISK::PutMbrTable(m, FDISK::TakeMbrTable(previous.data()));
  le::put<uint32_t>(m + kMbrCheckSum, MBRCheckSum(m));
  return WriteSectorZero(disk, mbr, previous);
}

uint32_t InstallBootCom(OMVL::CRWBlock* volume, const char* path, void* diskObj,
                        const __BOOTMAN_ALT_PARAMS* alt) {
  CDisk* disk = AsDisk(diskObj);
  if (!disk) return JRV_E_DISK_NOT_VALID;
  if (uint32_t rc = FirstTrackState(disk, true); rc != JRV_OK) return rc;
  std::vector<uint8_t> image;
  if (uint32_t rc = ReadImage(volume, path, kBootProgramBytes, 0, image); rc != 0) return rc;
  if (uint8_t* block = Get_BOOTMAN_ALT_PARAMS_location(image.data()); block && alt)
    PutAltParams(block, *alt);
  const Area a = AreaOf(disk, kBootProgramSector, kBootProgramBytes);
  std::vector<uint8_t> area;
  if (JRV_STATUS rc = ReadArea(disk, a, area); rc != JRV_OK) return rc;
  std::memcpy(area.data(), image.data(), kBootProgramBytes);
  return WriteArea(disk, a, area);
}

uint32_t InitBootMan(void* diskObj) {
  CDisk* disk = AsDisk(diskObj);
  if (!disk || !FirstTrackIsFree(disk)) return JRV_E_DISK_NOT_VALID;
  const Area work = AreaOf(disk, kWorkSector, kWorkBytes);
  std::vector<uint8_t> block(size_t{work.count} * SectorSize(disk), 0);
  le::put<uint32_t>(block.data(), kWorkMagic);
  if (JRV_STATUS rc = WriteArea(disk, work, block); rc != JRV_OK) return rc;

  // Two installs never share an install time.
  const int64_t t0 = g_clock.now();
  while (g_clock.now() <= t0 + 2) g_clock.pause(1);
  const int64_t t = g_clock.now();

  const Area state = AreaOf(disk, kStateSector, kStateBytes);
  std::fill(block.begin(), block.end(), 0);
  block.resize(size_t{state.count} * SectorSize(disk), 0);
  uint8_t* b = block.data();
  le::put<uint32_t>(b, kStateMagic);
  le::put<uint32_t>(b + kStateInstallTime, static_cast<uint32_t>(t));
  le::put<uint16_t>(b + kStateStartMode, kStartModeUnset);
  le::put<uint16_t>(b + kStatePrevStartMode, kPrevStartModeUnset);
  return WriteArea(disk, state, block);
}

namespace {

// A volume the library cannot mount, or a loader it cannot place, adds
// nothing: the partition's start is all the boot program gets.
uint32_t LoaderSector(CPartition* active) {
  if (!active->IsNTFS()) return 0;
  OMVL::CRWBlock* block = active->GetVolumeRWBlock(kVolumeForReading);
  if (!block) return 0;
  OMVL::COMVL* mount = nullptr;
  OMVLOpenVolume(block, &mount, 0, 0);
  uint32_t sector = 0;
  if (std::unique_ptr<CNAFile> file(CreateOMVLFile(block)); file) {
    for (const char* loader : {"/BOOTMGR", "/NTLDR"}) {
      if (file->OpenCreateFile(loader, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) continue;
      OMVL::FileInfo info{};
      if (file->GetFileObjInfo(&info) == 0) sector = static_cast<uint32_t>(info.firstSector);
      file->CloseFile();
      break;
    }
  }
  if (mount) OMVLCloseVolume(mount);
  active->ReleaseVolumeRWBlock();
  return sector;
}

}  // namespace

uint32_t ActiveStartLba(void* diskObj) {
  CDisk* disk = AsDisk(diskObj);
  if (!disk) return 0;
  for (CPartition* p = disk->GetFirstPartition(); p; p = p->GetNextPartition())
    if (p->IsBootable()) return static_cast<uint32_t>(p->GetStart()) + LoaderSector(p);
  return 0;
}

uint32_t SetBootManStart(void* diskObj, const BootManStart& start) {
  CDisk* disk = AsDisk(diskObj);
  if (!disk || !FirstTrackIsFree(disk)) return JRV_E_DISK_NOT_VALID;
  const Area a = AreaOf(disk, kStateSector, kStateBytes);
  std::vector<uint8_t> state;
  if (JRV_STATUS rc = ReadArea(disk, a, state); rc != JRV_OK) return rc;
  uint8_t* b = state.data();
  if (le::u32(b) != kStateMagic) return JRV_E_BOOTMAN_MISSING;
  le::put<uint16_t>(b + kStateStartMode, start.startMode);
  le::put<uint16_t>(b + kStatePrevStartMode, kPrevStartModeUnset);
  le::put<uint32_t>(b + kStateInstallStamp, le::u32(b + kStateInstallTime) & kInstallStampMask);
  le::put<uint32_t>(b + kStateBootLba, start.bootLba);
  return WriteArea(disk, a, state);
}

uint32_t UnInstallBootMan(void* diskObj) {
  CDisk* disk = AsDisk(diskObj);
  if (!disk) return JRV_E_DISK_NOT_VALID;
  std::vector<uint8_t> saved, current;
  if (JRV_STATUS rc = ReadArea(disk, {1, 1}, saved); rc != JRV_OK) return rc;
  if (JRV_STATUS rc = ReadArea(disk, {0, 1}, current); rc != JRV_OK) return rc;
  if (le::u32(current.data() + kSavedMbrCheckSum) != MBRCheckSum(saved.data()))
    return JRV_E_BOOTMAN_MISSING;
  const std::vector<uint8_t> installed = current;
  FDISK::TakeBootArea(current.data(), saved.data());
  return WriteSectorZero(disk, current, installed);
}

namespace {

// Sector 0 with a valid checksum and the state block with its magic, as
// reading and writing options need them.
uint32_t ReadBootManager(CDisk* disk, std::vector<uint8_t>& mbr, std::vector<uint8_t>& state) {
  if (JRV_STATUS rc = ReadArea(disk, {0, 1}, mbr); rc != JRV_OK) return rc;
  if (le::u32(mbr.data() + kMbrCheckSum) != MBRCheckSum(mbr.data())) return JRV_E_BOOTMAN_MISSING;
  if (JRV_STATUS rc = ReadArea(disk, AreaOf(disk, kStateSector, kStateBytes), state); rc != JRV_OK)
    return rc;
  if (le::u32(state.data()) != kStateMagic) return JRV_E_BOOTMAN_MISSING;
  return 0;
}

}  // namespace

uint32_t GetBootManOptions(void* diskObj, _BOOTMANAGER_OPTIONS* options) {
  CDisk* disk = AsDisk(diskObj);
  if (!disk) return JRV_E_DISK_NOT_VALID;
  std::vector<uint8_t> mbr, state;
  if (uint32_t rc = ReadBootManager(disk, mbr, state); rc != 0) return rc;
  options->StartMode = le::u16(state.data() + kStateStartMode);
  GetBootManFlags(le::u16(mbr.data() + kBmFlags), options);
  options->MbrWord416 = le::u32(mbr.data() + kMbrWord416);
  options->MbrWord420 = le::u32(mbr.data() + kMbrWord420);
  std::vector<uint8_t> program;
  if (ReadArea(disk, AreaOf(disk, kBootProgramSector, kBootProgramBytes), program) == JRV_OK)
    if (const uint8_t* block = Get_BOOTMAN_ALT_PARAMS_location(program.data()))
      GetAltParams(block, &options->AltParams);
  return 0;
}

uint32_t SetBootManOptions(void* diskObj, const _BOOTMANAGER_OPTIONS* options) {
  CDisk* disk = AsDisk(diskObj);
  if (!disk) return JRV_E_DISK_NOT_VALID;
  std::vector<uint8_t> mbr, state;
  if (uint32_t rc = ReadBootManager(disk, mbr, state); rc != 0) return rc;
  le::put<uint16_t>(state.data() + kStateStartMode, static_cast<uint16_t>(options->StartMode));
  if (JRV_STATUS rc = WriteArea(disk, AreaOf(disk, kStateSector, kStateBytes), state); rc != JRV_OK)
    return rc;
  uint16_t flags = le::u16(mbr.data() + kBmFlags);
  InitBootManFlags(*options, flags);
  le::put<uint16_t>(mbr.data() + kBmFlags, flags);
  le::put<uint32_t>(mbr.data() + kMbrWord416, options->MbrWord416);
  le::put<uint32_t>(mbr.data() + kMbrWord420, options->MbrWord420);
  le::put<uint32_t>(mbr.data() + kMbrCheckSum, MBRCheckSum(mbr.data()));
  CDiskSectors sectors(disk);
  if (JRV_STATUS rc = FDISK::WriteBootSector(sectors, mbr.data()); rc != JRV_OK) return rc;
  const Area a = AreaOf(disk, kBootProgramSector, kBootProgramBytes);
  std::vector<uint8_t> program;
  if (JRV_STATUS rc = ReadArea(disk, a, program); rc != JRV_OK) return rc;
  uint8_t* block = Get_BOOTMAN_ALT_PARAMS_location(program.data());
  if (!block) return 0;
  PutAltParams(block, options->AltParams);
  return WriteArea(disk, a, program);
}

uint32_t InstallBootManager(const BootManInstall& install, void* diskObj) {
  CDisk* disk = AsDisk(diskObj);
  if (!disk) return JRV_E_DISK_NOT_VALID;
  if (uint32_t rc = FirstTrackState(disk, true); rc != JRV_OK) return rc;
  // The MBR image is checked before anything is written.
  std::vector<uint8_t> image;
  if (uint32_t rc = ReadMbrImage(install.volume, install.mbrPath, image); rc != 0) return rc;
  std::vector<uint8_t> program;
  if (uint32_t rc = ReadImage(install.volume, install.bootPath, kBootProgramBytes, 0, program);
      rc != 0)
    return rc;
  // The blocks go first: a run cut after them and started again finds the
  // track marked as the boot manager's.
  if (uint32_t rc = InitBootMan(disk); rc != 0) return rc;
  if (uint32_t rc = InstallBootCom(install.volume, install.bootPath, disk, install.alt); rc != 0)
    return rc;
  if (install.start)
    if (uint32_t rc = SetBootManStart(disk, *install.start); rc != 0) return rc;
  if (install.beforeSwitch)
    if (uint32_t rc = install.beforeSwitch(install.context); rc != 0) return rc;
  Sync(disk);
  return InstallMbrCom(install.volume, install.mbrPath, disk, 1, install.flags);
}
