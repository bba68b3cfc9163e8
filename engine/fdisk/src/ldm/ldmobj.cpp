// SPDX-License-Identifier: GPL-2.0-or-later
// The five object records of the database: decoding, encoding, comparison,
// and the derived plex type and volume state.
#include "engine/fdisk/src/ldm/ldmobj.h"

#include <cstddef>
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/src/layout/dlstatus.h"

namespace FDISK {

namespace {

// Decodes the object records of the database and encodes them again, driven by packing tables. An
// Init keeps its own copy of the record through UnPack, reads id and name into m_common, then runs
// the tables its type and flags call for into m_rec; the matching Pack repeats those tables in the
// same order. The objects are tied together by intrusive lists that do not own their members, so
// destructors unlink and clear back pointers instead of deleting. GetType and GetState derive
// their results from those links and cache them, so they belong after linking.
#define AT(type, field) static_cast<int32_t>(offsetof(type, field))

// Offsets here refer to m_common, those of the tables below to m_rec; running a table against the
// other structure would write to the wrong place without a compile error.
constexpr PackStruct s_VmRe_1[] = {
    {LDM_VAR_U64, 8, 0, AT(LdmCommonRec, Id)},
    {LDM_TEXT, 32, 0, AT(LdmCommonRec, Name)},
};

// This table is read for every accepted volume version; the next two depend on the version and the
// rest on flag bits.
constexpr PackStruct s_VmRiVol_1[] = {
    {LDM_TEXT, 32, 0, AT(LdmVolumeRec, TypeText)},    {LDM_TEXT, 17, 0, AT(LdmVolumeRec, Text17)},
    {LDM_BYTES, 15, 14, AT(LdmVolumeRec, State)},     {LDM_U8, 1, 1, AT(LdmVolumeRec, KindByte)},
    {LDM_VAR_U32, 4, 0, AT(LdmVolumeRec, Value3)},    {LDM_U32, 4, 4, AT(LdmVolumeRec, Value2)},
    {LDM_VAR_U32, 4, 0, AT(LdmVolumeRec, PlexCount)}, {LDM_STAMP, 8, 8, AT(LdmVolumeRec, Commit)},
    {LDM_STAMP, 8, 8, AT(LdmVolumeRec, Value8)},      {LDM_VAR_I64, 8, 0, AT(LdmVolumeRec, Size)},
    {LDM_VAR_I64, 8, 0, AT(LdmVolumeRec, Value5)},
};
constexpr PackStruct s_VmRiVol_2[] = {{LDM_U32, 4, 4, AT(LdmVolumeRec, PartitionType)}};
constexpr PackStruct s_VmRiVol_3[] = {{LDM_GUID, 16, 16, AT(LdmVolumeRec, Guid)}};
constexpr PackStruct s_VmRiVol_4[] = {{LDM_VAR_U64, 8, 0, AT(LdmVolumeRec, Flag08)}};
constexpr PackStruct s_VmRiVol_5[] = {{LDM_VAR_U64, 8, 0, AT(LdmVolumeRec, Flag20)}};
constexpr PackStruct s_VmRiVol_6[] = {{LDM_VAR_U32, 4, 0, AT(LdmVolumeRec, Flag40)}};
constexpr PackStruct s_VmRiVol_7[] = {{LDM_VAR_I64, 8, 0, AT(LdmVolumeRec, Flag80)}};
constexpr PackStruct s_VmRiVol_8[] = {{LDM_VAR_U32, 4, 0, AT(LdmVolumeRec, Flag10)}};
constexpr PackStruct s_VmRiVol_9[] = {{LDM_WIDE_TEXT, 0, 0, AT(LdmVolumeRec, DriveHint)}};

constexpr PackStruct s_VmRiComp_1[] = {
    {LDM_TEXT, 15, 0, AT(LdmPlexRec, State)},
    {LDM_U8, 1, 1, AT(LdmPlexRec, Layout)},
    {LDM_U32, 4, 4, AT(LdmPlexRec, Value2)},
    {LDM_VAR_U32, 4, 0, AT(LdmPlexRec, PartitionCount)},
    {LDM_STAMP, 8, 8, AT(LdmPlexRec, Commit)},
    {LDM_STAMP, 8, 8, AT(LdmPlexRec, Value8)},
    {LDM_VAR_U64, 8, 0, AT(LdmPlexRec, ParentId)},
    {LDM_VAR_U64, 8, 0, AT(LdmPlexRec, Value11)},
};
constexpr PackStruct s_VmRiComp_2[] = {
    {LDM_VAR_I64, 8, 0, AT(LdmPlexRec, StripeSize)},
    {LDM_VAR_U32, 4, 0, AT(LdmPlexRec, Columns)},
};

constexpr PackStruct s_VmRiPart_1[] = {
    {LDM_U32, 4, 4, AT(LdmPartitionRec, Value2)},
    {LDM_STAMP, 8, 8, AT(LdmPartitionRec, Commit)},
    {LDM_U64, 8, 8, AT(LdmPartitionRec, Start)},
    {LDM_U64, 8, 8, AT(LdmPartitionRec, Offset)},
    {LDM_VAR_U64, 8, 0, AT(LdmPartitionRec, Size)},
    {LDM_VAR_U64, 8, 0, AT(LdmPartitionRec, ParentId)},
    {LDM_VAR_U64, 8, 0, AT(LdmPartitionRec, DiskId)},
};
constexpr PackStruct s_VmRiPart_2[] = {{LDM_VAR_U32, 4, 0, AT(LdmPartitionRec, Column)}};
constexpr PackStruct s_VmRiPart_3[] = {{LDM_STAMP, 8, 8, AT(LdmPartitionRec, Flag20)}};
constexpr PackStruct s_VmRiPart_4[] = {{LDM_VAR_U32, 4, 0, AT(LdmPartitionRec, Flag40)}};
constexpr PackStruct s_VmRiPart_5[] = {{LDM_VAR_I64, 8, 0, AT(LdmPartitionRec, Flag02)}};
constexpr PackStruct s_VmRiPart_6[] = {{LDM_VAR_U64, 8, 0, AT(LdmPartitionRec, Flag80)}};

// Version 3 stores the GUID in the variable-length form, version 4 as two plain 16-byte GUIDs.
// Both fill the same Guid member, so later comparisons need not know the version.
constexpr PackStruct s_VmRiDisk_1[] = {
    {LDM_GUID_VAR, 16, 0, AT(LdmDiskRec, Guid)},
    {LDM_WIDE_TEXT, 0, 0, AT(LdmDiskRec, DeviceName)},
    {LDM_U32, 4, 4, AT(LdmDiskRec, Value2)},
    {LDM_STAMP, 8, 8, AT(LdmDiskRec, Commit)},
};
constexpr PackStruct s_VmRiDisk_2[] = {
    {LDM_GUID, 16, 16, AT(LdmDiskRec, Guid)},          {LDM_GUID, 16, 16, AT(LdmDiskRec, Guid2)},
    {LDM_WIDE_TEXT, 0, 0, AT(LdmDiskRec, DeviceName)}, {LDM_U32, 4, 4, AT(LdmDiskRec, Value2)},
    {LDM_STAMP, 8, 8, AT(LdmDiskRec, Commit)},
};

constexpr PackStruct s_VmRiGroup_1[] = {
    {LDM_GUID_VAR, 16, 0, AT(LdmGroupRec, Guid)},
    {LDM_U32, 4, 4, AT(LdmGroupRec, Value2)},
    {LDM_STAMP, 8, 8, AT(LdmGroupRec, Commit)},
};
constexpr PackStruct s_VmRiGroup_2[] = {
    {LDM_GUID, 16, 16, AT(LdmGroupRec, Guid)},
    {LDM_GUID, 16, 16, AT(LdmGroupRec, Guid2)},
    {LDM_U32, 4, 4, AT(LdmGroupRec, Value2)},
    {LDM_STAMP, 8, 8, AT(LdmGroupRec, Commit)},
};
constexpr PackStruct s_VmRiGroup_3[] = {
    {LDM_VAR_U32, 4, 0, AT(LdmGroupRec, Flag08a)},
    {LDM_VAR_U32, 4, 0, AT(LdmGroupRec, Flag08b)},
};
constexpr PackStruct s_VmRiGroup_4[] = {{LDM_VAR_U32, 4, 0, AT(LdmGroupRec, Flag10)}};

#undef AT

static_assert(TableFits(s_VmRe_1, sizeof(LdmCommonRec)));
static_assert(
    TableFits(s_VmRiVol_1, sizeof(LdmVolumeRec)) && TableFits(s_VmRiVol_2, sizeof(LdmVolumeRec)) &&
    TableFits(s_VmRiVol_3, sizeof(LdmVolumeRec)) && TableFits(s_VmRiVol_4, sizeof(LdmVolumeRec)) &&
    TableFits(s_VmRiVol_5, sizeof(LdmVolumeRec)) && TableFits(s_VmRiVol_6, sizeof(LdmVolumeRec)) &&
    TableFits(s_VmRiVol_7, sizeof(LdmVolumeRec)) && TableFits(s_VmRiVol_8, sizeof(LdmVolumeRec)) &&
    TableFits(s_VmRiVol_9, sizeof(LdmVolumeRec)));
static_assert(TableFits(s_VmRiComp_1, sizeof(LdmPlexRec)) &&
              TableFits(s_VmRiComp_2, sizeof(LdmPlexRec)));
static_assert(TableFits(s_VmRiPart_1, sizeof(LdmPartitionRec)) &&
              TableFits(s_VmRiPart_2, sizeof(LdmPartitionRec)) &&
              TableFits(s_VmRiPart_3, sizeof(LdmPartitionRec)) &&
              TableFits(s_VmRiPart_4, sizeof(LdmPartitionRec)) &&
              TableFits(s_VmRiPart_5, sizeof(LdmPartitionRec)) &&
              TableFits(s_VmRiPart_6, sizeof(LdmPartitionRec)));
static_assert(TableFits(s_VmRiDisk_1, sizeof(LdmDiskRec)) &&
              TableFits(s_VmRiDisk_2, sizeof(LdmDiskRec)));
static_assert(TableFits(s_VmRiGroup_1, sizeof(LdmGroupRec)) &&
              TableFits(s_VmRiGroup_2, sizeof(LdmGroupRec)) &&
              TableFits(s_VmRiGroup_3, sizeof(LdmGroupRec)) &&
              TableFits(s_VmRiGroup_4, sizeof(LdmGroupRec)));

template <size_t N>
constexpr uint32_t FieldCount(const PackStruct (&)[N]) {
  return static_cast<uint32_t>(N);
}

// A decoding step that keeps going only while the record decodes.
struct Decoder {
  void* host;
  const uint8_t* p;
  const uint8_t* end;
  OMVL::CMemoryManager* mm;

  template <size_t N>
  void Take(const PackStruct (&table)[N], bool present = true) {
    // A null p is the failure state and sticks: later tables are skipped, so callers test p once
    // at the end. A table that is not present leaves p and its fields alone, which then keep the
    // zeros from the constructor.
    if (p && present) p = UnPackValuesEx(table, FieldCount(table), host, p, end, mm);
  }
};

struct Encoder {
  const void* host;
  uint8_t* p;
  const uint8_t* end;
  OMVL::CMemoryManager* mm;

  template <size_t N>
  void Put(const PackStruct (&table)[N], bool present = true) {
    if (p && present) p = PackValuesEx(table, FieldCount(table), host, p, end, mm);
  }
};

// Goes by the GUID, not the pointer, so partitions of two separately loaded databases can match. A
// partition without a disk matches nothing, not even another one without a disk.
bool SameDisk(const CLdmPartition* a, const CLdmPartition* b) {
  if (!a->m_disk || !b->m_disk) return false;
  return std::memcmp(&a->m_disk->m_rec.Guid, &b->m_disk->m_rec.Guid, sizeof(GUID)) == 0;
}

}  // namespace

// ---- the common part -------------------------------------------------------

CLdmObject::CLdmObject(OMVL::CMemoryManager* mm, CLdmDataBase* db)
    : CMemBased(mm),
      m_db(db),
      m_recordOffset(0),
      m_record(nullptr),
      m_recordSize(0),
      m_fieldsLength(0),
      m_changed(false),
      m_deleted(false) {
  m_kindLink.Init(this);
  std::memset(&m_common, 0, sizeof m_common);
  std::memset(&m_header, 0, sizeof m_header);
}

CLdmObject::~CLdmObject() {
  m_kindLink.Unlink();
  free(m_record);
}

void CLdmObject::NameText(char* out, uint32_t size) const {
  if (!size) return;
  uint32_t n = 0;
  // The bound on n covers a name that fills its field without a terminator. The n + 1 keeps room
  // for the closing zero: "Volume1" with size 4 becomes "Vol".
  while (n < sizeof m_common.Name && m_common.Name[n] && n + 1 < size) {
    out[n] = m_common.Name[n];
    ++n;
  }
  out[n] = 0;
}

// Grows the record buffer but does not shrink it. Added bytes are zero, and a failed allocation
// leaves the old buffer in place. Growth moves the buffer, so pointers into m_record, such as the
// end that Init hands out, become stale.
bool CLdmObject::Reserve(uint32_t size) {
  if (m_record && m_recordSize >= size) return true;
  auto* bigger = static_cast<uint8_t*>(calloc(size, 1));
  if (!bigger) return false;
  if (m_record) std::memcpy(bigger, m_record, m_recordSize);
  free(m_record);
  m_record = bigger;
  m_recordSize = size;
  return true;
}

// Replaces the record with a private copy and decodes the common part from that copy, so the
// returned position points into m_record. data must not lie in the old record, which is freed
// before the copy. Null means either no memory or a bad common part; Init tells them apart by
// m_record.
const uint8_t* CLdmObject::UnPack(const uint8_t* data, uint32_t size, const VblkHeader& header) {
  m_header = header;
  free(m_record);
  // One byte for an empty record, since malloc(0) may return null and would look like a lack of
  // memory.
  m_record = static_cast<uint8_t*>(malloc(size ? size : 1));
  m_recordSize = 0;
  if (!m_record) return nullptr;
  std::memcpy(m_record, data, size);
  m_recordSize = size;
  return UnPackValuesEx(s_VmRe_1, FieldCount(s_VmRe_1), &m_common, m_record, m_record + size,
                        GetMemoryManager());
}

uint8_t* CLdmObject::PackCommon(uint8_t* out, const uint8_t* outEnd) {
  return PackValuesEx(s_VmRe_1, FieldCount(s_VmRe_1), &m_common, out, outEnd, GetMemoryManager());
}

// ---- volume ----------------------------------------------------------------

CLdmVolume::CLdmVolume(OMVL::CMemoryManager* mm, CLdmDataBase* db)
    : CLdmObject(mm, db), m_state(0), m_group(nullptr) {
  m_groupLink.Init(this);
  m_plexes.Init();
  std::memset(&m_rec, 0, sizeof m_rec);
}

CLdmVolume::~CLdmVolume() {
  m_groupLink.Unlink();
  // Plexes still pointing here forget their volume.
  while (CLdmPlex* plex = m_plexes.First()) {
    // Unlinking takes the plex off the list, so First moves on; without it the loop would not end.
    plex->m_volumeLink.Unlink();
    plex->m_volume = nullptr;
  }
  FreeWideText(GetMemoryManager(), m_rec.DriveHint);
}

uint32_t CLdmVolume::Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                          const uint8_t** end) {
  const uint8_t* p = UnPack(data, size, header);
  if (!m_record) return FDISK_E_NO_MEMORY;
  const uint8_t v = Version();
  const uint8_t flags = header.Flags;
  // The mask 0xFA is the sum of the flag bits handled below. Bits 0x01 and 0x04 have no table, and
  // since fields follow one another without tags, an unknown one would shift what comes after it.
  if (!p || v < 3 || v > 5 || (flags & ~0xFA)) return LDM_E_BAD_RECORD;
  Decoder d{&m_rec, p, m_record + m_recordSize, GetMemoryManager()};
  d.Take(s_VmRiVol_1);
  d.Take(s_VmRiVol_2, v >= 4);
  d.Take(s_VmRiVol_3, v >= 5);
  // The optional fields are stored in the order 08, 20, 40, 80, 10, 02, not in bit order. Type
  // 0x51 with flags 0x0A takes tables 1, 2 and 3, then 4 for 0x08 and 9 for 0x02.
  d.Take(s_VmRiVol_4, flags & 0x08);
  d.Take(s_VmRiVol_5, flags & 0x20);
  d.Take(s_VmRiVol_6, flags & 0x40);
  d.Take(s_VmRiVol_7, flags & 0x80);
  d.Take(s_VmRiVol_8, flags & 0x10);
  d.Take(s_VmRiVol_9, flags & 0x02);
  // Sizes are handed out in bytes: one that does not fit is no size.
  if (!d.p || m_rec.Size < 0 || static_cast<uint64_t>(m_rec.Size) > kLdmMaxSectors)
    return LDM_E_BAD_RECORD;
  // The position handed out points into m_record, behind the last decoded field, not into the
  // caller's data.
  if (end) *end = d.p;
  return 0;
}

// The type and flags in m_header decide which fields are written, not the values in m_rec: setting
// an optional field has no effect unless its flag is set too. Returns the position behind the last
// byte, or null on failure.
uint8_t* CLdmVolume::Pack(uint8_t* out, const uint8_t* outEnd) {
  const uint8_t flags = m_header.Flags;
  Encoder e{&m_rec, PackCommon(out, outEnd), outEnd, GetMemoryManager()};
  e.Put(s_VmRiVol_1);
  e.Put(s_VmRiVol_2, m_header.Type >= 0x40);
  e.Put(s_VmRiVol_3, m_header.Type >= 0x50);
  e.Put(s_VmRiVol_4, flags & 0x08);
  e.Put(s_VmRiVol_5, flags & 0x20);
  e.Put(s_VmRiVol_6, flags & 0x40);
  e.Put(s_VmRiVol_7, flags & 0x80);
  e.Put(s_VmRiVol_8, flags & 0x10);
  e.Put(s_VmRiVol_9, flags & 0x02);
  return e.p;
}

bool CLdmVolume::IsRaid5() const { return std::strncmp(m_rec.TypeText, "raid5", 5) == 0; }

// Worked out once and kept, with 0 in m_state meaning not yet known, so a disk attached after the
// first call does not change the answer. One partition without a physical disk makes the volume
// incomplete, even if another plex has its disks; a volume without plexes is OK.
uint32_t CLdmVolume::GetState() {
  if (m_state) return m_state;
  m_state = LDM_VOLUME_OK;
  for (CLdmPlex* plex = m_plexes.First(); plex; plex = m_plexes.Next(plex->m_volumeLink))
    for (CLdmPartition* part = plex->m_partitions.First(); part;
         part = plex->m_partitions.Next(part->m_plexLink))
      if (!part->m_disk || !part->m_disk->m_physical) m_state = LDM_VOLUME_INCOMPLETE;
  return m_state;
}

// Walks both plex lists in step, so the same plexes in another order do not match. The final test
// rejects lists of different length; name, type and size of the volume play no part.
bool CLdmVolume::IsEqual(CLdmVolume* other) {
  CLdmPlex* a = m_plexes.First();
  CLdmPlex* b = other->m_plexes.First();
  for (; a && b; a = m_plexes.Next(a->m_volumeLink), b = other->m_plexes.Next(b->m_volumeLink))
    if (!a->IsEqual(b)) return false;
  return !a && !b;
}

// ---- plex --------------------------------------------------------------------

CLdmPlex::CLdmPlex(OMVL::CMemoryManager* mm, CLdmDataBase* db)
    : CLdmObject(mm, db), m_type(0), m_stale(false), m_volume(nullptr) {
  m_volumeLink.Init(this);
  m_partitions.Init();
  std::memset(&m_rec, 0, sizeof m_rec);
}

CLdmPlex::~CLdmPlex() {
  m_volumeLink.Unlink();
  while (CLdmPartition* part = m_partitions.First()) {
    part->m_plexLink.Unlink();
    part->m_plex = nullptr;
  }
}

uint32_t CLdmPlex::Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                        const uint8_t** end) {
  const uint8_t* p = UnPack(data, size, header);
  if (!m_record) return FDISK_E_NO_MEMORY;
  if (!p || header.Type != VBLK_PLEX || (header.Flags & ~0x10)) return LDM_E_BAD_RECORD;
  Decoder d{&m_rec, p, m_record + m_recordSize, GetMemoryManager()};
  d.Take(s_VmRiComp_1);
  d.Take(s_VmRiComp_2, header.Flags & 0x10);
  if (!d.p) return LDM_E_BAD_RECORD;
  if (end) *end = d.p;
  return 0;
}

uint8_t* CLdmPlex::Pack(uint8_t* out, const uint8_t* outEnd) {
  Encoder e{&m_rec, PackCommon(out, outEnd), outEnd, GetMemoryManager()};
  e.Put(s_VmRiComp_1);
  e.Put(s_VmRiComp_2, m_header.Flags & 0x10);
  return e.p;
}

// Derives the type from the linked partitions rather than from the stored Layout byte. The volume,
// partition and disk links must be in place on the first call, because the answer is kept in
// m_type.
uint32_t CLdmPlex::GetType() {
  if (m_type) return m_type;
  CLdmPartition* first = m_partitions.First();
  if (!first) return m_type = LDM_PLEX_INVALID;
  if (m_volume && m_volume->IsRaid5()) return m_type = LDM_PLEX_RAID5;
  bool oneDisk = true;
  bool sameDiskOtherColumn = false;
  uint32_t count = 0;
  for (CLdmPartition* a = first; a; a = m_partitions.Next(a->m_plexLink)) {
    ++count;
    if (a->m_disk != first->m_disk) oneDisk = false;
    // Compares a partition with those after it, which covers a pair once. Two columns on one disk,
    // say columns 0 and 1 both on disk A, rule out a stripe set.
    for (CLdmPartition* b = m_partitions.Next(a->m_plexLink); b;
         b = m_partitions.Next(b->m_plexLink))
      if (a->m_disk == b->m_disk && a->Column() != b->Column()) sameDiskOtherColumn = true;
  }
  if (oneDisk) return m_type = LDM_PLEX_SIMPLE;
  if (sameDiskOtherColumn) return m_type = LDM_PLEX_SPANNED;
  // Equal column sums over at least two columns, then an empty column.
  uint64_t previous = 0;
  uint32_t columns = 0;
  // Running up to count is enough: count partitions cannot fill count + 1 columns, so an empty one
  // turns up unless unequal sums end the loop. Three partitions of 1000 sectors in columns 0, 1
  // and 2 give three equal sums, then 0 at k = 3: striped. With all three in column 0, k = 1 finds
  // 0 after one column: spanned.
  for (uint32_t k = 0; k <= count; ++k) {
    uint64_t sum = 0;
    for (CLdmPartition* a = first; a; a = m_partitions.Next(a->m_plexLink))
      if (a->Column() == k) sum += a->Size();
    if (sum == 0) return m_type = (columns >= 2 ? LDM_PLEX_STRIPED : LDM_PLEX_SPANNED);
    // The first column has nothing to be compared with. Sums of 1000, 1000 and 500 break at k = 2,
    // and the plex counts as spanned.
    if (columns && sum != previous) break;
    previous = sum;
    ++columns;
  }
  return m_type = LDM_PLEX_SPANNED;
}

bool CLdmPlex::IsEqual(CLdmPlex* other) {
  CLdmPartition* a = m_partitions.First();
  CLdmPartition* b = other->m_partitions.First();
  for (; a && b; a = m_partitions.Next(a->m_plexLink), b = other->m_partitions.Next(b->m_plexLink))
    if (!a->IsEqual(b)) return false;
  return !a && !b;
}

// ---- partition -----------------------------------------------------------------

CLdmPartition::CLdmPartition(OMVL::CMemoryManager* mm, CLdmDataBase* db)
    : CLdmObject(mm, db),
      m_plex(nullptr),
      m_disk(nullptr),
      m_retainedNumber(0),
      m_retainedBoot(0),
      m_retainedSlot(0),
      m_retained(false) {
  m_plexLink.Init(this);
  m_diskLink.Init(this);
  std::memset(&m_rec, 0, sizeof m_rec);
  std::memset(&m_retainedGuid, 0, sizeof m_retainedGuid);
}

CLdmPartition::~CLdmPartition() {
  m_plexLink.Unlink();
  m_diskLink.Unlink();
}

uint32_t CLdmPartition::Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                             const uint8_t** end) {
  const uint8_t* p = UnPack(data, size, header);
  if (!m_record) return FDISK_E_NO_MEMORY;
  const uint8_t flags = header.Flags;
  if (!p || header.Type != VBLK_PARTITION || (flags & ~0xFA)) return LDM_E_BAD_RECORD;
  Decoder d{&m_rec, p, m_record + m_recordSize, GetMemoryManager()};
  d.Take(s_VmRiPart_1);
  // Either of the bits 0x08 and 0x10 brings the column number; without them it stays at the
  // constructor's 0.
  d.Take(s_VmRiPart_2, flags & 0x18);
  d.Take(s_VmRiPart_3, flags & 0x20);
  d.Take(s_VmRiPart_4, flags & 0x40);
  d.Take(s_VmRiPart_5, flags & 0x02);
  d.Take(s_VmRiPart_6, flags & 0x80);
  if (!d.p) return LDM_E_BAD_RECORD;
  // An extent whose end in bytes does not fit 64 bits points nowhere.
  if (m_rec.Start > kLdmMaxSectors || m_rec.Size > kLdmMaxSectors - m_rec.Start ||
      m_rec.Offset > kLdmMaxSectors - m_rec.Size)
    return LDM_E_BAD_RECORD;
  if (end) *end = d.p;
  return 0;
}

uint8_t* CLdmPartition::Pack(uint8_t* out, const uint8_t* outEnd) {
  const uint8_t flags = m_header.Flags;
  Encoder e{&m_rec, PackCommon(out, outEnd), outEnd, GetMemoryManager()};
  e.Put(s_VmRiPart_1);
  e.Put(s_VmRiPart_2, flags & 0x18);
  e.Put(s_VmRiPart_3, flags & 0x20);
  e.Put(s_VmRiPart_4, flags & 0x40);
  e.Put(s_VmRiPart_5, flags & 0x02);
  e.Put(s_VmRiPart_6, flags & 0x80);
  return e.p;
}

bool CLdmPartition::IsEqual(CLdmPartition* other) {
  return SameDisk(this, other) && Start() == other->Start() && Size() == other->Size() &&
         Offset() == other->Offset();
}

CDynDisk* CLdmPartition::Physical() const { return m_disk ? m_disk->m_physical : nullptr; }

bool CLdmPartition::InsideDataArea() const {
  const CDynDisk* disk = Physical();
  if (!disk) return true;
  const uint64_t area = disk->DataAreaSectors();
  // Start is tested first so that the subtraction cannot wrap. With an area of 1000, a start of
  // 900 allows a size of 100 but not 101.
  return Start() <= area && Size() <= area - Start();
}

// ---- disk ----------------------------------------------------------------------

CLdmDisk::CLdmDisk(OMVL::CMemoryManager* mm, CLdmDataBase* db)
    : CLdmObject(mm, db), m_physical(nullptr) {
  m_partitions.Init();
  std::memset(&m_rec, 0, sizeof m_rec);
}

CLdmDisk::~CLdmDisk() {
  while (CLdmPartition* part = m_partitions.First()) {
    part->m_diskLink.Unlink();
    if (part->m_disk == this) part->m_disk = nullptr;
  }
  // The physical disk may already refer to another record, and that link must survive.
  if (m_physical && m_physical->m_ldmDisk == this) m_physical->m_ldmDisk = nullptr;
  FreeWideText(GetMemoryManager(), m_rec.DeviceName);
}

uint32_t CLdmDisk::Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                        const uint8_t** end) {
  const uint8_t* p = UnPack(data, size, header);
  if (!m_record) return FDISK_E_NO_MEMORY;
  // A disk record has no optional parts, so a nonzero flag byte is turned down.
  if (!p || header.Flags) return LDM_E_BAD_RECORD;
  Decoder d{&m_rec, p, m_record + m_recordSize, GetMemoryManager()};
  if (header.Type == VBLK_DISK_V3)
    d.Take(s_VmRiDisk_1);
  else if (header.Type == VBLK_DISK_V4)
    d.Take(s_VmRiDisk_2);
  else
    return LDM_E_BAD_RECORD;
  if (!d.p) return LDM_E_BAD_RECORD;
  if (end) *end = d.p;
  return 0;
}

uint8_t* CLdmDisk::Pack(uint8_t* out, const uint8_t* outEnd) {
  Encoder e{&m_rec, PackCommon(out, outEnd), outEnd, GetMemoryManager()};
  // Init lets through versions 3 and 4 only, so one of these two calls writes and the other passes
  // p on.
  e.Put(s_VmRiDisk_1, Version() == 3);
  e.Put(s_VmRiDisk_2, Version() == 4);
  return e.p;
}

// ---- group ----------------------------------------------------------------------

CLdmGroup::CLdmGroup(OMVL::CMemoryManager* mm, CLdmDataBase* db) : CLdmObject(mm, db) {
  m_volumes.Init();
  std::memset(&m_rec, 0, sizeof m_rec);
}

CLdmGroup::~CLdmGroup() {
  while (CLdmVolume* volume = m_volumes.First()) {
    volume->m_groupLink.Unlink();
    volume->m_group = nullptr;
  }
}

uint32_t CLdmGroup::Init(const uint8_t* data, uint32_t size, const VblkHeader& header,
                         const uint8_t** end) {
  const uint8_t* p = UnPack(data, size, header);
  if (!m_record) return FDISK_E_NO_MEMORY;
  // Flag 0x08 adds two values and 0x10 one more, stored after the part that depends on the
  // version.
  if (!p || (header.Flags & ~0x18)) return LDM_E_BAD_RECORD;
  Decoder d{&m_rec, p, m_record + m_recordSize, GetMemoryManager()};
  if (header.Type == VBLK_GROUP_V3)
    d.Take(s_VmRiGroup_1);
  else if (header.Type == VBLK_GROUP_V4)
    d.Take(s_VmRiGroup_2);
  else
    return LDM_E_BAD_RECORD;
  d.Take(s_VmRiGroup_3, header.Flags & 0x08);
  d.Take(s_VmRiGroup_4, header.Flags & 0x10);
  if (!d.p) return LDM_E_BAD_RECORD;
  if (end) *end = d.p;
  return 0;
}

uint8_t* CLdmGroup::Pack(uint8_t* out, const uint8_t* outEnd) {
  Encoder e{&m_rec, PackCommon(out, outEnd), outEnd, GetMemoryManager()};
  e.Put(s_VmRiGroup_1, Version() == 3);
  e.Put(s_VmRiGroup_2, Version() == 4);
  e.Put(s_VmRiGroup_3, m_header.Flags & 0x08);
  e.Put(s_VmRiGroup_4, m_header.Flags & 0x10);
  return e.p;
}

// Groups match by GUID and by their volumes in list order, down to the disk, start, size and
// offset of the partitions. Names, ids and Commit values are ignored, so copies that differ in
// those still count as equal.
bool CLdmGroup::IsEqual(CLdmGroup* other) {
  if (std::memcmp(&m_rec.Guid, &other->m_rec.Guid, sizeof(GUID)) != 0) return false;
  CLdmVolume* a = m_volumes.First();
  CLdmVolume* b = other->m_volumes.First();
  for (; a && b; a = m_volumes.Next(a->m_groupLink), b = other->m_volumes.Next(b->m_groupLink))
    if (!a->IsEqual(b)) return false;
  return !a && !b;
}

}  // namespace FDISK
