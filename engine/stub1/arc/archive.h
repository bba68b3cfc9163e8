// SPDX-License-Identifier: GPL-2.0-or-later
// The archives of the backup container library as the engine reads them:
// an archive object (kinds OBJ_TYPE_VHD_ARCHIVE, OBJ_TYPE_NEW_ARCHIVE,
// OBJ_TYPE_VHDX_ARCHIVE), its container header and its information record.
// The container library builds them; the engine only asks what is declared
// here, so the wipe bitmap and the sequential readers can walk the used
// sectors of the partition an archive holds.
#pragma once
#include <cstdint>

#include "compat/omvl/omvl_volume.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/arc/arcinfo.h"
#include "mirel/errorcodes.h"
#include "polder/imgref.h"

// The container header as the engine reads it: its kind byte comes first;
// the rest belongs to the container library.
enum : uint8_t {
  IMGHDR_KIND_VIRTUAL_CONTAINER = 12,  // a virtual disk container holding one partition
};
#pragma pack(push, 1)
struct _IMGHDR2 {
  uint8_t kind;  // IMGHDR_KIND_*
};
#pragma pack(pop)
static_assert(sizeof(_IMGHDR2) == 1);

// Bit of the archived partition's state flags that says its cluster bitmap
// was stored (a formatted partition's file system was read).
inline constexpr uint64_t ARC_PART_HAS_BITMAP = PINFO_FORMATTED;

// Where the archived partition's description keeps the cluster area of its
// file system. An archive is on no disk, so the move limits of the record
// mean nothing there and carry the first sector of cluster 0 and the first
// sector after the last cluster; one place for that reading.
inline uint64_t ArcPartFirstClusterSector(const _PARTITION_INFO& p) { return p.lowestStart; }
inline uint64_t ArcPartClustersEnd(const _PARTITION_INFO& p) { return p.lowestEnd; }

class CArchive : public CBaseObj {
 public:
  using CBaseObj::CBaseObj;
  // The container header, or null when the archive has none open.
  virtual const _IMGHDR2* GetHeader() = 0;
  // Fills the information record (the archive keeps it after the first
  // call); `cached` 1 takes the kept one.
  virtual JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int cached) = 0;

  // What the archive actions ask of every archive. An archive kind that
  // does not offer one answers "not implemented".
  // The information record of a child archive, from its parent's record
  // and its own stored source record.
  virtual JRV_STATUS GetInfo2(_GET_ARCHIVE_INFO* /*info*/) { return JRV_E_NOT_IMPLEMENTED; }
  // The information record read from the archive's index file alone.
  virtual JRV_STATUS GetInfoFromIndexFile(_GET_ARCHIVE_INFO* /*info*/) {
    return JRV_E_NOT_IMPLEMENTED;
  }
  // The archive's reference record, or null when it has none.
  virtual const polder::imgref_* GetArchiveRef() { return nullptr; }
  // A new block device over the archived volume; the caller destroys it.
  virtual JRV_STATUS CreateRWBlock(FDISK::CVolumeRWBlock** block) {
    if (block) *block = nullptr;
    return JRV_E_NOT_IMPLEMENTED;
  }
  // The old excludes file of the archive, as a mask list when one is given,
  // else as a raw text block; the Part's own return value.
  virtual uint32_t OldExcludesCompatibility_LoadExcludesFile(void* /*masks*/) { return 0; }
  // Closes the files the archive holds open; the object stays.
  virtual void CloseFiles() {}
};

// An archive kept as a virtual disk container: its one partition can be
// read through the file-system library.
class CVhdArchive : public CArchive {
 public:
  CVhdArchive() : CArchive(OBJ_TYPE_VHD_ARCHIVE) {}
  // The library's volume of the contained partition, or null.
  virtual OMVL::COMVL* GetVolumeOMVL() = 0;

  bool Valid() const { return CBaseObj::Valid() && GetObjType() == OBJ_TYPE_VHD_ARCHIVE; }
  static bool Valid(const CBaseObj* obj) {
    return obj && obj->Valid() && obj->GetObjType() == OBJ_TYPE_VHD_ARCHIVE;
  }
};
