// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/ldm/ldmapi.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/fdiskextents.h"
#include "engine/fdisk/src/ldm/ldmobj.h"

namespace FDISK {

namespace {

// A macro rather than a function, so that __LINE__ gives the line of the failing check and not one
// shared line for all of them.
#define API_FAIL(code) ::FDiskError(::FDISK::TracedCode(code), ::FDISK::kLdmApiUnit, __LINE__)
// Returns from the enclosing function, so it fits only functions that return a status. The
// do/while(0) makes it a single statement that can stand under an if without braces. Output
// parameters are mostly written after these checks, so a refused call leaves them as they were.
#define API_REQUIRE(cond)                  \
  do {                                     \
    if (!(cond)) {                         \
      API_FAIL(FDISK_E_INVALID_PARAMETER); \
      return FDISK_E_INVALID_PARAMETER;    \
    }                                      \
  } while (0)

struct PlexWord {
  uint32_t type;
  const char* word;
};
// The words of the layout text by plex type.
constexpr PlexWord s_LdmPlexTypesStr[] = {
    {LDM_PLEX_SIMPLE, "simple"},
    {LDM_PLEX_SPANNED, "spanned"},
    {LDM_PLEX_STRIPED, "stripe"},
    {LDM_PLEX_RAID5, "raid"},
};

// Matches the type exactly: an OR of several plex types, as LDM_VOLUME_INFO::PlexTypes may hold,
// finds no entry and gives "unknown".
const char* PlexWordOf(uint32_t type) {
  for (const PlexWord& w : s_LdmPlexTypesStr)
    if (w.type == type) return w.word;
  return "unknown";
}

// GuidToText is given no output size and needs 37 bytes (36 characters and the zero), so the text
// is built locally and then cut to the caller's field. The 40-byte Guid fields take it whole.
void GuidText(const GUID& guid, char* out, uint32_t size) {
  char text[37];
  GuidToText(guid, text);
  strncpy2(out, text, size);
}

}  // namespace

// With size 4, "abcdef" first fills all four bytes, then the last one is overwritten and "abc"
// remains. A null source gives an empty text, size 0 writes nothing, and the bytes after the
// terminator are not cleared.
void strncpy2(char* out, const char* in, uint32_t size) {
  if (!size) return;
  uint32_t n = 0;
  if (in)
    for (; n < size && in[n]; ++n) out[n] = in[n];
  if (n < size)
    out[n] = 0;
  else
    out[size - 1] = 0;
}

// A character above 0xFF loses its high byte: U+0141 comes out as 0x41, "A".
void strncpy2(char* out, const char16_t* in, uint32_t size) {
  if (!size) return;
  uint32_t n = 0;
  if (in)
    for (; n < size && in[n]; ++n) out[n] = static_cast<char>(in[n] & 0xFF);
  if (n < size)
    out[n] = 0;
  else
    out[size - 1] = 0;
}

// Lists the byte ranges that hold partitioning metadata. A GPT disk gives the areas of its layout
// and the LDM metadata partition; otherwise it is sector 0, the header copies and the
// configuration area.
uint32_t CDynDisk::GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t capacity) {
  if (IsGpt()) {
    if (const uint32_t status =
            DlGetFdiskExtents(nullptr, nullptr, m_sectorShift, m_disk, m_mm, extents, capacity)) {
      API_FAIL(status);
      return status;
    }
    // The partition entry already counts in bytes, so there is no shift here, unlike the sector
    // positions used further down.
    AddFdiskExtent(extents, capacity, m_ldmMeta->StartingOffset,
                   static_cast<uint32_t>(m_ldmMeta->PartitionLength));
    return 0;
  }
  const uint32_t sectorSize = SectorSize();
  AddFdiskExtent(extents, capacity, 0, sectorSize);
  // A position of 0 marks a header that was not found a place; sector 0 itself is already listed
  // above. With 512-byte sectors (shift 9), position 6 becomes byte offset 3072.
  for (uint32_t i = 0; i < m_headerCount; ++i)
    if (m_headerPositions[i])
      AddFdiskExtent(extents, capacity, m_headerPositions[i] << m_sectorShift, sectorSize);
  AddFdiskExtent(extents, capacity, m_privHead.ConfigStart << m_sectorShift,
                 static_cast<uint32_t>(m_privHead.ConfigSize) << m_sectorShift);
  return 0;
}

}  // namespace FDISK

using namespace FDISK;

extern "C" {

// Gathers the information and layout of each disk and hands both to InitLdmEx, which builds the
// model. A disk that can't be read is traced and passed on without a layout, so one bad disk does
// not fail the call. With count 0 the result is success and a null *groups.
uint32_t InitLdm(CDiskRWBlock* const* disks, uint32_t count, OMVL::CMemoryManager* mm,
                 CDynGroups** groups) {
  API_REQUIRE(disks && mm && groups);
  *groups = nullptr;
  if (!count) return 0;
  DlBuffer layouts(mm, sizeof(DRIVE_LAYOUT_INFORMATION_EX*) * count);
  DlBuffer infos(mm, sizeof(DISK_INFORMATION) * count);
  if (!layouts || !infos) {
    API_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  auto* layout = layouts.as<DRIVE_LAYOUT_INFORMATION_EX*>();
  auto* info = infos.as<DISK_INFORMATION>();
  for (uint32_t i = 0; i < count; ++i) {
    if (!disks[i]) continue;
    uint32_t status = QueryDiskInformation(disks[i], &info[i]);
    if (status) {
      _FDiskTrace("Impossible to get drive info of disk %u from %u. Error 0x%x\n", i, count,
                  status);
      continue;
    }
    uint32_t size = 0;
    status = GetDriveLayoutExInt(disks[i], mm, &info[i], &layout[i], &size);
    if (status) {
      _FDiskTrace("Impossible to get drive layout of disk %u from %u. Error 0x%x\n", i, count,
                  status);
      // A failed read may still have left a buffer. The pointer is cleared after the free because
      // the loop at the end frees each entry again.
      DlFree(mm, layout[i]);
      layout[i] = nullptr;
    }
  }
  const uint32_t status = InitLdmEx(disks, layout, info, count, mm, groups);
  // The layouts end here whether or not the model was built, so nothing in the model may keep a
  // pointer into them.
  for (uint32_t i = 0; i < count; ++i) DlFree(mm, layout[i]);
  return status;
}

// Handles obtained from the groups must not be used after this; a null argument does nothing.
void CloseLdm(CDynGroups* groups) { delete groups; }

// The walks share one pattern: First, then Next with the same variable until it turns null. Null
// is the normal end and comes with status 0, while calling Next again with that null is refused as
// an invalid parameter.
uint32_t GetFirstLdmGroup(CDynGroups* groups, CLdmDataBase** db) {
  API_REQUIRE(groups && db);
  *db = groups->m_databases.First();
  return 0;
}

uint32_t GetNextLdmGroup(CDynGroups* groups, CLdmDataBase** db) {
  API_REQUIRE(groups && db && *db);
  *db = groups->m_databases.Next((*db)->m_groupsLink);
  return 0;
}

uint32_t GetLdmGroupInfo(CLdmDataBase* db, LDM_GROUP_INFO* info) {
  API_REQUIRE(db && info && db->m_group);
  std::memset(info, 0, sizeof *info);
  info->State = db->m_state;
  char name[33];
  db->m_group->NameText(name, sizeof name);
  // The field holds 32 bytes with its zero, so a name of 32 characters keeps its first 31.
  strncpy2(info->Name, name, sizeof info->Name);
  GuidText(db->m_group->m_rec.Guid, info->Guid, sizeof info->Guid);
  return 0;
}

// Searches the member disks of every group and returns the stored status of the first one with
// this index.
uint32_t LdmDiskState(CDynGroups* groups, uint32_t diskIndex) {
  API_REQUIRE(groups);
  for (CLdmDataBase* db = groups->m_databases.First(); db;
       db = groups->m_databases.Next(db->m_groupsLink))
    for (CDynDisk* disk = db->m_disks.First(); disk; disk = db->m_disks.Next(disk->m_groupLink))
      if (disk->m_diskIndex == diskIndex) return disk->m_status;
  return OMVL::OMVL_E_BAD_PARAMETER;
}

uint32_t GetFirstLdmVolume(CLdmDataBase* db, CLdmVolume** volume) {
  API_REQUIRE(db && volume && db->m_group);
  *volume = db->m_group->m_volumes.First();
  return 0;
}

uint32_t GetNextLdmVolume(CLdmDataBase* db, CLdmVolume** volume) {
  API_REQUIRE(db && volume && *volume && db->m_group);
  // The next element is found through the volume's own link, so a volume of another group would
  // lead the walk into a foreign list.
  API_REQUIRE((*volume)->m_group == db->m_group);
  *volume = db->m_group->m_volumes.Next((*volume)->m_groupLink);
  return 0;
}

// Works as a size query too: need counts every piece, written or not, and a null text writes
// nothing. Two simple plexes give "mirror,simple,simple", 20 characters, so 21 is returned. A
// result above size means the text was cut. A null volume returns 1, the size of an empty text.
uint32_t GetLdmVolumeTypeStr(CLdmVolume* volume, char* text, uint32_t size) {
  if (!volume) return 1;
  uint32_t need = 0;
  // Each piece goes in only when it fits whole; the text stays terminated
  // within size whenever anything was written.
  auto put = [&](const char* piece) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(piece));
    // The strict comparison keeps a byte for the zero. Since need also grows for a skipped piece,
    // no later piece can fit, and the text is always a prefix of the full one: size 10 gives
    // "mirror,".
    if (text && need + n < size) {
      std::memcpy(text + need, piece, n);
      text[need + n] = 0;
    }
    need += n;
  };
  if (text && size) text[0] = 0;
  bool firstWord = true;
  if (volume->m_plexes.Count() >= 2) {
    put("mirror");
    firstWord = false;
  }
  for (CLdmPlex* plex = volume->m_plexes.First(); plex;
       plex = volume->m_plexes.Next(plex->m_volumeLink)) {
    if (!firstWord) put(",");
    put(PlexWordOf(plex->GetType()));
    firstWord = false;
  }
  return need + 1;
}

uint32_t GetLdmVolumeInfo(CLdmVolume* volume, LDM_VOLUME_INFO* info) {
  API_REQUIRE(volume && info);
  std::memset(info, 0, sizeof *info);
  const LdmVolumeRec& r = volume->m_rec;
  // The model counts in 512-byte units whatever the device's sector size; 2048 units become
  // 1048576 bytes.
  info->Size = volume->Size() << 9;
  info->State = volume->GetState();
  uint32_t types = 0;
  for (CLdmPlex* plex = volume->m_plexes.First(); plex;
       plex = volume->m_plexes.Next(plex->m_volumeLink))
    types |= plex->GetType();
  info->PlexTypes = types;
  info->PlexCount = volume->m_plexes.Count();
  info->PartitionType = static_cast<uint8_t>(r.PartitionType);
  char text[33];
  // The record's texts may fill their fields without a zero, so each is copied to the local buffer
  // and terminated before it is used as a string.
  std::memcpy(text, r.State, 15);
  text[15] = 0;
  strncpy2(info->StateText, text, sizeof info->StateText);
  std::memcpy(text, r.TypeText, 32);
  text[32] = 0;
  strncpy2(info->VolumeType, text, sizeof info->VolumeType);
  GuidText(r.Guid, info->Guid, sizeof info->Guid);
  strncpy2(info->DriveHint, r.DriveHint, sizeof info->DriveHint);
  volume->NameText(text, sizeof text);
  strncpy2(info->Name, text, sizeof info->Name);
  // The returned size is ignored, so a long layout is cut at a piece: four simple plexes need 35
  // bytes and leave "mirror,simple,simple,simple," in the 32-byte field.
  GetLdmVolumeTypeStr(volume, info->Layout, sizeof info->Layout);
  return 0;
}

uint32_t GetFirstLdmPlex(CLdmVolume* volume, CLdmPlex** plex) {
  API_REQUIRE(volume && plex);
  *plex = volume->m_plexes.First();
  return 0;
}

uint32_t GetNextLdmPlex(CLdmVolume* volume, CLdmPlex** plex) {
  API_REQUIRE(volume && plex && *plex && (*plex)->m_volume == volume);
  *plex = volume->m_plexes.Next((*plex)->m_volumeLink);
  return 0;
}

uint32_t GetLdmPlexInfo(CLdmPlex* plex, LDM_PLEX_INFO* info) {
  API_REQUIRE(plex && info);
  std::memset(info, 0, sizeof *info);
  info->Type = plex->GetType();
  info->Partitions = plex->m_partitions.Count();
  char name[33];
  plex->NameText(name, sizeof name);
  strncpy2(info->Name, name, sizeof info->Name);
  return 0;
}

uint32_t GetFirstLdmPartition(CLdmPlex* plex, CLdmPartition** partition) {
  API_REQUIRE(plex && partition);
  *partition = plex->m_partitions.First();
  return 0;
}

uint32_t GetNextLdmPartition(CLdmPlex* plex, CLdmPartition** partition) {
  API_REQUIRE(plex && partition && *partition && (*partition)->m_plex == plex);
  *partition = plex->m_partitions.Next((*partition)->m_plexLink);
  return 0;
}

uint32_t GetLdmPartitionInfo(CLdmPartition* partition, LDM_PART_INFO* info) {
  API_REQUIRE(partition && info);
  std::memset(info, 0, sizeof *info);
  info->VolumeOffset = partition->Offset() << 9;
  info->Start = partition->Start() << 9;
  info->Size = partition->Size() << 9;
  // Free space has no name to ask for; Name stays empty from the memset.
  if (!partition->IsFree()) {
    char name[33];
    partition->NameText(name, sizeof name);
    strncpy2(info->Name, name, sizeof info->Name);
  }
  info->Free = partition->IsFree() ? 1 : 0;
  // Adding 1 keeps slot 0 (stored as 1) apart from "not retained" (0).
  info->Retained = partition->m_retained ? static_cast<uint8_t>(partition->m_retainedSlot + 1) : 0;
  return 0;
}

uint32_t GetLdmDisk(CLdmPartition* partition, CLdmDisk** disk) {
  API_REQUIRE(partition && disk);
  *disk = partition->m_disk;
  return 0;
}

// Unlike the other information calls, this one does not clear the record first. Bits of Flags
// other than bit 0 keep the caller's values, and so does Retained when the disk is absent, so the
// caller has to initialise the record.
uint32_t GetLdmDiskInfo(CLdmDisk* disk, LDM_DISK_INFO* info) {
  API_REQUIRE(disk && info);
  CDynDisk* physical = disk->m_physical;
  info->LogicalDiskStart = physical ? physical->m_privHead.LogicalDiskStart : 0;
  info->LogicalDiskSize = physical ? physical->m_privHead.LogicalDiskSize : 0;
  info->DiskIndex = physical ? physical->m_diskIndex : kLdmNotPresent;
  GuidText(disk->m_rec.Guid, info->Guid, sizeof info->Guid);
  strncpy2(info->DeviceName, disk->m_rec.DeviceName, sizeof info->DeviceName);
  info->Gpt = physical && physical->IsGpt() ? 1 : 0;
  if (physical) info->Retained = physical->m_retained ? 1 : 0;
  info->Flags = physical ? (info->Flags | 1u) : (info->Flags & ~1u);
  return 0;
}

uint32_t GetLdmDiskRWBlock(CLdmDisk* disk, CDiskRWBlock** block, uint32_t* diskIndex) {
  // Set before the parameter check, so the index is defined even when the call is refused. An
  // absent disk is no error: it gives status 0, a null block and this index.
  if (diskIndex) *diskIndex = kLdmNotPresent;
  API_REQUIRE(disk && block);
  CDynDisk* physical = disk->m_physical;
  *block = physical ? physical->m_disk : nullptr;
  if (diskIndex && physical) *diskIndex = physical->m_diskIndex;
  return 0;
}

uint32_t GetFirstLdmDiskPartition(CLdmDisk* disk, CLdmPartition** partition) {
  API_REQUIRE(disk && partition);
  *partition = disk->m_partitions.First();
  return 0;
}

uint32_t GetNextLdmDiskPartition(CLdmDisk* disk, CLdmPartition** partition) {
  API_REQUIRE(disk && partition && *partition);
  // A partition is linked into two lists, its plex's and its disk's. This walk follows the disk
  // link, so membership in this disk's list is checked first.
  API_REQUIRE(disk->m_partitions.Contains((*partition)->m_diskLink));
  *partition = disk->m_partitions.Next((*partition)->m_diskLink);
  return 0;
}

// An index that no group knows is not an error: 0 is returned and no extent is added.
uint32_t GetLdmFdiskExtents(CDynGroups* groups, uint32_t diskIndex, FDISK_EXTENTS* extents,
                            uint32_t capacity) {
  API_REQUIRE(groups && extents);
  for (CLdmDataBase* db = groups->m_databases.First(); db;
       db = groups->m_databases.Next(db->m_groupsLink))
    for (CDynDisk* disk = db->m_disks.First(); disk; disk = db->m_disks.Next(disk->m_groupLink))
      if (disk->m_diskIndex == diskIndex) return disk->GetFdiskExtents(extents, capacity);
  return 0;
}

uint32_t FormatLdm(void*, void*, void*, void*) { return OMVL::OMVL_E_NOT_SUPPORTED; }

uint32_t ResizeAndMoveLdmVolume(CLdmVolume* volume, const FDISK_RESIZE_MOVE* request, bool testOnly,
                                FDISK_RESIZE_MOVE* result) {
  return ResizeAndMoveVolume(volume, request, testOnly, result);
}

uint32_t DeleteLdmVolume(CLdmVolume* volume) { return DeleteVolume(volume); }

}  // extern "C"
