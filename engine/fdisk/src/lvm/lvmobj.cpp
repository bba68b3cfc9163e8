// SPDX-License-Identifier: GPL-2.0-or-later
// An LVM2 volume group from its metadata text: the group, its physical
// volumes with their extents in runs, its logical volumes and segments.
//
// Beyond the format's own rules, the reader refuses what would make volume
// I/O go wrong: extents claimed twice, areas beyond a physical volume,
// stripe sizes that are no power of two, volumes that reach themselves
// through their areas. One unreadable group hides the LVM2 volumes of the
// computer rather than showing wrong ones.
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/ldm/ldmcodec.h"
#include "engine/fdisk/src/lvm/lvm.h"

namespace FDISK {

// Turns the metadata text of a volume group into linked objects and checks it on the way. Init
// reads the text from a physical volume, InitFromText copies it from memory; both go on to Build,
// which parses it, and ReadGroup, which creates the physical volumes, then the volumes by name,
// then their segments. That order lets a segment find whatever it names. Objects are listed in
// their owner before they are filled in, so after an error the group's destructor can free a
// half-read state. Success can also mean that the group deleted itself as a duplicate.
#define OBJ_FAIL(code) ::FDiskError(::FDISK::TracedCode(code), ::FDISK::kLvmObjUnit, __LINE__)
// Returns from the function that uses it, so it fits functions with a status result. __LINE__
// expands to the line of the REFUSE, which tells one refusal from another.
#define REFUSE()             \
  do {                       \
    OBJ_FAIL(LVM_E_REFUSED); \
    return LVM_E_REFUSED;    \
  } while (0)

namespace {

// Metadata text is kilobytes; a larger size in a header is no metadata.
constexpr uint64_t kMaxText = 64ull << 20;

// A name too long for the buffer is cut to size - 1 bytes to leave room for the terminator. The
// length handed back is that of the stored name, which FindLv and FindPv compare before the bytes.
void CopyName(const config_key& key, char* out, uint32_t size, uint32_t* length) {
  uint32_t n = static_cast<uint32_t>(key.end - key.begin);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, key.begin, n);
  out[n] = 0;
  *length = n;
}

// Reads length bytes at byte offset of a block of 512-byte blocks.
uint32_t ReadRange(CVolumeRWBlock* block, uint64_t offset, uint32_t length, char* out,
                   OMVL::CMemoryManager* mm) {
  // With length 0 the last byte computed below would lie before the offset, and at offset 0 it
  // would wrap around.
  if (!length) return 0;
  // Whole blocks are read and the wanted bytes copied out. For offset 1000 and length 100, first
  // is 1 and last is 1099 / 512 = 2, so two blocks are read and the copy starts at byte 1000 % 512
  // = 488.
  const uint64_t first = offset / 512;
  const uint64_t last = (offset + length - 1) / 512;
  const uint64_t sectors = last - first + 1;
  DlBuffer buffer(mm, sectors * 512, false);
  if (!buffer) return FDISK_E_NO_MEMORY;
  if (const uint32_t status =
          block->ReadBlocks(first, buffer.get(), static_cast<uint32_t>(sectors)))
    return status;
  std::memcpy(out, buffer.get() + offset % 512, length);
  return 0;
}

}  // namespace

// ---- runs of extents -------------------------------------------------------------

CLvmPe::CLvmPe(OMVL::CMemoryManager* mm, CLvmPv* pv, uint32_t first, uint32_t count)
    : CMemBased(mm), m_pv(pv), m_first(first), m_count(count), m_segment(nullptr), m_area(0) {
  // The destructor unlinks without asking whether the run was ever listed, so the link must be set
  // up here.
  m_link.Init(this);
}

// Unlinking here is what ends the loop in ~CLvmPv, as each delete takes the first run off the
// list.
CLvmPe::~CLvmPe() { m_link.Unlink(); }

// ---- physical volumes ----------------------------------------------------------------

CLvmPv::CLvmPv(OMVL::CMemoryManager* mm, CLvmVg* vg)
    : CMemBased(mm),
      m_mm(mm),
      m_vg(vg),
      m_dev(nullptr),
      m_nameLength(0),
      m_status(0),
      m_devSize(0),
      m_extentSize(0),
      m_peStart(0),
      m_peCount(0),
      m_allocated(0) {
  m_link.Init(this);
  m_runs.Init();
  std::memset(m_name, 0, sizeof m_name);
  std::memset(&m_id, 0, sizeof m_id);
  std::memset(&m_vgId, 0, sizeof m_vgId);
}

CLvmPv::~CLvmPv() {
  m_link.Unlink();
  while (CLvmPe* run = m_runs.First()) delete run;
}

// Adds the extents of one physical volume to the group's totals, all of them free at first. They
// start as a single run from 0 to m_peCount, which AssignPeg2Lvseg later cuts up.
uint32_t CLvmPv::Init(CLvmVg* vg, const config_node* section) {
  CopyName(section->key, m_name, sizeof m_name, &m_nameLength);
  const config_node* c = section->child;
  if (!ReadId(c, &m_id)) REFUSE();
  // A missing device does not fail the group. The physical volume stays listed with a null m_dev,
  // so segments can still name it, and the group is marked VG_PARTIAL.
  m_dev = vg->m_set->FindDev(m_id);
  if (!m_dev) {
    char text[kLvmIdTextSize] = "";
    Id2String(m_id, text, sizeof text, m_mm);
    _FDiskTrace("Can't find device for %s\n", text);
    vg->m_status |= VG_PARTIAL;
  }
  m_vgId = vg->m_id;
  if (!ReadStatus(c, _pv_flags, &m_status, m_mm)) REFUSE();
  ReadConfig64(c, "dev_size", &m_devSize);
  if (!ReadConfig64(c, "pe_start", &m_peStart) || !ReadConfig32(c, "pe_count", &m_peCount))
    REFUSE();
  // The sum is formed in 64 bits because the counters have 32. A group that does not fit is
  // refused before either counter changes.
  if (static_cast<uint64_t>(vg->m_totalExtents) + m_peCount > UINT32_MAX) REFUSE();
  vg->m_totalExtents += m_peCount;
  vg->m_freeExtents += m_peCount;
  m_extentSize = vg->m_extentSize;
  // dev_size is optional. If it is missing, zero or above 2^62, the size of the data block takes
  // its place, provided the device is there.
  if ((m_devSize == 0 || m_devSize > (1ull << 62)) && m_dev && m_dev->m_dataBlock)
    m_devSize = m_dev->m_dataBlock->GetNumberOfBlocks() * 512;
  if (m_peStart + static_cast<uint64_t>(m_peCount) * m_extentSize > m_devSize)
    _FDiskTrace("WARNING: Physical Volume %p is too large for underlying device\n",
                static_cast<void*>(this));
  // Without extents there is no run, and FindPe finds nothing.
  if (m_peCount) {
    auto* run = new (m_mm) CLvmPe(m_mm, this, 0, m_peCount);
    if (!run) {
      OBJ_FAIL(FDISK_E_NO_MEMORY);
      return FDISK_E_NO_MEMORY;
    }
    m_runs.PushBack(run->m_link);
  }
  ++vg->m_pvCount;
  return 0;
}

// The runs cover 0 to m_peCount in ascending order without gaps, so an extent below m_peCount has
// exactly one run. From m_peCount on the result is null.
CLvmPe* CLvmPv::FindPe(uint32_t extent) {
  for (CLvmPe* run = m_runs.First(); run; run = m_runs.Next(run->m_link))
    if (run->m_first <= extent && extent - run->m_first < run->m_count) return run;
  return nullptr;
}

// Makes extent the start of a run, with nothing to do if it is one already or is the end of the
// physical volume. A free run 0-99 split at 10 becomes 0-9 and 10-99, with tail = 100 - (10 - 0) =
// 90.
uint32_t CLvmPv::SplitSegment(uint32_t extent) {
  if (extent == m_peCount) return 0;
  CLvmPe* run = FindPe(extent);
  if (!run) REFUSE();
  if (run->m_first == extent) return 0;
  const uint32_t tail = run->m_count - (extent - run->m_first);
  auto* piece = new (m_mm) CLvmPe(m_mm, this, extent, tail);
  if (!piece) {
    OBJ_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  // The new piece goes directly behind the run it was cut from, which keeps the list in extent
  // order.
  ObjList<CLvmPe>::InsertAfter(piece->m_link, run->m_link);
  run->m_count -= tail;
  if (run->m_segment) {
    m_allocated -= tail;
    m_vg->m_freeExtents += tail;
  }
  return 0;
}

// Cuts the runs so that one of them matches the request. On a free physical volume of 100 extents,
// first 10 and count 20 split at 10 and at 30, and the run 10-29 is returned. Null stands for a
// bad range and for lack of memory alike; ImportAreas refuses on both.
CLvmPe* CLvmPv::AssignPeg2Lvseg(uint32_t first, uint32_t count, CLvmLe* segment, uint32_t area) {
  // count is compared with what remains after first, so a first + count beyond 32 bits cannot slip
  // through by wrapping.
  if (!count || first > m_peCount || count > m_peCount - first) return nullptr;
  if (SplitSegment(first) || SplitSegment(first + count)) return nullptr;
  CLvmPe* run = FindPe(first);
  // The extents must be one free run: two areas never share extents.
  if (!run || run->m_first != first || run->m_count != count || run->m_segment) {
    _FDiskTrace("Extents %u-%u of %s are claimed twice\n", first, first + count - 1, m_name);
    return nullptr;
  }
  run->m_segment = segment;
  run->m_area = area;
  m_allocated += count;
  m_vg->m_freeExtents -= count;
  return run;
}

// ---- segments -----------------------------------------------------------------------------

CLvmLe::CLvmLe(OMVL::CMemoryManager* mm, CLvmLv* lv)
    : CMemBased(mm),
      m_lv(lv),
      m_type(SEG_STRIPED),
      m_start(0),
      m_count(0),
      m_flags(0),
      m_stripeSize(0),
      m_areaCount(0),
      m_areaLength(0),
      m_origin(nullptr),
      m_cow(nullptr),
      m_chunkSize(0),
      m_regionSize(0),
      m_extentsMoved(0),
      m_mirrorLog(nullptr),
      m_areas(nullptr),
      m_useCount(0) {
  m_link.Init(this);
  m_userLink.Init(this);
  m_snapshotLink.Init(this);
}

CLvmLe::~CLvmLe() {
  m_link.Unlink();
  m_userLink.Unlink();
  m_snapshotLink.Unlink();
  // The store points back at this segment. ~CLvmLv clears the same pair of pointers from its side,
  // so either object can go first.
  if (m_cow && m_cow->m_snapshotOf == this) m_cow->m_snapshotOf = nullptr;
  // Runs of extents forget the segment that used them.
  for (uint32_t i = 0; m_areas && i < m_areaCount; ++i)
    if (m_areas[i].kind == LvmArea::PHYSICAL && m_areas[i].run) m_areas[i].run->m_segment = nullptr;
  free(m_areas);
}

// Reads one pair of name and start extent for each area. With m_areaLength 50, the list "pv0", 0,
// "pv1", 100 stands for extents 0-49 of pv0 and 100-149 of pv1. A name is looked up among the
// physical volumes first, and among the logical volumes if that finds nothing.
uint32_t CLvmLe::ImportAreas(const config_node* children, const config_node* areas,
                             uint32_t flags) {
  (void)children;
  if (!m_areaCount || !areas) REFUSE();
  const config_value* v = &areas->value;
  CLvmVg* vg = m_lv->m_vg;
  for (uint32_t i = 0; i < m_areaCount; ++i) {
    if (!v || v->kind != CONFIG_STRING) REFUSE();
    const char* name = v->begin;
    const uint32_t length = static_cast<uint32_t>(v->end - v->begin);
    v = v->next;
    if (!v || v->kind != CONFIG_INT || v->integer < 0 || v->integer > UINT32_MAX) REFUSE();
    const uint32_t start = static_cast<uint32_t>(v->integer);
    v = v->next;
    if (CLvmPv* pv = vg->FindPv(name, length)) {
      CLvmPe* run = pv->AssignPeg2Lvseg(start, m_areaLength, this, i);
      if (!run) REFUSE();
      m_areas[i].kind = LvmArea::PHYSICAL;
      m_areas[i].run = run;
    } else if (CLvmLv* lv = vg->FindLv(name, length)) {
      m_areas[i].kind = LvmArea::LOGICAL;
      m_areas[i].lv = lv;
      m_areas[i].startExtent = start;
      // flags is LV_MIRROR_IMAGE for the legs of a mirror and 0 for stripes.
      lv->m_status |= flags;
      lv->AddSeg2Segs(this);
    } else {
      _FDiskTrace("Couldn't find volume '%.*s' for segment\n", static_cast<int>(length), name);
      REFUSE();
    }
  }
  return 0;
}

// Areas, logs, origins and stores are looked up by name, so the group's volumes must all have been
// through CLvmLv::Init before the first segment is read.
uint32_t CLvmLe::Init(const config_node* section, CLvmLv* lv) {
  const config_node* c = section->child;
  CLvmVg* vg = lv->m_vg;
  if (!ReadConfig32(c, "start_extent", &m_start) || !ReadConfig32(c, "extent_count", &m_count))
    REFUSE();
  // The end of the segment must fit 32 bits too, so that m_start + m_count can be formed later
  // without wrapping.
  if (!m_count || static_cast<uint64_t>(m_start) + m_count > UINT32_MAX) REFUSE();
  // This holds for a mirror, where each leg carries the whole segment; the striped case divides it
  // further down.
  m_areaLength = m_count;
  const char *tb = nullptr, *te = nullptr;
  const config_node* typeNode = FindConfigNode(c, "type");
  // Without a type the segment stays SEG_STRIPED, as the constructor set it. A type that is
  // present must be a string SegStr2Type knows.
  if (typeNode) {
    if (!ReadString(c, "type", &tb, &te)) REFUSE();
    const int32_t type = SegStr2Type(tb, static_cast<uint32_t>(te - tb), vg->m_set->m_mm);
    if (type < 0) REFUSE();
    m_type = static_cast<uint32_t>(type);
  }
  const config_node* areas = nullptr;
  uint32_t areaFlags = 0;
  switch (m_type) {
    case SEG_STRIPED: {
      if (!ReadConfig32(c, "stripe_count", &m_areaCount) || !m_areaCount) REFUSE();
      // Every stripe takes the same number of extents.
      if (m_count % m_areaCount) REFUSE();
      // With 100 extents over 2 stripes each area takes 50.
      m_areaLength = m_count / m_areaCount;
      // A single stripe is not interleaved, so stripe_size is neither needed nor read.
      if (m_areaCount == 1) {
        m_stripeSize = 1;
      } else if (!ReadConfig32(c, "stripe_size", &m_stripeSize) || !m_stripeSize ||
                 !IsPowerOf2(m_stripeSize)) {
        REFUSE();
      }
      areas = FindConfigNode(c, "stripes");
      if (!areas) REFUSE();
      break;
    }
    case SEG_MIRROR: {
      if (!ReadConfig32(c, "mirror_count", &m_areaCount)) REFUSE();
      if (ReadConfig32(c, "extents_moved", &m_extentsMoved)) m_flags |= 0x2000;
      ReadConfig32(c, "region_size", &m_regionSize);
      const char *lb, *le;
      // The log is optional, but a mirror with one needs a non-zero region_size. The else branch
      // catches a mirror_log that is there but is no string.
      if (ReadString(c, "mirror_log", &lb, &le)) {
        m_mirrorLog = vg->FindLv(lb, static_cast<uint32_t>(le - lb));
        if (!m_mirrorLog) REFUSE();
        m_mirrorLog->m_status |= LV_MIRROR_LOG;
        if (!m_regionSize) REFUSE();
      } else if (FindConfigNode(c, "mirror_log")) {
        REFUSE();
      }
      areas = FindConfigNode(c, "mirrors");
      if (!areas) REFUSE();
      areaFlags = LV_MIRROR_IMAGE;
      break;
    }
    case SEG_SNAPSHOT: {
      lv->m_status |= LV_SNAPSHOT;
      // A max_lv of 0 sets no limit. A volume that already serves as the store of a snapshot
      // cannot be a snapshot itself.
      if ((vg->m_maxLv && vg->m_maxLv == vg->m_lvCount) || lv->m_snapshotOf) REFUSE();
      lv->m_status |= 0x11340;
      lv->m_policy = ALLOC_INHERIT;
      const char *ob, *oe, *cb, *ce;
      if (!ReadConfig32(c, "chunk_size", &m_chunkSize) || !ReadString(c, "cow_store", &cb, &ce) ||
          !ReadString(c, "origin", &ob, &oe))
        REFUSE();
      m_origin = vg->FindLv(ob, static_cast<uint32_t>(oe - ob));
      m_cow = vg->FindLv(cb, static_cast<uint32_t>(ce - cb));
      if (!m_origin || !m_cow || m_origin == m_cow) REFUSE();
      // The volume count drops when the snapshot volume is taken out
      // (PostInit); dropping it here as well would count it out twice.
      ++m_origin->m_snapshotCount;
      ++vg->m_snapshotCount;
      // Store and segment now point at each other, and both destructors rely on that. Without
      // LV_VISIBLE the store no longer counts as a visible volume.
      m_cow->m_snapshotOf = this;
      m_cow->m_status &= ~LV_VISIBLE;
      m_origin->m_snapshots.PushBack(m_snapshotLink);
      break;
    }
    default:
      // No area count: nothing here can place its extents.
      REFUSE();
  }
  if (m_type == SEG_STRIPED || m_type == SEG_MIRROR) {
    // As many name and start pairs as areas must follow, before anything
    // is allocated for them.
    uint32_t values = 0;
    // Counting stops one past the need, so a long list costs nothing extra: 2 areas need 4 values
    // and the loop ends at 5. Surplus values are ignored.
    for (const config_value* v = &areas->value; v && values <= 2 * m_areaCount; v = v->next)
      ++values;
    if (values < 2 * m_areaCount) REFUSE();
    // The entries must be zeroed. If ImportAreas stops half way, ~CLvmLe still walks all
    // m_areaCount entries and passes over those with a null run.
    m_areas = static_cast<LvmArea*>(calloc(m_areaCount, sizeof(LvmArea)));
    if (!m_areas) {
      OBJ_FAIL(FDISK_E_NO_MEMORY);
      return FDISK_E_NO_MEMORY;
    }
    if (const uint32_t status = ImportAreas(c, areas, areaFlags)) return status;
  }
  FindConfigNode(c, "tags");
  lv->InsertSegment(this);
  if (m_type == SEG_MIRROR) lv->m_status |= LV_MIRRORED;
  if (m_type == SEG_STRIPED || m_type == SEG_SNAPSHOT) lv->m_status |= LV_STRIPED_OR_SNAPSHOT;
  if ((lv->m_status & LV_MIRRORED) && lv->m_segments.First() && lv->m_segments.First()->m_areas &&
      lv->m_segments.First()->m_areas[0].kind == LvmArea::LOGICAL) {
    const CLvmLv* leg = lv->m_segments.First()->m_areas[0].lv;
    if (leg->m_nameLength > 10 &&
        std::memcmp(leg->m_name + leg->m_nameLength - 11, "_mimagetmp", 10) == 0)
      lv->m_status |= LV_MIRROR_TEMPORARY;
  }
  return 0;
}

// ---- logical volumes ---------------------------------------------------------------------

CLvmLv::CLvmLv(OMVL::CMemoryManager* mm, CLvmVg* vg)
    : CMemBased(mm),
      m_vg(vg),
      m_section(nullptr),
      m_nameLength(0),
      m_status(0),
      m_policy(ALLOC_INHERIT),
      m_major(0xFFFFFFFF),
      m_minor(0xFFFFFFFF),
      m_size(0),
      m_extents(0),
      m_snapshotCount(0),
      m_snapshotOf(nullptr),
      m_mark(0) {
  m_link.Init(this);
  m_snapshots.Init();
  m_segments.Init();
  m_users.Init();
  std::memset(&m_id, 0, sizeof m_id);
  std::memset(m_name, 0, sizeof m_name);
}

// Segments in m_users belong to other volumes but lie on this one, so they are deleted with it
// rather than left with an area that is gone. Snapshot segments merely lose their origin.
CLvmLv::~CLvmLv() {
  m_link.Unlink();
  while (CLvmLe* seg = m_segments.First()) delete seg;
  while (CLvmLe* seg = m_users.First()) delete seg;
  while (CLvmLe* seg = m_snapshots.First()) {
    seg->m_snapshotLink.Unlink();
    seg->m_origin = nullptr;
  }
  if (m_snapshotOf && m_snapshotOf->m_cow == this) m_snapshotOf->m_cow = nullptr;
}

// The first of two steps: it stores name, status and policy and keeps the section for PostInit.
// Segments have to wait, since they may name a volume that comes later in the text.
uint32_t CLvmLv::Init(const config_node* section) {
  CopyName(section->key, m_name, sizeof m_name, &m_nameLength);
  m_section = section;
  const config_node* c = section->child;
  if (!ReadStatus(c, _lv_flags, &m_status, m_vg->m_set->m_mm)) REFUSE();
  const char *pb, *pe;
  if (ReadString(c, "allocation_policy", &pb, &pe))
    m_policy = String2Policy(pb, static_cast<uint32_t>(pe - pb), m_vg->m_set->m_mm);
  if (const config_node* tags = FindConfigNode(c, "tags")) {
    // An empty array is a valid list of tags; otherwise each value must be a string.
    if (tags->value.kind != CONFIG_EMPTY_ARRAY)
      for (const config_value* v = &tags->value; v; v = v->next)
        if (v->kind != CONFIG_STRING) REFUSE();
  }
  ++m_vg->m_lvCount;
  return 0;
}

// PostInit has already put the segment at the end of the list to give it an owner; here it moves
// to its place by m_start. Starts read as 0, 50, 20 end up as 0, 20, 50, and an equal start goes
// behind the one already there.
void CLvmLv::InsertSegment(CLvmLe* segment) {
  segment->m_link.Unlink();
  CLvmLe* at = m_segments.First();
  for (; at; at = m_segments.Next(at->m_link))
    if (at->m_start > segment->m_start) break;
  if (at)
    ObjList<CLvmLe>::InsertBefore(segment->m_link, at->m_link);
  else
    m_segments.PushBack(segment->m_link);
  m_extents += segment->m_count;
}

// A segment has a single m_userLink and so sits in the user list of one volume at a time. A second
// area on the same volume raises m_useCount; an area on another volume moves the link there, and
// the count starts again at 1.
void CLvmLv::AddSeg2Segs(CLvmLe* segment) {
  if (m_users.Contains(segment->m_userLink)) {
    ++segment->m_useCount;
    return;
  }
  _FDiskTrace("Adding %s(%p): %x as an user of %s (Lv=%p)\n", segment->m_lv->m_name,
              static_cast<void*>(segment->m_lv), segment->m_start, m_name,
              static_cast<void*>(this));
  segment->m_useCount = 1;
  segment->m_userLink.Unlink();
  m_users.PushFront(segment->m_userLink);
}

uint32_t CLvmLv::PostInit() {
  const config_node* c = m_section->child;
  LvmId id;
  if (!ReadId(c, &id)) REFUSE();
  m_id.vg = m_vg->m_id;
  m_id.lv = id;
  uint32_t read = 0;
  for (const config_node* child = c; child; child = child->sibling) {
    // Segments are the children that have no value of their own but have children; plain settings
    // are passed over.
    if (child->value.kind != CONFIG_NONE || !child->child) continue;
    auto* seg = new (m_vg->m_set->m_mm) CLvmLe(m_vg->m_set->m_mm, this);
    if (!seg) {
      OBJ_FAIL(FDISK_E_NO_MEMORY);
      return FDISK_E_NO_MEMORY;
    }
    // Listed before Init, so that ~CLvmLv frees the segment if Init fails.
    m_segments.PushBack(seg->m_link);
    if (const uint32_t status = seg->Init(child, this)) return status;
    ++read;
    // The flag may come from this segment or from an earlier one, so a snapshot segment is refused
    // next to another whichever comes first.
    if ((m_status & LV_SNAPSHOT) && m_segments.Count() > 1) REFUSE();
  }
  uint32_t segmentCount = 0;
  if (!ReadConfig32(c, "segment_count", &segmentCount) || segmentCount != read) REFUSE();
  // The size follows from the segments read, not from a setting. With m_extentShift 13, 100
  // extents give 819200.
  m_size = static_cast<uint64_t>(m_extents) << m_vg->m_extentShift;
  if (m_status & LV_SNAPSHOT) {
    // A snapshot is no volume of its own here.
    --m_vg->m_lvCount;
    // The snapshot segment goes too, which takes it out of the origin's m_snapshots and clears the
    // store's m_snapshotOf; the snapshot counts and the store's cleared LV_VISIBLE stay. No member
    // may be touched after this.
    delete this;
    return 0;
  }
  // Other volumes keep 0xFFFFFFFF for both numbers.
  if (m_status & LV_FIXED_MINOR) {
    if (!ReadConfig32(c, "minor", &m_minor) || !ReadConfig32(c, "major", &m_major)) REFUSE();
  }
  return 0;
}

// ---- the group ----------------------------------------------------------------------------

CLvmVg::CLvmVg(OMVL::CMemoryManager* mm, CLvmVgs* set)
    : CMemBased(mm),
      m_set(set),
      m_text(nullptr),
      m_textSize(0),
      m_tree(nullptr),
      m_extentShift(0),
      m_seqno(0),
      m_nameLength(0),
      m_systemIdLength(0),
      m_status(0),
      m_policy(ALLOC_NORMAL),
      m_extentSize(0),
      m_totalExtents(0),
      m_freeExtents(0),
      m_maxLv(0),
      m_maxPv(0),
      m_pvCount(0),
      m_lvCount(0),
      m_snapshotCount(0) {
  m_setLink.Init(this);
  m_pvs.Init();
  m_lvs.Init();
  std::memset(&m_id, 0, sizeof m_id);
  std::memset(m_name, 0, sizeof m_name);
  std::memset(m_systemId, 0, sizeof m_systemId);
}

// Volumes must go before physical volumes, because ~CLvmLe writes to the runs that ~CLvmPv frees.
// The set has to outlive the group, as its m_mm is used to close the tree.
CLvmVg::~CLvmVg() {
  m_setLink.Unlink();
  while (CLvmLv* lv = m_lvs.First()) delete lv;
  while (CLvmPv* pv = m_pvs.First()) delete pv;
  CloseConfig(m_set->m_mm, m_tree);
  free(m_text);
}

// Skips everything up to the last slash, so "/dev/vg0/home" with length 13 is looked up as "home"
// with length 4. FindPv compares the name as it stands.
CLvmLv* CLvmVg::FindLv(const char* name, uint32_t length) {
  for (uint32_t i = length; i > 0; --i)
    if (name[i - 1] == '/') {
      length -= i;
      name += i;
      break;
    }
  for (CLvmLv* lv = m_lvs.First(); lv; lv = m_lvs.Next(lv->m_link))
    if (lv->m_nameLength == length && std::memcmp(lv->m_name, name, length) == 0) return lv;
  return nullptr;
}

CLvmPv* CLvmVg::FindPv(const char* name, uint32_t length) {
  for (CLvmPv* pv = m_pvs.First(); pv; pv = m_pvs.Next(pv->m_link))
    if (pv->m_nameLength == length && std::memcmp(pv->m_name, name, length) == 0) return pv;
  return nullptr;
}

uint32_t CLvmVg::ReadText(CVolumeRWBlock* pvBlock, const uint8_t* mda, uint64_t areaLimit) {
  // a is where the metadata area starts on the physical volume and s its size; o is where the text
  // starts within the area and n its length.
  const uint64_t a = le::u64(mda + 24);
  const uint64_t s = le::u64(mda + 32);
  const uint64_t o = le::u64(mda + 40);
  const uint64_t n = le::u64(mda + 48);
  const uint32_t checksum = le::u32(mda + 56);
  // The circular text buffer is the area after its header sector; the text
  // must fit it, and the area must lie on the physical volume.
  if (s <= 512 || s > areaLimit || o < 512 || o >= s || n == 0 || n > s - 512 || n > kMaxText ||
      a > pvBlock->GetNumberOfBlocks() * 512 || s > pvBlock->GetNumberOfBlocks() * 512 - a)
    REFUSE();
  // Text that runs past the end of the area goes on behind the header sector. With s = 4096, o =
  // 3584 and n = 1024, wrap is 512: half is read at a + 3584, the rest at a + 512. As n is at most
  // s - 512, the wrapped part ends at or before o.
  const uint64_t wrap = o + n > s ? o + n - s : 0;
  if (o < wrap || n < wrap) REFUSE();
  m_text = static_cast<char*>(malloc(n + 1));
  if (!m_text) {
    OBJ_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  m_textSize = static_cast<uint32_t>(n);
  m_text[n] = 0;
  uint32_t status = ReadRange(pvBlock, a + o, static_cast<uint32_t>(n - wrap), m_text, m_set->m_mm);
  if (!status && wrap)
    status =
        ReadRange(pvBlock, a + 512, static_cast<uint32_t>(wrap), m_text + (n - wrap), m_set->m_mm);
  if (status) {
    OBJ_FAIL(status);
    return status;
  }
  // Checked over the joined text, before Build parses any of it.
  if (LvmCrc(m_text, m_textSize) != checksum) {
    _FDiskTrace("Checksum of the metadata text does not match\n");
    REFUSE();
  }
  return 0;
}

// Works on a copy, so the caller keeps its own buffer. No checksum is compared on this path.
uint32_t CLvmVg::InitFromText(const char* text, uint32_t length) {
  if (!text || length > kMaxText) REFUSE();
  m_text = static_cast<char*>(malloc(length + 1));
  if (!m_text) {
    OBJ_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  std::memcpy(m_text, text, length);
  m_text[length] = 0;
  m_textSize = length;
  return Build();
}

// Checks contents and version before it looks at the group, so text of another kind is refused
// early.
uint32_t CLvmVg::Build() {
  m_tree = ParseConfig(m_set->m_mm, m_text, m_textSize);
  if (!m_tree) REFUSE();
  const char *b, *e;
  if (!FindConfigNode(m_tree, "contents")) {
    _FDiskTrace("missing contents field\n");
    REFUSE();
  }
  if (!ReadString(m_tree, "contents", &b, &e) || e - b != 24 ||
      std::memcmp(b, "Text Format Volume Group", 24) != 0) {
    _FDiskTrace("unrecognised contents field\n");
    REFUSE();
  }
  const config_node* version = FindConfigNode(m_tree, "version");
  if (!version) {
    _FDiskTrace("missing version number\n");
    REFUSE();
  }
  if (version->value.kind != CONFIG_INT || version->value.integer != 1) {
    _FDiskTrace("unrecognised version number\n");
    REFUSE();
  }
  const config_node* section = nullptr;
  // The group is the first top-level entry without a value but with children, and its key is the
  // group's name.
  for (const config_node* n = m_tree; n; n = n->sibling)
    if (n->value.kind == CONFIG_NONE && n->child) {
      section = n;
      break;
    }
  if (!section) {
    _FDiskTrace("Couldn't find volume group in file.\n");
    REFUSE();
  }
  return ReadGroup(section);
}

// m_mark counts the areas that lie on a volume. If top lies on a and b, the marks are 0, 1 and 1;
// taking top away brings a and b to 0, and nothing is left. Two volumes that lie on each other
// both stay at 1 and are left over. UINT32_MAX marks a volume as taken away.
bool CLvmVg::HasLoop() const {
  // Volumes that other volumes use as areas, taken away while nobody uses
  // them; what is left reaches itself.
  for (CLvmLv* lv = m_lvs.First(); lv; lv = m_lvs.Next(lv->m_link)) lv->m_mark = 0;
  for (CLvmLv* lv = m_lvs.First(); lv; lv = m_lvs.Next(lv->m_link))
    for (CLvmLe* seg = lv->m_segments.First(); seg; seg = lv->m_segments.Next(seg->m_link))
      for (uint32_t i = 0; seg->m_areas && i < seg->m_areaCount; ++i)
        if (seg->m_areas[i].kind == LvmArea::LOGICAL) ++seg->m_areas[i].lv->m_mark;
  uint32_t left = m_lvs.Count();
  // Taking a volume away can free one that the walk has already passed, so the walk repeats until
  // a full pass changes nothing.
  for (bool progress = true; progress;) {
    progress = false;
    for (CLvmLv* lv = m_lvs.First(); lv; lv = m_lvs.Next(lv->m_link)) {
      if (lv->m_mark != 0) continue;
      lv->m_mark = UINT32_MAX;
      --left;
      progress = true;
      for (CLvmLe* seg = lv->m_segments.First(); seg; seg = lv->m_segments.Next(seg->m_link))
        for (uint32_t i = 0; seg->m_areas && i < seg->m_areaCount; ++i)
          if (seg->m_areas[i].kind == LvmArea::LOGICAL && seg->m_areas[i].lv->m_mark != UINT32_MAX)
            --seg->m_areas[i].lv->m_mark;
    }
  }
  return left != 0;
}

uint32_t CLvmVg::ReadGroup(const config_node* section) {
  const config_node* c = section->child;
  CopyName(section->key, m_name, sizeof m_name, &m_nameLength);
  if (!ReadId(c, &m_id)) REFUSE();
  // Groups are told apart by id, not by name. On a match this object is gone although the status
  // is 0, so Build and its callers pass the status on without touching a member.
  for (CLvmVg* other = m_set->m_groups.First(); other;
       other = m_set->m_groups.Next(other->m_setLink))
    if (other != this && std::memcmp(other->m_id.uuid, m_id.uuid, sizeof m_id.uuid) == 0) {
      // The group was read from an earlier physical volume of it.
      delete this;
      return 0;
    }
  if (!ReadStatus(c, _vg_flags, &m_status, m_set->m_mm)) {
    _FDiskTrace("Could not find/parse status flags.\n");
    REFUSE();
  }
  const char *b, *e;
  if (FindConfigNode(c, "system_id")) {
    if (!ReadString(c, "system_id", &b, &e)) {
      _FDiskTrace("system_id must be a string\n");
      REFUSE();
    }
    // The id is cut to 128 bytes and gets no terminator here; its length is kept beside it.
    m_systemIdLength = static_cast<uint32_t>(e - b) < 128 ? static_cast<uint32_t>(e - b) : 128;
    std::memcpy(m_systemId, b, m_systemIdLength);
  }
  if (!ReadConfig32(c, "seqno", &m_seqno) || !ReadConfig32(c, "extent_size", &m_extentSize) ||
      !ReadConfig32(c, "max_lv", &m_maxLv) || !ReadConfig32(c, "max_pv", &m_maxPv))
    REFUSE();
  // PostInit uses the extent size as a shift, which is exact for powers of two alone: 8192 becomes
  // a shift of 13.
  if (!IsPowerOf2(m_extentSize)) REFUSE();
  m_extentShift = OMVL::Log2(m_extentSize);
  if (ReadString(c, "allocation_policy", &b, &e))
    m_policy = String2Policy(b, static_cast<uint32_t>(e - b), m_set->m_mm);
  const config_node* pvs = FindConfigNode(c, "physical_volumes");
  const config_node* lvs = FindConfigNode(c, "logical_volumes");
  if (!pvs || !lvs) REFUSE();
  // Physical volumes come first because the areas of segments claim extents from them.
  for (const config_node* n = pvs->child; n; n = n->sibling) {
    if (!n->child) continue;
    auto* pv = new (m_set->m_mm) CLvmPv(m_set->m_mm, this);
    if (!pv) {
      OBJ_FAIL(FDISK_E_NO_MEMORY);
      return FDISK_E_NO_MEMORY;
    }
    m_pvs.PushBack(pv->m_link);
    if (const uint32_t status = pv->Init(this, n)) return status;
  }
  for (const config_node* n = lvs->child; n; n = n->sibling) {
    if (!n->child) continue;
    auto* lv = new (m_set->m_mm) CLvmLv(m_set->m_mm, this);
    if (!lv) {
      OBJ_FAIL(FDISK_E_NO_MEMORY);
      return FDISK_E_NO_MEMORY;
    }
    m_lvs.PushBack(lv->m_link);
    if (const uint32_t status = lv->Init(n)) return status;
  }
  for (CLvmLv* lv = m_lvs.First(); lv;) {
    // Fetched before PostInit, which deletes the volume if it is a snapshot.
    CLvmLv* next = m_lvs.Next(lv->m_link);
    if (const uint32_t status = lv->PostInit()) return status;
    lv = next;
  }
  // For a mirror with a log this moves the segment's single m_userLink to the log's user list.
  for (CLvmLv* lv = m_lvs.First(); lv; lv = m_lvs.Next(lv->m_link))
    for (CLvmLe* seg = lv->m_segments.First(); seg; seg = lv->m_segments.Next(seg->m_link))
      if (seg->m_type == SEG_MIRROR && seg->m_mirrorLog) seg->m_mirrorLog->AddSeg2Segs(seg);
  // The areas are complete only now that PostInit has run for each volume.
  if (HasLoop()) {
    _FDiskTrace("Logical volumes of %s reach themselves through their areas\n", m_name);
    REFUSE();
  }
  // PostInit read each volume through m_section, which points into this tree, so the tree had to
  // last until here and m_section must not be followed afterwards. Clearing m_tree keeps the
  // destructor from closing it twice.
  CloseConfig(m_set->m_mm, m_tree);
  m_tree = nullptr;
  return 0;
}

// The value from the device header caps the area size that ReadText finds in mda. After a failure
// the group still exists and is the caller's to delete.
uint32_t CLvmVg::Init(CLvmDev* dev, CVolumeRWBlock* pvBlock, const uint8_t* mda) {
  if (const uint32_t status = ReadText(pvBlock, mda, dev->HeaderU64(80))) return status;
  return Build();
}

}  // namespace FDISK
