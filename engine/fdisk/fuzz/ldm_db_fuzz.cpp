// SPDX-License-Identifier: GPL-2.0-or-later
// The dynamic-disk database reader on a hostile disk: the input is the
// disk (MBR, private headers, TOC, VMDB and VBLK records); the reader must
// refuse what does not hold together and never read, write or allocate
// outside what the disk and its areas allow. Groups that are read are
// walked, opened as volumes, read, translated, sized and written back.
#include <cstdint>
#include <cstdlib>

#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/fuzz/fuzzdisk.h"
#include "engine/fdisk/src/ldm/ldmapi.h"
#include "engine/fdisk/src/ldm/ldmobj.h"
#include "engine/fdisk/src/ldm/ldmrw.h"

using namespace FDISK;

namespace {

void Exercise(CLdmDataBase* db, fdiskfuzz::FuzzMemory* mm) {
  LDM_GROUP_INFO group;
  GetLdmGroupInfo(db, &group);
  CLdmVolume* volume = nullptr;
  for (GetFirstLdmVolume(db, &volume); volume; GetNextLdmVolume(db, &volume)) {
    LDM_VOLUME_INFO info;
    GetLdmVolumeInfo(volume, &info);
    CVolumeRWBlock* block = nullptr;
    if (!CreateLdmVolumeRWBlock(volume, &block, true)) {
      uint8_t buffer[8 * 512];
      const uint64_t blocks = block->GetNumberOfBlocks();
      block->ReadBlocks(0, buffer, blocks < 8 ? static_cast<uint32_t>(blocks) : 8);
      const uint64_t first = 0, bytes = 64 * 512;
      LDM_VOLUME2DISK_MAP* map = nullptr;
      if (!TranslateLdmVolumeBytes(block, &first, &bytes, mm, &map))
        while (map) {
          LDM_VOLUME2DISK_MAP* next = map->Next;
          mm->Free(map);
          map = next;
        }
      block->Destroy();
    }
    FDISK_RESIZE_MOVE limits;
    ResizeAndMoveLdmVolume(volume, nullptr, true, &limits);
    CLdmPlex* plex = nullptr;
    for (GetFirstLdmPlex(volume, &plex); plex; GetNextLdmPlex(volume, &plex)) {
      LDM_PLEX_INFO pi;
      GetLdmPlexInfo(plex, &pi);
      CLdmPartition* part = nullptr;
      for (GetFirstLdmPartition(plex, &part); part; GetNextLdmPartition(plex, &part)) {
        LDM_PART_INFO info2;
        GetLdmPartitionInfo(part, &info2);
        CLdmDisk* disk = nullptr;
        if (!GetLdmDisk(part, &disk) && disk) {
          LDM_DISK_INFO di{};
          GetLdmDiskInfo(disk, &di);
        }
      }
    }
  }
  // Everything re-encoded into its slots and written back.
  for (ObjList<CLdmObject>* list :
       {&db->m_volumes, &db->m_plexes, &db->m_partitions, &db->m_ldmDisks})
    for (CLdmObject* o = list->First(); o; o = list->Next(o->m_kindLink)) o->m_changed = true;
  db->Update();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (1u << 20)) return 0;
  fdiskfuzz::FuzzMemory mm;
  fdiskfuzz::FlatDisk disk(data, size, 64);
  DRIVE_LAYOUT_INFORMATION_EX* layout = nullptr;
  uint32_t layoutSize = 0;
  if (GetDriveLayoutExInt(&disk, &mm, &disk.Info(), &layout, &layoutSize)) {
    if (layout) mm.Free(layout);
    return 0;
  }
  CDiskRWBlock* disks[] = {&disk};
  CDynGroups* groups = nullptr;
  if (!InitLdmEx(disks, &layout, &disk.Info(), 1, &mm, &groups) && groups) {
    CLdmDataBase* db = nullptr;
    for (GetFirstLdmGroup(groups, &db); db; GetNextLdmGroup(groups, &db)) Exercise(db, &mm);
    FDISK_EXTENTS* extents = static_cast<FDISK_EXTENTS*>(mm.Malloc(8 + 16 * 8));
    GetLdmFdiskExtents(groups, 0, extents, 8);
    mm.Free(extents);
  }
  CloseLdm(groups);
  mm.Free(layout);
  if (mm.Live() != 0) abort();  // everything allocated is given back
  return 0;
}
