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
#include "engine/base/baseobj.h"
#include "engine/stub1/arc/arcinfo.h"
#include "mirel/errorcodes.h"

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
