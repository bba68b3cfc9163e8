// SPDX-License-Identifier: GPL-2.0-or-later
// Linux LVM2 volume groups as the partition-table library reads them (it
// never writes LVM2 metadata): the physical volumes found on the disks,
// each with its label, header and metadata area, and the volume groups
// built from the metadata text: physical volumes with their extents cut
// into used and free runs, logical volumes and their segments.
//
// Everything is allocated from the memory manager given to InitLvm and
// linked with intrusive lists; the set owns it until it is destroyed.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/src/layout/objlist.h"
#include "engine/fdisk/src/lvm/lvmconfig.h"

namespace FDISK {

class CLvmVgs;
class CLvmVg;
class CLvmPv;
class CLvmLv;
class CLvmLe;
class CLvmVolumeRW;

inline constexpr char kLvmUnit[] = "jrv/fdisk/src/lvm, $Revision: 1.27 $";
inline constexpr char kLvmObjUnit[] = "jrv/fdisk/src/lvmobj, $Revision: 1.33 $";
inline constexpr char kLvmItemUnit[] = "jrv/fdisk/src/lvmitem, $Revision: 1.12 $";
inline constexpr char kLvmRwUnit[] = "jrv/fdisk/src/lvmrw, $Revision: 1.15 $";

// One physical volume found on a disk.
class CLvmDev final : public OMVL::CMemBased {
 public:
  CLvmDev(OMVL::CMemoryManager* mm, CLvmVgs* set, uint32_t diskIndex);
  ~CLvmDev();

  uint32_t Init(CDiskRWBlock* disk, const uint64_t& start, const uint64_t& length,
                const uint8_t* label, uint32_t gpt);
  // Reads the metadata area and the volume group it describes.
  uint32_t Parse(CLvmVgs* set);
  uint32_t GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t capacity);

  // Fields of the physical-volume header in the label copy.
  uint64_t HeaderU64(uint32_t offset) const;
  uint32_t HeaderOffset() const;

  OMVL::CMemoryManager* m_mm;
  CLvmVgs* m_set;
  ObjLink<CLvmDev> m_setLink;
  LvmId m_uuid;
  uint8_t m_label[512];
  uint64_t m_devSectors;  // 512-byte sectors, from the header
  uint64_t m_labelSector;
  uint64_t m_start;      // bytes from the start of the disk
  uint64_t m_length;     // bytes of the physical volume on the disk
  uint64_t m_dataStart;  // bytes from the start of the disk
  uint64_t m_dataSize;   // bytes
  CDiskRWBlock* m_disk;
  CVolumeRWBlock* m_pvBlock;
  CVolumeRWBlock* m_dataBlock;
  uint32_t m_diskIndex;
  uint32_t m_gpt;

 private:
  void DropPvBlock();
};

// A run of physical extents: used by one area of a segment, or free.
class CLvmPe final : public OMVL::CMemBased {
 public:
  CLvmPe(OMVL::CMemoryManager* mm, CLvmPv* pv, uint32_t first, uint32_t count);
  ~CLvmPe();

  CLvmPv* m_pv;
  ObjLink<CLvmPe> m_link;
  uint32_t m_first;
  uint32_t m_count;
  CLvmLe* m_segment;  // null: free
  uint32_t m_area;
};

class CLvmPv final : public OMVL::CMemBased {
 public:
  CLvmPv(OMVL::CMemoryManager* mm, CLvmVg* vg);
  ~CLvmPv();

  uint32_t Init(CLvmVg* vg, const config_node* section);
  CLvmPe* FindPe(uint32_t extent);
  uint32_t SplitSegment(uint32_t extent);
  // Gives [first, first + count) to area of segment; null when those
  // extents are not one free run of this volume.
  CLvmPe* AssignPeg2Lvseg(uint32_t first, uint32_t count, CLvmLe* segment, uint32_t area);
  void Trace();

  OMVL::CMemoryManager* m_mm;
  CLvmVg* m_vg;
  CLvmDev* m_dev;  // null: not found on this computer
  ObjLink<CLvmPv> m_link;
  char m_name[129];
  uint32_t m_nameLength;
  LvmId m_id;
  LvmId m_vgId;
  uint32_t m_status;
  uint64_t m_devSize;
  uint32_t m_extentSize;
  uint64_t m_peStart;
  uint32_t m_peCount;
  uint32_t m_allocated;
  ObjList<CLvmPe> m_runs;
};

struct LvmArea {
  enum Kind : uint32_t { NONE = 0, PHYSICAL = 1, LOGICAL = 2 };
  uint32_t kind;
  CLvmPe* run;
  CLvmLv* lv;
  uint32_t startExtent;  // inside the logical volume
};

class CLvmLe final : public OMVL::CMemBased {
 public:
  CLvmLe(OMVL::CMemoryManager* mm, CLvmLv* lv);
  ~CLvmLe();

  uint32_t Init(const config_node* section, CLvmLv* lv);
  uint32_t ImportAreas(const config_node* children, const config_node* areas, uint32_t flags);
  void Trace(uint32_t indent);

  CLvmLv* m_lv;
  ObjLink<CLvmLe> m_link;      // in its volume's segment list
  ObjLink<CLvmLe> m_userLink;  // in another volume's user list
  uint32_t m_type;
  uint32_t m_start;
  uint32_t m_count;
  uint32_t m_flags;
  uint32_t m_stripeSize;  // sectors
  uint32_t m_areaCount;
  uint32_t m_areaLength;  // extents
  CLvmLv* m_origin;
  CLvmLv* m_cow;
  ObjLink<CLvmLe> m_snapshotLink;
  uint32_t m_chunkSize;
  uint32_t m_regionSize;
  uint32_t m_extentsMoved;
  CLvmLv* m_mirrorLog;
  LvmArea* m_areas;
  uint32_t m_useCount;
};

class CLvmLv final : public OMVL::CMemBased {
 public:
  CLvmLv(OMVL::CMemoryManager* mm, CLvmVg* vg);
  ~CLvmLv();

  uint32_t Init(const config_node* section);
  uint32_t PostInit();
  void InsertSegment(CLvmLe* segment);
  void AddSeg2Segs(CLvmLe* segment);
  // A request of sectors of the volume; *done receives how many were
  // served (depth counts the volumes passed through).
  uint32_t ReadWriteBlocks(uint64_t position, uint32_t remaining, uint8_t* buffer, uint32_t mode,
                           CLvmVolumeRW* block, uint32_t* done, uint32_t depth = 0);
  void Trace(uint32_t indent);
  bool IsVisible() const { return (m_status & LV_VISIBLE) != 0; }

  CLvmVg* m_vg;
  ObjLink<CLvmLv> m_link;
  const config_node* m_section;
  lvid m_id;
  char m_name[128];
  uint32_t m_nameLength;
  uint32_t m_status;
  uint32_t m_policy;
  uint32_t m_major;
  uint32_t m_minor;
  uint64_t m_size;  // sectors
  uint32_t m_extents;
  uint32_t m_snapshotCount;
  ObjList<CLvmLe> m_snapshots;
  CLvmLe* m_snapshotOf;
  ObjList<CLvmLe> m_segments;
  ObjList<CLvmLe> m_users;
  uint32_t m_mark;  // scratch of the group's loop check

 private:
  uint32_t Striped(CLvmLe* seg, uint64_t position, uint32_t remaining, uint8_t* buffer,
                   uint32_t mode, CLvmVolumeRW* block, uint32_t* served, uint32_t depth);
};

class CLvmVg final : public OMVL::CMemBased {
 public:
  CLvmVg(OMVL::CMemoryManager* mm, CLvmVgs* set);
  ~CLvmVg();

  // Reads the text from the physical volume's window (mda: the raw
  // metadata-area header) and builds the group.
  uint32_t Init(CLvmDev* dev, CVolumeRWBlock* pvBlock, const uint8_t* mda);
  // The group from a metadata text already read and checked (copied);
  // the group must be in its set's list. A group already in the set is
  // not read again: the object is then destroyed, with answer 0.
  uint32_t InitFromText(const char* text, uint32_t length);
  CLvmLv* FindLv(const char* name, uint32_t length);
  CLvmPv* FindPv(const char* name, uint32_t length);
  void Trace();

  CLvmVgs* m_set;
  ObjLink<CLvmVg> m_setLink;
  char* m_text;
  uint32_t m_textSize;
  config_node* m_tree;
  uint32_t m_extentShift;
  uint32_t m_seqno;
  LvmId m_id;
  char m_name[129];
  uint32_t m_nameLength;
  char m_systemId[129];
  uint32_t m_systemIdLength;
  uint32_t m_status;
  uint32_t m_policy;
  uint32_t m_extentSize;
  uint32_t m_totalExtents;
  uint32_t m_freeExtents;
  uint32_t m_maxLv;
  uint32_t m_maxPv;
  uint32_t m_pvCount;
  ObjList<CLvmPv> m_pvs;
  uint32_t m_lvCount;
  uint32_t m_snapshotCount;
  ObjList<CLvmLv> m_lvs;

 private:
  uint32_t ReadText(CVolumeRWBlock* pvBlock, const uint8_t* mda, uint64_t areaLimit);
  uint32_t Build();
  uint32_t ReadGroup(const config_node* section);
  bool HasLoop() const;
};

class CLvmVgs final : public OMVL::CMemBased {
 public:
  explicit CLvmVgs(OMVL::CMemoryManager* mm);
  ~CLvmVgs();

  CLvmDev* FindDev(const LvmId& id);
  uint32_t GetFdiskExtents(uint32_t diskIndex, FDISK_EXTENTS* extents, uint32_t capacity);

  OMVL::CMemoryManager* m_mm;
  ObjList<CLvmDev> m_devices;
  ObjList<CLvmVg> m_groups;
};

bool LookForLvmLabel(CDiskRWBlock* disk, uint64_t offset, OMVL::CMemoryManager* mm, uint8_t* label);
bool IsLvm(const DRIVE_LAYOUT_INFORMATION_EX* layout, CDiskRWBlock* disk, OMVL::CMemoryManager* mm);

}  // namespace FDISK

// Finds the physical volumes of count disks (entries with a null block or
// layout are skipped) and reads their volume groups; *set receives them,
// and stays untouched when there are none.
extern "C" uint32_t InitLvm(FDISK::CDiskRWBlock* const* disks,
                            FDISK::DRIVE_LAYOUT_INFORMATION_EX* const* layouts,
                            const FDISK::DISK_INFORMATION* infos, uint32_t count,
                            OMVL::CMemoryManager* mm, FDISK::CLvmVgs** out);
