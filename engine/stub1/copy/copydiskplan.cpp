// SPDX-License-Identifier: GPL-2.0-or-later
// The copy-disk request checked and turned into the planner's input. All
// sizes and positions of the facet are target sectors: a source value is
// converted rounding up, so that a partition never shrinks by the change
// of sector size.
#include "engine/stub1/copy/copydiskplan.h"

#include <cstring>
#include <new>

#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/stub1/copy/joinedmasks.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"

namespace {

constexpr char kTraceSource[] = "jrvsdk/stub1/copy";
constexpr uint32_t kMaxCylinderSectors = 512000;

enum Alignment : uint8_t { kDeviceGeometry = 0, kMegabyteTracks = 1, kInherited = 2, kAsked = 3 };

// Logs a failure with the caller's line and hands the status back unchanged, so it can wrap a
// return statement. JRV_OK passes through unlogged.
JRV_STATUS Traced(JRV_STATUS rc, int line) {
  if (rc != JRV_OK) JrvError(rc, kTraceSource, line);
  return rc;
}

// The object a reference names when it is still valid, else the one the
// identifier names; null with the status.
CBaseObj* FindObject(CStubManBase* man, uint64_t handle, const ObjID_tag& id, bool disk,
                     JRV_STATUS* rc) {
  // A handle that is stale or names the wrong kind of object is not an error here: the search goes
  // on with the identifier. *rc is written only when null is returned.
  if (handle) {
    CBaseObj* o = ObjectFromHandle(handle);
    if (o && CBaseObj::Valid(o) && (disk ? o->IsDiskObj() : o->IsPartObj())) return o;
  }
  // The look-up gets a local copy of the identifier, not a pointer into the request.
  ObjID_tag copy;
  std::memcpy(&copy, &id, sizeof copy);
  CBaseObj* o = man->GetObjByID(&copy, 0, nullptr);
  if (!o) {
    *rc = man->GetLastError();
    return nullptr;
  }
  // An object that is found but invalid or of the wrong kind gets its own status, as the look-up
  // itself succeeded.
  if (!CBaseObj::Valid(o) || (disk ? !o->IsDiskObj() : !o->IsPartObj())) {
    *rc = disk ? JRV_E_NO_SUCH_DISK : JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  return o;
}

CPartition* EntryPartition(CStubManBase* man, const COPY_PARTITION_INFO& e, JRV_STATUS* rc) {
  // The downcast relies on FindObject having checked IsPartObj; a null passes through as null.
  return static_cast<CPartition*>(FindObject(man, e.sourceHandle, e.sourceId, false, rc));
}

// A source sector count in target sectors, rounded up.
struct Converter {
  uint64_t from, to;
  uint64_t operator()(uint64_t v) const {
    if (from == to) return v;
    // The product is taken in 128 bits, since a sector count times a sector size may not fit in
    // 64. From 512 to 4096, 9 sectors are 4608 bytes and become 2; from 4096 to 512, 3 sectors
    // become 24. `to` must not be 0 when the sizes differ.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(v) * from;
    return static_cast<uint64_t>((bytes + to - 1) / to);
  }
};

FDISK::_GEOMETRY FromDisk(const DiskGeometry& g) {
  FDISK::_GEOMETRY out{};
  out.Cylinders = g.cylinders;
  out.TracksPerCylinder = g.heads;
  out.SectorsPerTrack = g.sectorsPerTrack;
  out.BytesPerSector = g.bytesPerSector;
  out.TotalSectors = g.totalSectors;
  return out;
}

// One of the target's geometries, its sector size and count filled in
// where the model left them empty.
FDISK::_GEOMETRY TargetGeometry(CDisk* target, const DiskGeometry& g) {
  FDISK::_GEOMETRY out = FromDisk(g);
  // Both values are used later: the sector size sets the length of a megabyte track, and the total
  // gives the cylinder count.
  if (out.BytesPerSector == 0) out.BytesPerSector = target->GetSectorSize();
  if (out.TotalSectors == 0) out.TotalSectors = target->GetSize();
  return out;
}

// The source's heads and track (in target sectors) in the geometry.
JRV_STATUS InheritSourceCylinders(CDisk* source, CDisk* target, FDISK::_GEOMETRY* g) {
  g->TracksPerCylinder = source->GetHeads();
  // The track is rounded down, unlike the sizes Converter handles: 63 sectors of 512 bytes are
  // 32256 bytes, which gives 7 sectors of 4096.
  g->SectorsPerTrack = static_cast<uint32_t>(uint64_t{source->GetTrackSize()} *
                                             source->GetSectorSize() / target->GetSectorSize());
  // Rounding down can leave nothing: a track of 7 sectors of 512 bytes is 0 sectors of 4096.
  // Refusing it here lets the callers divide by this product.
  if (uint64_t{g->TracksPerCylinder} * g->SectorsPerTrack == 0) return JRV_E_INTERNAL;
  return JRV_OK;
}

JRV_STATUS ChooseGeometry(const ACT_COPY_DISK_IOSTRUCT& r, CDisk* source, CDisk* target,
                          FDISK::_GEOMETRY* g) {
  const uint8_t mode = r.destinationAlignment;
  *g = TargetGeometry(
      target, mode == kInherited ? target->GetWorkingGeometry() : target->GetPhysicalGeometry());
  switch (mode) {
    case kDeviceGeometry:
      // The device's geometry is taken as it stands, so its cylinder count is not recomputed
      // below.
      return JRV_OK;
    case kMegabyteTracks:
      // One track is 1 MiB: 2048 sectors of 512 bytes, or 256 of 4096. The inner test keeps a
      // sector size below 512 from dividing by 0. With two heads a cylinder is 2 MiB.
      g->SectorsPerTrack = 2048 / (g->BytesPerSector / 512 ? g->BytesPerSector / 512 : 1);
      g->TracksPerCylinder = 2;
      break;
    case kInherited:
      if (const JRV_STATUS rc = InheritSourceCylinders(source, target, g); rc != JRV_OK) return rc;
      break;
    default:
      // Other modes take heads and sectors from the request. Zero is refused because their product
      // is the divisor below.
      if (r.destinationTracksPerCylinder == 0 || r.destinationSectorsPerTrack == 0)
        return JRV_E_BAD_PARAMETER;
      g->TracksPerCylinder = r.destinationTracksPerCylinder;
      g->SectorsPerTrack = r.destinationSectorsPerTrack;
      break;
  }
  // Heads or track have changed, so the cylinders are counted anew. An incomplete last cylinder is
  // dropped.
  g->Cylinders = g->TotalSectors / (uint64_t{g->TracksPerCylinder} * g->SectorsPerTrack);
  return JRV_OK;
}

// Logical partitions form one run in the list: a logical one after a
// primary one that followed a logical one breaks it.
class LogicalRun {
 public:
  // For primary, logical, primary, logical, the third call sets broken_ and the fourth returns
  // false. Once broken, the run stays so, while entries that are not logical are still accepted.
  bool Accept(bool logical) {
    if (logical) {
      if (broken_) return false;
      seen_ = true;
    } else if (seen_) {
      broken_ = true;
    }
    return true;
  }

 private:
  bool seen_ = false, broken_ = false;
};

// Only reads the request and stops at the first entry that fails. The order of the entries
// matters, because LogicalRun judges them as a sequence.
JRV_STATUS CheckEntries(CStubManBase* man, ACT_COPY_DISK_IOSTRUCT* r, CDisk* source) {
  const bool keepLayout = (r->flags & COPYDISK_KEEP_LAYOUT) != 0;
  LogicalRun run;
  for (uint32_t i = 0; i < r->partitionsNumber; ++i) {
    const COPY_PARTITION_INFO& e = *CopyDiskEntry(r, i);
    JRV_STATUS rc = JRV_OK;
    CPartition* p = EntryPartition(man, e, &rc);
    if (!p) return Traced(rc, __LINE__);
    if ((e.flags & COPYPART_RESIZE) && e.newSize != 0 && (keepLayout || !p->IsResizeEnable()))
      return Traced(JRV_E_BAD_PARAMETER, __LINE__);
    CDisk* disk = p->GetDisk();
    // The disks are compared by their original objects, not by pointer, so two disk objects that
    // share one original count as the same disk.
    if (!disk || disk->GetOriginalObject() != source->GetOriginalObject())
      return Traced(JRV_E_DISK_NOT_VALID, __LINE__);
    // Free space counts as not logical, so a free entry after a logical one ends the run just as a
    // primary one does.
    if (!run.Accept(!p->IsPrimary() && !p->IsFreeSpace()))
      return Traced(JRV_E_EXTENDED_EXISTS, __LINE__);
  }
  return JRV_OK;
}

// Whether the entry leaves its partition's size to the plan, so that
// excluded files may make it smaller.
bool EstimateApplies(const COPY_PARTITION_INFO& e, CPartition* p) {
  const uint16_t f = e.flags;
  // A size that is copied one to one or already fixed by newSize leaves nothing to estimate, and
  // without a resizable file system a smaller minimum could not be used.
  return !(f & COPYPART_ONE_TO_ONE) && e.newSize == 0 && (f & COPYPART_RESIZE) &&
         p->IsFormatted() && p->IsResizeEnable();
}

// The estimate of one entry; *asked tells whether the file system was
// asked at all.
JRV_STATUS EstimateEntry(const ACT_COPY_DISK_IOSTRUCT& r, COPY_PARTITION_INFO* e, CPartition* p,
                         bool* asked) {
  *asked = false;
  if (!EstimateApplies(*e, p)) return JRV_OK;
  JoinedMasks masks, writers;
  // Files are left out by three lists joined (the entry's, the disk's and the further one),
  // writers by two. A failed Add becomes JRV_E_NO_MEMORY, the one status that makes the caller
  // stop.
  if (!masks.Add(e->excludeMasks) || !masks.Add(r.diskExcludeMasks) ||
      !masks.Add(r.furtherExcludeMasks) || !writers.Add(e->excludeWriters) ||
      !writers.Add(r.diskExcludeWriters))
    return JRV_E_NO_MEMORY;
  // With nothing to leave out, the smallest size the caller has already stored stands.
  if (masks.Empty() && writers.Empty()) return JRV_OK;
  *asked = true;
  // The file system answers in bytes; the plan reads sectors.
  uint64_t bytes = 0;
  const JRV_STATUS rc =
      p->GetEstimateMinSize(0, 0, 0, masks.Data(), nullptr, writers.Data(),
                            (e->flags & COPYPART_ESTIMATE_OPTION) ? 1 : 0, &bytes);
  const uint64_t sector = p->GetSectorSize() ? p->GetSectorSize() : 512;
  // A failed or zero answer leaves the stored value alone. Otherwise bytes are rounded up to whole
  // source sectors: 1000000 bytes at 512 give 1954.
  if (rc == JRV_OK && bytes != 0) e->estimatedMinSize = (bytes + sector - 1) / sector;
  return rc;
}

}  // namespace

JRV_STATUS CopyDisk_EstimateExclude(CStubManBase* man, ACT_COPY_DISK_IOSTRUCT* request,
                                    uint32_t length) {
  if (!man) return JRV_E_NO_STUB_MANAGER;
  if (!request) return JRV_E_BAD_PARAMETER;
  ACT_COPY_DISK_IOSTRUCT* r = request;
  // The count comes from the caller: entries past the block are never read.
  if (length < sizeof(ACT_COPY_DISK_IOSTRUCT) ||
      (length - sizeof(ACT_COPY_DISK_IOSTRUCT)) / sizeof(COPY_PARTITION_INFO) < r->partitionsNumber)
    return JRV_E_PARAM_TOO_SMALL;
  JRV_STATUS rc = JRV_OK;
  // The target is needed because a partition's smallest size depends on the disk it goes to. The
  // source disk is not looked up here.
  auto* target = static_cast<CDisk*>(FindObject(man, r->targetHandle, r->targetId, true, &rc));
  if (!target) return rc;
  JRV_STATUS answer = JRV_OK;
  for (uint32_t i = 0; i < r->partitionsNumber; ++i) {
    COPY_PARTITION_INFO* e = CopyDiskEntry(r, i);
    CPartition* p = EntryPartition(man, *e, &rc);
    if (!p) return rc;
    if (p->IsExtended()) return JRV_E_BAD_PARAMETER;
    // This value is stored first as the fallback; EstimateEntry replaces it only when the file
    // system gives a usable answer.
    e->estimatedMinSize = p->GetMinSize(target, 0);
    bool asked = false;
    rc = EstimateEntry(*r, e, p, &asked);
    if (rc == JRV_E_NO_MEMORY) return rc;
    // A failed estimate does not end the loop, and a later one overrides its status: a failure
    // followed by a success returns JRV_OK. Entries that were not asked leave the answer as it
    // was.
    if (asked) answer = rc;
  }
  return answer;
}

bool CopyDisk_InheritsGeometry() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_INHERIT_GEOMETRY);
}

JRV_STATUS CopyDisk_TargetGeometry(CDisk* source, CDisk* target, FDISK::_GEOMETRY* geometry) {
  // The geometry is built in a local, so *geometry is left untouched on failure.
  FDISK::_GEOMETRY g = TargetGeometry(target, target->GetWorkingGeometry());
  if (CopyDisk_InheritsGeometry()) {
    if (const JRV_STATUS rc = InheritSourceCylinders(source, target, &g); rc != JRV_OK)
      return Traced(rc, __LINE__);
    // The cylinders follow the inherited heads and track. Without inheritance the working geometry
    // keeps its own count and is only checked for a zero product.
    g.Cylinders = g.TotalSectors / (uint64_t{g.TracksPerCylinder} * g.SectorsPerTrack);
  } else if (uint64_t{g.TracksPerCylinder} * g.SectorsPerTrack == 0) {
    return Traced(JRV_E_INTERNAL, __LINE__);
  }
  *geometry = g;
  return JRV_OK;
}

COPY_PARTITION_INFO* CopyDiskEntry(ACT_COPY_DISK_IOSTRUCT* request, uint32_t i) {
  // The entries form one array directly behind the fixed part of the request. The pointer leads
  // into the request itself, so what is written through it, such as estimatedMinSize, reaches the
  // caller.
  return reinterpret_cast<COPY_PARTITION_INFO*>(reinterpret_cast<uint8_t*>(request) +
                                                sizeof(ACT_COPY_DISK_IOSTRUCT)) +
         i;
}

// The request is left unchanged, and *source and *target are set only after the last check has
// passed.
JRV_STATUS CopyDisk_CheckParams(CStubManBase* man, ACT_COPY_DISK_IOSTRUCT* request, uint32_t length,
                                CDisk** source, CDisk** target) {
  ACT_COPY_DISK_IOSTRUCT* r = request;
  if (!man) return JRV_E_NO_STUB_MANAGER;
  if (!r || !source || !target) return JRV_E_INTERNAL;
  // The count comes from the caller: entries past the block are never read.
  if (length < sizeof(ACT_COPY_DISK_IOSTRUCT) ||
      (length - sizeof(ACT_COPY_DISK_IOSTRUCT)) / sizeof(COPY_PARTITION_INFO) < r->partitionsNumber)
    return JRV_E_PARAM_TOO_SMALL;
  JRV_STATUS rc = JRV_OK;
  auto* from = static_cast<CDisk*>(FindObject(man, r->sourceHandle, r->sourceId, true, &rc));
  if (!from) return rc;
  auto* to = static_cast<CDisk*>(FindObject(man, r->targetHandle, r->targetId, true, &rc));
  if (!to) return rc;
  if (from == to) return JRV_E_DISK_NOT_VALID;
  if (to->IsDynamic()) return JRV_E_DYNAMIC_TARGET;
  // Proportional resizing moves and scales partitions while keeping the layout forbids it, so the
  // two flags exclude each other.
  if ((r->flags & COPYDISK_RESIZE_PROPORTIONALY) && (r->flags & COPYDISK_KEEP_LAYOUT))
    return Traced(JRV_E_BAD_PARAMETER, __LINE__);
  if (r->partitionsNumber == 0) return Traced(JRV_E_BAD_PARAMETER, __LINE__);
  rc = CheckEntries(man, r, from);
  if (rc != JRV_OK) return rc;
  if (r->destinationAlignment == 4) {
    const uint64_t cylinder =
        uint64_t{r->destinationSectorsPerTrack} * r->destinationTracksPerCylinder;
    // Bounds the cylinder in sectors: 255 heads of 63 sectors give 16065 and pass, 255 heads of
    // 2048 give 522240 and are refused.
    if (cylinder < 1 || cylinder > kMaxCylinderSectors)
      return Traced(JRV_E_BAD_PARAMETER, __LINE__);
  }
  *source = from;
  *target = to;
  return JRV_OK;
}

JRV_STATUS CopyDisk_PrepareParams(CStubManBase*, ACT_COPY_DISK_IOSTRUCT* request, CDisk* source,
                                  CDisk* target, DISK_PARTITIONING_CALCULATE_OPTIONS* options,
                                  FDISK::DISK_PARTITIONING_FACET** facet) {
  ACT_COPY_DISK_IOSTRUCT* r = request;
  DISK_PARTITIONING_CALCULATE_OPTIONS* o = options;
  // Options not set below stay zero.
  std::memset(o, 0, sizeof *o);
  JRV_STATUS rc = ChooseGeometry(*r, source, target, &o->geometry);
  if (rc != JRV_OK) return Traced(rc, __LINE__);
  // The asked values are kept apart because the request's own fields are overwritten further down.
  const uint64_t askedStart = r->NewStart, askedSize = r->NewSize;
  const uint64_t start = askedStart ? askedStart : target->GetFirstUsableSector();
  uint64_t size = askedSize;
  // An area to the disk's end leaves the backup table's sectors alone.
  const bool toDiskEnd = askedSize && askedStart + askedSize - 1 == target->GetEnd() &&
                         (askedStart == 0 || target->GetUsableSize() != target->GetSize());
  // Size 0 means everything up to the last usable sector. With start 2048 and last usable sector
  // 999966 the size becomes 997919.
  if (askedSize == 0 || toDiskEnd) size = target->GetLastUsableSector() - start + 1;
  // The area must be written back before the facet is built: NoteLogical reads NewStart and
  // NewSize to decide which logical partitions fit.
  r->NewStart = start;
  r->NewSize = size;
  o->newStart = start;
  o->newSize = size;
  o->bResizeProportionaly = (r->flags & COPYDISK_RESIZE_PROPORTIONALY) ? 1 : 0;
  o->bAutoConvertToFat32 = 1;
  // Aligning would move partitions, so it is off when the layout is kept.
  o->bAlignPartitions = (r->flags & COPYDISK_KEEP_LAYOUT) ? 0 : 1;
  o->dstFirstUsableSector = target->GetFirstUsableSector();
  o->dstLastUsableSector = target->GetLastUsableSector();
  rc = CopyDisk_CreatePartitioiningFacet(source, target, o->geometry, r, facet);
  return Traced(rc, __LINE__);
}

namespace {

// The entry's rules on the record's smallest and largest size.
JRV_STATUS ApplyEntryRules(const COPY_PARTITION_INFO& e, CPartition* p, const Converter& conv,
                           FDISK::DISK_PARTITIONING_ENTRY* rec) {
  const bool resize = (e.flags & COPYPART_RESIZE) != 0;
  const bool oneToOne = (e.flags & COPYPART_ONE_TO_ONE) != 0;
  // The estimate can only lower the minimum, never raise it, and counts only for a formatted
  // partition.
  if (rec->Frm && e.estimatedMinSize != 0 && conv(e.estimatedMinSize) < rec->MinSize)
    rec->MinSize = conv(e.estimatedMinSize);
  // Comes after the estimate so that a fixed partition ends with both limits at its present size,
  // whatever was estimated.
  if (!p->IsResizeEnable() || oneToOne || !resize) rec->MinSize = rec->MaxSize = rec->Size;
  if (e.newSize != 0) {
    if (!resize || oneToOne) return JRV_E_BAD_PARAMETER;
    const uint64_t asked = conv(e.newSize);
    // The asked size must lie within the limits as adjusted above. With limits 1000 and 5000,
    // asking for 4000 sets both to 4000, and 6000 is refused. A partition pinned to its size
    // accepts only that size.
    if (asked < rec->MinSize || asked > rec->MaxSize) return JRV_E_BAD_PARAMETER;
    rec->MinSize = rec->MaxSize = asked;
  }
  return JRV_OK;
}

// Called once for each logical entry. Without the keep-layout flag each call records the source's
// whole extended partition; with it, the extended partition grows to cover the logical ones that
// fit.
void NoteLogical(ACT_COPY_DISK_IOSTRUCT* r, CDisk* source, CPartition* p, const Converter& conv,
                 FDISK::DISK_PARTITIONING_FACET* f) {
  CExtendedPartition* extended = source->GetExtended();
  if (!extended) return;
  f->ExtendedStart = conv(extended->GetStart());
  if (!(r->flags & COPYDISK_KEEP_LAYOUT)) {
    f->bExtendedPresents = 1;
    f->ExtendedSize = conv(extended->GetSize());
    return;
  }
  // The end is converted as the sector after it, so that rounding up covers a partly used last
  // sector: from 512 to 4096, end 2047 gives 255 and end 2050 gives 256.
  const uint64_t last = conv(p->GetEnd() + 1) - 1;
  // A logical partition that ends past the receiving area does not stretch the extended one.
  if (last > r->NewStart + r->NewSize - 1) return;
  // Keeps the furthest end seen. With ExtendedStart 256, a last sector of 511 gives size 256, and
  // a later one of 1023 gives 768. The flag test takes in the first partition, while ExtendedSize
  // is still 0.
  if (last > f->ExtendedStart + f->ExtendedSize - 1 || !f->bExtendedPresents) {
    f->bExtendedPresents = 1;
    f->ExtendedSize = last - f->ExtendedStart + 1;
  }
}

}  // namespace

JRV_STATUS CopyDisk_CreatePartitioiningFacet(CDisk* source, CDisk* target, const FDISK::_GEOMETRY&,
                                             ACT_COPY_DISK_IOSTRUCT* request,
                                             FDISK::DISK_PARTITIONING_FACET** out) {
  ACT_COPY_DISK_IOSTRUCT* r = request;
  const uint32_t n = r->partitionsNumber;
  // The block is value-initialised to zero, which the code relies on: the extended partition
  // starts as absent, and unformatted records keep zero in FTp and CSz.
  auto* f = reinterpret_cast<FDISK::DISK_PARTITIONING_FACET*>(
      new (std::nothrow) uint8_t[FDISK::DiskPartitioningFacetSize(n)]());
  if (!f) return Traced(JRV_E_NO_MEMORY, __LINE__);
  CStubManBase* man = CStubManBase::Of(source->GetStubMan());
  // A missing manager only sets the status: the loop is then skipped and the common exit frees the
  // facet.
  JRV_STATUS rc = man ? JRV_OK : JRV_E_NO_STUB_MANAGER;
  // The facet's geometry describes the source in its own sectors, while the entries below are in
  // target sectors.
  f->Geometry = FromDisk(source->GetWorkingGeometry());
  f->Geometry.BytesPerSector = source->GetSectorSize();
  f->Geometry.TotalSectors = source->GetSize();
  f->PartitionsNumber = n;
  const Converter conv{source->GetSectorSize(), target->GetSectorSize()};
  for (uint32_t i = 0; i < n && rc == JRV_OK; ++i) {
    const COPY_PARTITION_INFO& e = *CopyDiskEntry(r, i);
    CPartition* p = EntryPartition(man, e, &rc);
    if (!p) break;
    if (p->IsExtended()) {
      logprintfp(
          "CopyDisk_CreatePartitioiningFacet: function does not accept extended partitions.\n");
      rc = JRV_E_BAD_PARAMETER;
      break;
    }
    FDISK::DISK_PARTITIONING_ENTRY& rec = f->Entry(i);
    const uint64_t handle = HandleOf(p);
    // The partition's handle travels in the record's tag, which ties the record to its partition.
    std::memcpy(rec.Tag, &handle, sizeof rec.Tag);
    // Start and size are rounded up separately: from 512 to 4096, start 63 becomes 8 and size 100
    // becomes 13.
    rec.Start = conv(p->GetStart());
    rec.Size = conv(p->GetSize());
    rec.MaxSize = conv(p->GetMaxFSSize(false));
    rec.MinSize = conv(p->GetMinSize(target, 0));
    rec.Prm = p->IsPrimary() ? 1 : 0;
    rec.Fre = p->IsFreeSpace() ? 1 : 0;
    rec.Frm = p->IsFormatted() ? 1 : 0;
    rec.Rsz = p->IsResizeEnable() ? 1 : 0;
    if (rec.Frm) {
      rec.FTp = static_cast<uint32_t>(FsCodeMap::ConvertOmvlFsType(p->GetFSType(), 0));
      rec.CSz = p->GetClusterSize();
    }
    // Needs the sizes and the Frm flag set above, as it narrows them by the entry's flags,
    // estimate and asked size.
    rc = ApplyEntryRules(e, p, conv, &rec);
    if (rc == JRV_OK && !rec.Prm && !rec.Fre) NoteLogical(r, source, p, conv, f);
  }
  // Every failure after the allocation leaves through here, so the facet is freed once and *out is
  // not written.
  if (rc != JRV_OK) {
    diskfacet::FreeFacet(f);
    return Traced(rc, __LINE__);
  }
  *out = f;
  return JRV_OK;
}
