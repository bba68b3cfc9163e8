// SPDX-License-Identifier: GPL-2.0-or-later
// Crash invariant of a restore: every sector written is whole, either as it
// was or as saved, and the partition table that describes the disk now is
// never replaced by an older one that no longer does. On an MBR disk the
// table in sector 0 always stays. On a GPT disk the saved sector 0 (a
// protective or hybrid MBR) goes back whole only while its entries still
// match the disk's; once partitions moved since it was saved, its table
// would put a hybrid MBR's entries at the old places and Windows, which
// reads them, would see wrong extents, so the current table stays. Sector
// 0 is written and made durable first: the saved code needs nothing of
// the sectors behind it to start the disk as before, while the boot
// manager's code in the old sector 0 would start a program half replaced.
#include "engine/stub1/model/disk/storerestorembrs.h"

#include <cstring>
#include <utility>
#include <vector>

#include "engine/base/baseobj.h"
#include "engine/fdisk/bootcode.h"
#include "engine/fdisk/gptheaderhide.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/disksectors.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kMbrSectors = 63, kGptSectors = 1;

// Closes the file however the function leaves.
class FileCloser {
 public:
  explicit FileCloser(CNAFile* file) : m_file(file) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { m_file->CloseFile(); }

 private:
  CNAFile* m_file;
};

// Its own signature nonzero and no other disk carrying it.
bool IsKeepable(CDisk* disk) { return !disk->IsDynamic() && disk->IsMbrIDUnique(0, 1) != 0; }

// Pushes what was written to the device before the next write depends on it.
void Sync(CDisk* disk) {
  if (CBaseObj::IsWriteEnable() && disk->GetDiskRWBlock()) disk->GetDiskRWBlock()->Flush();
}

uint32_t Store(CNAFile* file, CBaseObj* object) {
  if (!CBaseObj::Valid(object) || !object->IsDiskObj()) return JRV_E_BAD_OBJECT_TYPE;
  auto* disk = static_cast<CDisk*>(object);
  if (!IsKeepable(disk) || !(disk->IsMBR() || disk->IsGPT())) return JRV_E_DISK_NOT_VALID;
  const uint32_t sectorSize = disk->GetSectorSize();
  const uint32_t count = disk->IsGPT() ? kGptSectors : kMbrSectors;
  std::vector<uint8_t> sectors(size_t{count} * sectorSize);
  if (disk->DiskRead(0, count, sectors.data(), nullptr) != JRV_OK) return JRV_E_READ_FILE;
  uint8_t signature[4];
  le::put<uint32_t>(signature, disk->GetMbrID());
  if (file->WriteFile(signature, sizeof signature) != 0 ||
      file->WriteFile(sectors.data(), static_cast<uint32_t>(sectors.size())) != 0)
    return JRV_E_WRITE_FILE;
  // The file is what a failed change of the first sectors falls back on:
  // it must be on its volume before the caller writes them.
  // A kind that cannot flush (NAFILE_FAIL) writes through on close.
  if (const uint32_t rc = file->Flush(); rc != 0 && rc != NAFILE_FAIL) return JRV_E_WRITE_FILE;
  return JRV_OK;
}

// The first fixed disk that carries the signature, or null.
CDisk* FindTarget(CComputer* computer, uint32_t signature) {
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    if (d->IsRemovable() || d->IsHotplug() || d->GetMbrID() != signature) continue;
    return d;
  }
  return nullptr;
}

// Whether every used entry of the saved table still stands, bounds and
// type, in the same slot of the current one. The boot flags may differ:
// a one-time start moves them.
bool SavedTableStillHolds(const uint8_t* saved, const uint8_t* current) {
  for (uint32_t slot = 0; slot < FDISK::kMbrEntryCount; ++slot) {
    const FDISK::MbrPartitionEntry* s = FDISK::MbrSlot(saved, slot);
    const FDISK::MbrPartitionEntry* c = FDISK::MbrSlot(current, slot);
    if (s->Type == 0) continue;
    if (std::memcmp(s->StartChs, c->StartChs, sizeof *s - sizeof s->Status) != 0) return false;
  }
  return true;
}

// Turns a hidden GPT header back into a valid one; others stay unwritten.
uint32_t ReviveHeader(CDisk* disk, uint64_t sector) {
  CDiskSectors sectors(disk);
  FDISK::CGptHeaderSector header;
  if (header.Read(sectors, sector) != JRV_OK) return JRV_E_READ_FILE;
  if (header.Sign() != FDISK::GptHeaderSign::kHidden) return JRV_OK;
  header.Show();
  if (header.Write(sectors) != JRV_OK) return JRV_E_WRITE_FILE;
  Sync(disk);
  return JRV_OK;
}

// What a restore would write, found and checked before anything is.
struct SavedSectors {
  CDisk* disk = nullptr;  // null: no fixed disk carries the saved signature
  uint32_t count = 0;
  std::vector<uint8_t> bytes;
};

uint32_t ReadSaved(CNAFile* file, CBaseObj* object, SavedSectors* out) {
  if (!CBaseObj::Valid(object) || !object->IsCompObj()) return JRV_E_BAD_OBJECT_TYPE;
  const uint64_t length = file->GetFileSize();
  uint8_t raw[4];
  if (file->ReadFile(raw, sizeof raw) != 0) return JRV_E_READ_FILE;
  const uint32_t signature = le::u32(raw);
  if (signature == 0) return JRV_E_INTERNAL;
  CDisk* disk = FindTarget(static_cast<CComputer*>(object), signature);
  if (!disk) return JRV_OK;
  if (!IsKeepable(disk)) return JRV_E_DISK_NOT_VALID;

  const uint32_t sectorSize = disk->GetSectorSize();
  uint32_t count = 0;
  if (length == uint64_t{sectorSize} * kGptSectors + 4) count = kGptSectors;
  if (length == uint64_t{sectorSize} * kMbrSectors + 4) count = kMbrSectors;
  if (count == 0) return JRV_E_INTERNAL;
  if (count == kGptSectors ? !disk->IsGPT() : !disk->IsMBR()) return JRV_E_DISK_NOT_VALID;

  std::vector<uint8_t> saved(size_t{count} * sectorSize);
  if (file->ReadFile(saved.data(), static_cast<uint32_t>(saved.size())) != 0)
    return JRV_E_READ_FILE;
  // Nothing else vouches for the file: a sector 0 that could never have
  // started a disk is not written onto one.
  if (!FDISK::HasBootSignature(saved.data())) return JRV_E_INTERNAL;
  out->disk = disk;
  out->count = count;
  out->bytes = std::move(saved);
  return JRV_OK;
}

uint32_t WriteSaved(SavedSectors& s) {
  CDisk* disk = s.disk;
  const uint32_t sectorSize = disk->GetSectorSize();
  const bool gpt = s.count == kGptSectors;
  std::vector<uint8_t>& saved = s.bytes;
  std::vector<uint8_t> current(sectorSize);
  if (JRV_STATUS rc = disk->DiskRead(0, 1, current.data(), nullptr); rc != JRV_OK) return rc;
  if (!gpt || !SavedTableStillHolds(saved.data(), current.data()))
    FDISK::PutMbrTable(saved.data(), FDISK::TakeMbrTable(current.data()));

  CDiskSectors sectors(disk);
  if (FDISK::WriteBootSector(sectors, saved.data()) != JRV_OK) return JRV_E_WRITE_FILE;
  Sync(disk);
  if (s.count > 1) {
    if (FDISK::WriteBootTrack(sectors, 1, s.count - 1, saved.data() + sectorSize, nullptr) !=
        JRV_OK)
      return JRV_E_WRITE_FILE;
    Sync(disk);
  }
  if (!gpt) return JRV_OK;
  if (uint32_t rc = ReviveHeader(disk, 1); rc != JRV_OK) return rc;
  return ReviveHeader(disk, disk->GetSize() - 1);
}

uint32_t Restore(CNAFile* file, CBaseObj* object) {
  SavedSectors saved;
  if (const uint32_t rc = ReadSaved(file, object, &saved); rc != JRV_OK) return rc;
  return saved.disk ? WriteSaved(saved) : JRV_OK;
}

}  // namespace

uint32_t ZVR_StoreRestoreMBRs(CNAFile* file, bool store, void* object) {
  if (!file || !object) return JRV_E_BAD_PARAMETER;
  FileCloser closer(file);
  auto* o = static_cast<CBaseObj*>(object);
  return store ? Store(file, o) : Restore(file, o);
}

uint32_t ZVR_CheckSavedMBRs(CNAFile* file, CComputer* computer, CDisk* disk) {
  if (!file || !computer) return JRV_E_BAD_PARAMETER;
  FileCloser closer(file);
  SavedSectors saved;
  if (const uint32_t rc = ReadSaved(file, computer, &saved); rc != JRV_OK) return rc;
  if (!saved.disk || (disk && saved.disk != disk)) return JRV_E_DISK_NOT_VALID;
  return JRV_OK;
}
