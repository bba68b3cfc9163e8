// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/backupindex/sourcerecords.h"

#include <cstdio>
#include <cstring>

#include "engine/api/fscodes.h"
#include "engine/base/baseobj.h"
#include "prim/byteorder.h"

namespace SourceRecords {

namespace {

// One field copied unchanged between a stored record and an information
// record: offsets in each, width in bytes. Both sides are little-endian,
// so a byte copy keeps every field's value.
struct FieldRow {
  uint16_t record;
  uint16_t info;
  uint16_t width;
};

// Every row stays inside both records: a wrong number in a table fails
// the build instead of copying past a buffer.
template <size_t N>
constexpr bool RowsFit(const FieldRow (&rows)[N], size_t recordBytes, size_t infoBytes) {
  // The offsets and widths are 16 bits wide but are added as int, so a sum such as 65535 + 16 does
  // not wrap round to a small number and pass.
  for (const FieldRow& r : rows)
    if (r.record + r.width > recordBytes || r.info + r.width > infoBytes) return false;
  return true;
}

// --- Partition record, current form ---
// The relative sector at 1116 came later: a record written before holds 0
// there, which reads as a boot record place not known.
constexpr FieldRow kPartRows[] = {
    {0, 369, 4},      {4, 368, 1},      {5, 385, 8},      {13, 417, 8},    {21, 425, 8},
    {29, 433, 8},     {37, 449, 8},     {45, 457, 8},     {53, 465, 8},    {61, 473, 4},
    {65, 477, 4},     {69, 481, 8},     {77, 489, 4},     {81, 493, 4},    {85, 497, 4},
    {89, 533, 2},     {91, 535, 256},   {347, 791, 256},  {603, 377, 4},   {607, 381, 4},
    {611, 1047, 4},   {615, 1051, 4},   {619, 1055, 4},   {623, 1059, 1},  {628, 1060, 8},
    {636, 1068, 8},   {644, 1116, 2},   {646, 1118, 8},   {654, 1170, 16}, {670, 1186, 1},
    {671, 1187, 259}, {931, 1446, 1},   {932, 12, 156},   {1088, 1126, 8}, {1096, 1150, 4},
    {1100, 401, 8},   {1108, 409, 8},   {1116, 441, 8},   {5196, 1451, 1}, {5197, 1452, 1},
    {5710, 1469, 16}, {5726, 1485, 16}, {5742, 1453, 16},
};
// The dynamic-volume fields, kept only for a dynamic volume that is not
// an LVM one.
constexpr FieldRow kPartDynamicRows[] = {{6254, 1869, 20}, {6274, 1769, 16}};
// These checks cover the tables alone. An offset that a reader uses outside a table needs a bound
// of its own.
static_assert(RowsFit(kPartRows, kPartRecordBytes, sizeof(_PARTITION_INFO)));
static_assert(RowsFit(kPartDynamicRows, kPartRecordBytes, sizeof(_PARTITION_INFO)));

// Offsets the reader takes beyond the rows.
constexpr size_t kPartStoredReserved = 611;     // -> the first two format words
// Each of these three stored words feeds two fields of the information record, so ReadCurrentPart
// expands them itself after the plain row copy.
constexpr size_t kPartStoredRootEntries = 615;  // -> the next two
constexpr size_t kPartStoredClusterSize = 619;  // -> the cluster size bounds
// The row at 932 copies the object id as one block of 156 bytes. This offset reaches into that
// same block for the MBR id, which ReadCurrentPart also places in a field of its own.
constexpr size_t kPartStoredMbrId = 932 + offsetof(ObjID_tag, mbrId);
// Lies in the last four bytes of the first dynamic row: 1869 + 16 = 1885. It therefore holds a
// stored value only after kPartDynamicRows has been copied.
constexpr size_t kInfoLdmLayout = 1885;  // u32 inside the dynamic-volume fields
// The text starts directly behind the layout word, 1885 + 4 = 1889, and takes up to 259 characters
// and a NUL. It is not stored but built again on each read from the layout word.
constexpr size_t kInfoLdmText = 1889;
constexpr size_t kLdmTextMax = 259;
// PutText is given a raw byte address here, so the compiler cannot check the field's size for it.
// This assertion keeps the 260 bytes inside dynamicVolumeInfo.
static_assert(kInfoLdmText + kLdmTextMax + 1 <= offsetof(_PARTITION_INFO, dynamicVolumeInfo) +
                                                    sizeof(_PARTITION_INFO{}.dynamicVolumeInfo));

// --- Disk record, current form ---
constexpr FieldRow kDiskRows[] = {
    {0, 336, 4},     {4, 344, 8},     {12, 352, 4},    {16, 356, 4},   {20, 364, 4},
    {24, 360, 4},    {28, 368, 8},    {36, 376, 8},    {44, 400, 2},   {46, 410, 4},
    {50, 2754, 16},  {66, 2770, 4},   {70, 2774, 16},  {86, 2790, 8},  {94, 2798, 8},
    {102, 2806, 8},  {110, 12, 156},  {4370, 418, 4},  {4374, 422, 4}, {5394, 2814, 16},
    {5410, 2830, 8}, {5418, 2838, 8}, {5426, 2846, 8},
};
// Kept for a GPT disk.
constexpr FieldRow kDiskGptRows[] = {{4378, 426, 4}, {4382, 430, 4}, {4386, 434, 1}};
// Kept for a dynamic disk that is not an LVM one.
constexpr FieldRow kDiskDynamicRows[] = {
    {4882, 438, 4}, {4886, 442, 4}, {4890, 446, 4}, {4894, 450, 4}, {4898, 454, 1}};
static_assert(RowsFit(kDiskRows, kDiskRecordBytes, sizeof(_DISK_INFO)));
static_assert(RowsFit(kDiskGptRows, kDiskRecordBytes, sizeof(_DISK_INFO)));
static_assert(RowsFit(kDiskDynamicRows, kDiskRecordBytes, sizeof(_DISK_INFO)));
// The three flag bytes follow the object id directly: 110 + 156 = 266. They have no row because
// their bits change places between the two sides.
constexpr size_t kDiskStoredFlags = 266;
constexpr size_t kDiskStoredMbrId = 110 + offsetof(ObjID_tag, mbrId);
constexpr size_t kInfoDiskActionWord = 2742;  // the second word of the action flags

// --- Legacy forms (read only) ---
namespace legacy_part {
// Byte offsets inside the legacy partition record. ReadLegacyPart reads them one by one, since
// many fields are narrower there than in the information record and have to be widened.
constexpr size_t kBiosDrive = 0, kType = 1, kFlags = 2, kLinuxNumber = 7, kRelative = 12,
                 kStart = 16, kSize = 20, kDeviceCode = 32, kReserved = 34, kRootEntries = 36,
                 kClusterSize = 40, kFatCount = 41, kLabel = 42, kLabelBytes = 11, kFsType = 53,
                 kUsed = 56, kFsSize = 60, kFormat0 = 64, kFormat1 = 66, kFormat2 = 72,
                 kFormat3 = 76, kMaxCluster = 80, kMinCluster = 81, kWindowsWord = 124,
                 kFormatTypes = 132, kConvertTypes = 136, kIdDisk = 145, kIdPart = 149,
                 kIdMbr = 169;
}  // namespace legacy_part
namespace legacy_disk {
constexpr size_t kBiosDrive = 0, kFlags = 2, kTotal = 8, kCylinderSize = 12, kCylinders = 16,
                 kSectorsPerTrack = 24, kIdMbr = 81;
// Tested against the legacy disk's flag word, and only when the caller says that the disk had a
// GUID partition table.
constexpr uint32_t kHybridBit = 1u << 25;
}  // namespace legacy_disk
// The MBR id is the highest offset in each legacy list, so checking its four bytes bounds the
// other fields too: 169 + 4 = 173 of 457 bytes, and 81 + 4 = 85 of 373 below. A field added behind
// it needs its own check.
static_assert(legacy_part::kIdMbr + 4 <= kPartRecordLegacyBytes);
static_assert(legacy_disk::kIdMbr + 4 <= kDiskRecordLegacyBytes);

// Legacy partition flag bit -> state flag bit.
constexpr struct {
  uint32_t legacy;
  uint64_t state;
} kLegacyPartFlags[] = {
    {1u << 0, PINFO_BOOTABLE}, {1u << 1, PINFO_HIDDEN},     {1u << 2, PINFO_PRIMARY},
    {1u << 7, PINFO_ERROR},    {1u << 8, PINFO_EXTENDED},   {1u << 10, PINFO_LBA},
    {1u << 12, PINFO_FREE},    {1u << 14, PINFO_FORMATTED},
};
// Kept out of the table above because PINFO_SUPPORTED has a second source: the model may also know
// the type byte.
constexpr uint32_t kLegacyPartSupported = 1u << 13;
constexpr uint32_t kLegacyPartPrimary = 1u << 2;
constexpr uint32_t kLegacyPartExtended = 1u << 8;
// The partition flag words of the current record (the information
// record's words at 1126).
constexpr size_t kCurrentPartFlags = 1088;
// The last version with legacy records, inclusive: 0x2FFFF is still Legacy, 0x30000 is Current.
constexpr uint32_t kLastLegacyRecordsVersion = 0x2FFFF;
constexpr uint8_t kLegacyType7 = 7;

// Stored disk flag bits -> information flag bits, as runs of bits.
constexpr struct {
  // Each run gives its lowest bit on either side and its length. The runs carry 19 of the 24 bits.
  // Information bits 7, 15 and 21 to 23 and stored bits 6, 8 and 11 to 13 have no partner and are
  // lost in a move. Runs must not overlap on either side, or two flags would merge.
  uint8_t stored, info, count;
} kDiskFlagRuns[] = {{0, 0, 6}, {7, 6, 1}, {9, 8, 2}, {14, 10, 5}, {19, 16, 5}};

// Stands in where a record gives no sector size: legacy records, and current ones that hold 0.
constexpr uint64_t kSectorBytesDefault = 512;
// Both limits are in bytes and are divided by the sector size before use. With 512-byte sectors
// they are 67,108,864 and 262,144 sectors.
constexpr uint64_t kFatCapBytes = 0x800000000ull;      // 32 GiB
constexpr uint64_t kMinSizeSlackBytes = 0x8000000ull;  // 128 MiB
// Actions an archived volume keeps offering for its file system: one bit
// of the first action word for the file systems the engine reads, one of
// the second for FAT and NTFS.
constexpr uint32_t kArchivedFsActionW0 = 1u << 12;
constexpr uint32_t kArchivedFsActionW1 = 1u << 3;
// The disk's own bit in the second action word of an archived disk.
constexpr uint32_t kArchivedDiskActionW1 = 1u << 3;

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }
const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// There is no bounds check at run time. The caller provides a full record, and RowsFit has proved
// the offsets at build time. Copying bytes also avoids aligned access, which odd offsets such as 5
// or 13 would not allow.
template <size_t N>
void CopyToRecord(uint8_t* record, const void* info, const FieldRow (&rows)[N]) {
  for (const FieldRow& r : rows) std::memcpy(record + r.record, Bytes(info) + r.info, r.width);
}
template <size_t N>
void CopyToInfo(void* info, const uint8_t* record, const FieldRow (&rows)[N]) {
  for (const FieldRow& r : rows) std::memcpy(Bytes(info) + r.info, record + r.record, r.width);
}

// Moves the runs of disk flag bits from one side's places to the other's.
uint32_t MoveDiskFlags(uint32_t flags, bool toStored) {
  // Shifts each run down to bit 0, masks it to its length and shifts it up to its new place.
  // Information bit 6 (0x40) becomes stored bit 7 (0x80), and information bit 10 (0x400) becomes
  // stored bit 14 (0x4000).
  uint32_t moved = 0;
  for (const auto& run : kDiskFlagRuns) {
    const uint32_t from = toStored ? run.info : run.stored, to = toStored ? run.stored : run.info;
    moved |= ((flags >> from) & ((1u << run.count) - 1)) << to;
  }
  return moved;
}

// The flag field is three bytes wide, lowest byte first: 56 34 12 reads as 0x123456. Reading it as
// a 32-bit word would take in the neighbouring byte.
uint32_t Flags24(const uint8_t* p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16); }
// Writes three bytes and leaves the fourth alone; bits 24 and up of v are dropped.
void PutFlags24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

// Writer and reader share this test, so the dynamic rows are read back under the same condition
// under which they were stored.
bool KeepsDynamicFields(uint64_t state) { return (state & PINFO_DYNAMIC) && !(state & PINFO_LVM); }
bool KeepsGptFields(uint32_t diskFlags) { return diskFlags & DINFO_GPT; }
bool KeepsDynamicDiskFields(uint32_t diskFlags) {
  return (diskFlags & DINFO_DYNAMIC) && !(diskFlags & DINFO_LVM);
}

// Cuts a text that is too long and still ends it with a NUL, for a size above 0. The fixed "%s"
// keeps percent signs in the text from being taken as formats.
void PutText(char* field, size_t size, const char* text) {
  std::snprintf(field, size, "%s", text ? text : "");
}

bool IsFatType(uint8_t fs) { return fs == FS_FAT16 || fs == FS_FAT12 || fs == FS_FAT32; }

// --- Reading a partition record, in phases ---

void ReadCurrentPart(const uint8_t* rec, _PARTITION_INFO& pi, const SourceModel& model) {
  CopyToInfo(&pi, rec, kPartRows);
  // Must come before DerivePartValues, which divides by the sector size; a 0 left here would be a
  // division by zero.
  if (pi.sectorSize == 0) pi.sectorSize = kSectorBytesDefault;
  // One stored word fills both entries of a pair, so the two cannot differ after a read.
  pi.formatInfo[0] = pi.formatInfo[1] = le::u32(rec + kPartStoredReserved);
  pi.formatInfo[2] = pi.formatInfo[3] = le::u32(rec + kPartStoredRootEntries);
  pi.maxClusterSize = pi.minClusterSize = le::u32(rec + kPartStoredClusterSize);
  pi.mbrId = le::u32(rec + kPartStoredMbrId);
  const GUID gptType = pi.PartGptType;
  PutText(pi.gptTypeDescription, sizeof pi.gptTypeDescription, model.GptTypeText(gptType));
  const uint64_t state = pi.stateFlags;
  // For a volume that is not dynamic the partition's own sizes from the rows stand. An LVM volume
  // passes this test: it skips the dynamic rows below but still takes over the volume sizes.
  if (!(state & PINFO_DYNAMIC)) return;
  if (KeepsDynamicFields(state)) {
    CopyToInfo(&pi, rec, kPartDynamicRows);
    // Read from the information record, so the row copy has to come first.
    const uint32_t layout = le::u32(Bytes(&pi) + kInfoLdmLayout);
    PutText(reinterpret_cast<char*>(Bytes(&pi) + kInfoLdmText), kLdmTextMax + 1,
            model.LdmTypeText(layout));
  }
  // A dynamic volume's own sizes stand where a partition's would.
  pi.Size = uint64_t(pi.volumeSize);
  pi.fsSize = uint64_t(pi.volumeFsSize);
  pi.UsedSize = uint64_t(pi.volumeUsedSize);
}

void ReadLegacyPart(const uint8_t* rec, _PARTITION_INFO& pi, const SourceModel& model) {
  namespace L = legacy_part;
  // BIOS drive numbers for hard disks start at 0x80: 0x80 gives disk 0, 0x81 gives disk 1.
  pi.diskNumber = uint32_t(rec[L::kBiosDrive]) - 0x80u;
  const uint8_t type = rec[L::kType];
  // The hidden bit is taken off first, and the support test further down asks about the cleaned
  // type. The object type below is still chosen by the raw byte.
  pi.PartMbrType = model.TypeUnHidden(type);
  // Older engines told a volume of type byte 7 apart by its object type.
  pi.partId.objType = type == kLegacyType7 ? OBJ_TYPE_DYNAMIC_VOLUME : OBJ_TYPE_BASIC_VOLUME;
  const uint32_t flags = le::u32(rec + L::kFlags);
  uint64_t state = 0;
  for (const auto& f : kLegacyPartFlags)
    if (flags & f.legacy) state |= f.state;
  // Either source is enough: the flag stored in the record, or a type the model knows today.
  if ((flags & kLegacyPartSupported) || model.IsSupportedType(pi.PartMbrType))
    state |= PINFO_SUPPORTED;
  pi.stateFlags = state;
  pi.partId.partFlags = (flags & kLegacyPartPrimary) ? 1u : 0u;
  pi.linuxNumber = rec[L::kLinuxNumber];
  pi.relativeSector = le::u32(rec + L::kRelative);
  // Widened to 64 bits before they are added, so a partition ending beyond sector 0xFFFFFFFF still
  // gets the right last sector. Start 63 and size 100 give 63 + 100 - 1 = 162.
  const uint64_t start = le::u32(rec + L::kStart), size = le::u32(rec + L::kSize);
  pi.NewStart = start;
  pi.Size = size;
  // The legacy record has one size for both fields. LargestFsSize reads volumeSize whatever the
  // form, so it has to be set here too.
  pi.volumeSize = size;
  pi.lastSector = start + size - 1;
  pi.deviceCode = le::u16(rec + L::kDeviceCode);
  pi.ReservedSectors = le::u16(rec + L::kReserved);
  pi.RootEnries = le::u32(rec + L::kRootEntries);
  pi.ClusterSize = rec[L::kClusterSize];
  pi.FATCount = rec[L::kFatCount];
  // Copies eleven raw bytes without adding a NUL. Any room behind them in the field keeps the
  // zeros written by FillPartInfoFromHandle.
  std::memcpy(pi.VolumeLabel, rec + L::kLabel, L::kLabelBytes);
  pi.FSType = rec[L::kFsType];
  pi.UsedSize = le::u32(rec + L::kUsed);
  pi.fsSize = le::u32(rec + L::kFsSize);
  pi.volumeFsSize = le::u32(rec + L::kFsSize);
  pi.formatInfo[0] = le::u16(rec + L::kFormat0);
  pi.formatInfo[1] = le::u16(rec + L::kFormat1);
  pi.formatInfo[2] = le::u32(rec + L::kFormat2);
  pi.formatInfo[3] = le::u32(rec + L::kFormat3);
  pi.maxClusterSize = rec[L::kMaxCluster];
  pi.minClusterSize = rec[L::kMinCluster];
  pi.windowsWord = le::u32(rec + L::kWindowsWord);
  pi.formatTypes = le::u32(rec + L::kFormatTypes);
  pi.convertTypes = le::u32(rec + L::kConvertTypes);
  pi.partId.diskNumber = le::u32(rec + L::kIdDisk);
  pi.partId.partNumber = le::u32(rec + L::kIdPart);
  pi.partId.mbrId = le::u32(rec + L::kIdMbr);
  // The reader takes no sector size from a legacy record. Without this value the divisions in
  // DerivePartValues would divide by zero.
  pi.sectorSize = kSectorBytesDefault;
}

// Works in sectors. The model's limit stands unless the file system is FAT and the setting keeps
// FAT to 32 GiB.
uint64_t LargestFsSize(const _PARTITION_INFO& pi, const SourceModel& model) {
  const uint32_t sector = pi.sectorSize;
  const bool formatted = uint64_t(pi.stateFlags) & PINFO_FORMATTED;
  uint64_t largest = model.MaxFsSize(formatted, pi.FSType, pi.ClusterSize, sector);
  if (model.FatAbove32GiB() || !IsFatType(pi.FSType)) return largest;
  const uint64_t cap = kFatCapBytes / sector;
  // A volume already larger than the cap keeps its own size as the limit. With 512-byte sectors
  // the cap is 67,108,864: a volume of 80,000,000 sectors gets 80,000,000, a smaller one gets the
  // cap.
  if (largest > cap) largest = uint64_t(pi.volumeSize) > cap ? uint64_t(pi.volumeSize) : cap;
  return largest;
}

// A size measured by the archive is taken as it is, without slack. Otherwise the size is estimated
// from the record's minimum and the used sectors. Needs a sector size other than 0 and a UsedSize
// already limited to Size.
void DeriveMinSize(_PARTITION_INFO& pi, ArchiveMinSize* archive) {
  const bool fat32 = pi.FSType == FS_FAT32;
  if (archive) {
    uint64_t minSize = 0, second = 0;
    // The second size is asked for only on FAT32, where it goes to minSizeKeepingFs; for other
    // file systems that field keeps what the record gave.
    if (archive->GetPartMinSize(&minSize, fat32 ? &second : nullptr)) {
      pi.minSize = minSize;
      if (fat32) pi.minSizeKeepingFs = second;
      return;
    }
  }
  const uint64_t used = pi.UsedSize, size = pi.Size;
  uint64_t minSize = pi.minSize;
  // The minimum never falls below the used sectors, whether the record holds none or one that is
  // too small.
  if (minSize == 0 || minSize < used) minSize = used;
  // Filled before the slack is added, so this field holds the bare minimum.
  if (fat32 && uint64_t(pi.minSizeKeepingFs) == 0) pi.minSizeKeepingFs = minSize;
  const uint64_t slack = kMinSizeSlackBytes / pi.sectorSize;
  // The first test keeps size - minSize from wrapping below zero. With 512-byte sectors and a
  // minimum of 1,000,000, a size of 2,000,000 gives 1,262,144. A size of 1,200,000 has no room for
  // the slack, so the whole size becomes the minimum.
  pi.minSize = (minSize <= size && slack <= size - minSize) ? minSize + slack : size;
}

// A type not listed here leaves the first action word as the record reader set it.
bool KeepsFsActions(uint8_t fs) {
  switch (fs) {
    case FS_FAT16:
    case FS_FAT12:
    case FS_FAT32:
    case FS_NTFS:
    case FS_EXT2:
    case FS_LSWAP:
    case FS_LSWAP2:
    case FS_EXT3:
    case FS_HFSPLUS:
    case FS_EXT4:
      return true;
    default:
      return false;
  }
}

// Runs after either record reader, and the order matters. UsedSize is cut to Size before
// DeriveMinSize builds on it, and maxFsSize is known before maxSize is taken from it.
void DerivePartValues(_PARTITION_INFO& pi, const PartReadOptions& options) {
  // A type byte of 0 is replaced by 6 in both fields. Legacy records do not set hiddenTypeByte, so
  // they get 6 there.
  if (pi.PartMbrType == 0) pi.PartMbrType = 6;
  if (pi.hiddenTypeByte == 0) pi.hiddenTypeByte = 6;
  if (uint64_t(pi.UsedSize) > uint64_t(pi.Size)) pi.UsedSize = uint64_t(pi.Size);
  pi.maxFsSize = LargestFsSize(pi, *options.model);
  const uint64_t size = pi.Size, largest = pi.maxFsSize;
  // The partition can grow no further than its present size, nor past the file system's limit.
  pi.maxSize = size < largest ? size : largest;
  DeriveMinSize(pi, options.archive);
  const uint64_t state = pi.stateFlags;
  if ((state & PINFO_FORMATTED) && !(state & PINFO_OEM) && KeepsFsActions(pi.FSType))
    pi.actFlags[0] = pi.actFlags[0] | kArchivedFsActionW0;
  if (IsFatType(pi.FSType) || pi.FSType == FS_NTFS)
    pi.actFlags[1] = pi.actFlags[1] | kArchivedFsActionW1;
}

// --- Reading a disk record ---

void ReadCurrentDisk(const uint8_t* rec, _DISK_INFO& di) {
  CopyToInfo(&di, rec, kDiskRows);
  di.biosNumber = uint32_t(di.diskNumber) + 0x80u;
  // The stored bits are moved to the information record's places before they are written. The raw
  // value is kept for the tests below.
  const uint32_t stored = Flags24(rec + kDiskStoredFlags);
  PutFlags24(di.properties, InfoDiskFlags(stored));
  di.mbrSignature = le::u32(rec + kDiskStoredMbrId);
  // The stored flag bits decide: the bits of both sides share places here.
  if (KeepsGptFields(stored)) CopyToInfo(&di, rec, kDiskGptRows);
  if (KeepsDynamicDiskFields(stored)) CopyToInfo(&di, rec, kDiskDynamicRows);
}

void ReadLegacyDisk(const uint8_t* rec, _DISK_INFO& di, bool gptDisk) {
  namespace L = legacy_disk;
  di.diskNumber = uint32_t(rec[L::kBiosDrive]) - 0x80u;
  di.size = le::u32(rec + L::kTotal);
  di.deviceSectors = le::u32(rec + L::kTotal);
  const uint32_t cylinderSize = le::u32(rec + L::kCylinderSize);
  const uint32_t perTrack = le::u32(rec + L::kSectorsPerTrack);
  di.cylinderSize = cylinderSize;
  di.sectorsPerTrack = perTrack;
  // A cylinder's sectors divided by a track's give the heads: 16065 / 63 = 255. With 0 sectors per
  // track, heads stays 0 from the caller's clearing.
  if (perTrack != 0) di.heads = cylinderSize / perTrack;
  di.cylinders = le::u32(rec + L::kCylinders);
  di.id.mbrId = le::u32(rec + L::kIdMbr);
  di.bytesPerSector = kSectorBytesDefault;
  di.id.objType = uint32_t(OBJ_TYPE_DISK);
  // Takes the number worked out from the BIOS drive above, so that assignment has to come first.
  di.id.diskNumber = uint32_t(di.diskNumber);
  di.id.partFlags = 0;
  if (gptDisk) {
    // Adds the flag to the bits already there. The caller's gptDisk decides here, not the record.
    PutFlags24(di.properties, Flags24(di.properties) | DINFO_GPT);
    di.gptRetained = (le::u32(rec + L::kFlags) & L::kHybridBit) ? 1u : 0u;
  }
}

}  // namespace

size_t PartRecordBytes(RecordForm form) {
  return form == RecordForm::Current ? kPartRecordBytes : kPartRecordLegacyBytes;
}
size_t DiskRecordBytes(RecordForm form) {
  return form == RecordForm::Current ? kDiskRecordBytes : kDiskRecordLegacyBytes;
}

RecordForm FormOfVersion(uint32_t version) {
  return version > kLastLegacyRecordsVersion ? RecordForm::Current : RecordForm::Legacy;
}

PartPlace StoredPartPlace(const uint8_t* record, RecordForm form) {
  PartPlace place;
  if (form == RecordForm::Current) {
    // The current form keeps 64-bit state flags and uses the PINFO bits directly. The legacy form
    // below has a 32-bit word with its own bits: 0x100 there means extended and not primary.
    const uint64_t flags = le::u64(record + kCurrentPartFlags);
    place.primary = (flags & PINFO_PRIMARY) != 0;
    place.extended = (flags & PINFO_EXTENDED) != 0;
  } else {
    const uint32_t flags = le::u32(record + legacy_part::kFlags);
    place.primary = (flags & kLegacyPartPrimary) != 0;
    place.extended = (flags & kLegacyPartExtended) != 0;
  }
  return place;
}

// The two directions undo each other only for bits that have a partner: information bit 6 goes to
// stored bit 7 and back, while information bit 7 comes back as 0.
uint32_t StoredDiskFlags(uint32_t infoFlags) { return MoveDiskFlags(infoFlags, true); }
uint32_t InfoDiskFlags(uint32_t storedFlags) { return MoveDiskFlags(storedFlags, false); }

JRV_STATUS FillPartHandleFromInfo(uint8_t* record, size_t size, const _PARTITION_INFO* info) {
  if (!record || !info) return JRV_E_BAD_PARAMETER;
  if (size < kPartRecordBytes) return JRV_E_PARAM_TOO_SMALL;
  // Bytes that no row maps are then written as zeros, not as whatever the buffer held before. A
  // buffer longer than the record keeps its tail unchanged.
  std::memset(record, 0, kPartRecordBytes);
  CopyToRecord(record, info, kPartRows);
  if (KeepsDynamicFields(info->stateFlags)) CopyToRecord(record, info, kPartDynamicRows);
  return JRV_OK;
}

JRV_STATUS FillDiskHandleFromInfo(uint8_t* record, size_t size, const _DISK_INFO* info) {
  if (!record || !info) return JRV_E_BAD_PARAMETER;
  if (size < kDiskRecordBytes) return JRV_E_PARAM_TOO_SMALL;
  std::memset(record, 0, kDiskRecordBytes);
  CopyToRecord(record, info, kDiskRows);
  // The GPT and dynamic tests use the information record's bits, taken before they are moved to
  // their stored places.
  const uint32_t flags = Flags24(info->properties);
  PutFlags24(record + kDiskStoredFlags, StoredDiskFlags(flags));
  if (KeepsGptFields(flags)) CopyToRecord(record, info, kDiskGptRows);
  if (KeepsDynamicDiskFields(flags)) CopyToRecord(record, info, kDiskDynamicRows);
  return JRV_OK;
}

JRV_STATUS FillPartInfoFromHandle(const uint8_t* record, size_t length, _PARTITION_INFO* out,
                                  const PartReadOptions& options) {
  if (!record || !out || !options.model) return JRV_E_BAD_PARAMETER;
  // Cleared before the length check, so a refused record leaves no old values in out. The readers
  // also rely on it, as they skip fields that the record does not have.
  std::memset(out, 0, sizeof *out);
  // The structure's own size goes into its first word and stays there even when the length check
  // fails.
  out->unused0 = sizeof(_PARTITION_INFO);
  if (length < PartRecordBytes(options.form)) return JRV_E_INVALID_ARCHIVE;
  if (options.form == RecordForm::Current)
    ReadCurrentPart(record, *out, *options.model);
  else
    ReadLegacyPart(record, *out, *options.model);
  // Common to both forms, and it needs the sector size that either reader has set to something
  // other than 0.
  DerivePartValues(*out, options);
  return JRV_OK;
}

JRV_STATUS FillDiskInfoFromHandle(const uint8_t* record, size_t length, _DISK_INFO* out,
                                  const DiskReadOptions& options) {
  if (!record || !out) return JRV_E_BAD_PARAMETER;
  std::memset(out, 0, sizeof *out);
  out->zero = sizeof(_DISK_INFO);
  // Checked after out has been cleared and given its size, and before the first byte of the record
  // is read.
  if (length < DiskRecordBytes(options.form)) return JRV_E_INVALID_ARCHIVE;
  if (options.form == RecordForm::Current)
    ReadCurrentDisk(record, *out);
  else
    ReadLegacyDisk(record, *out, options.gptDisk);
  // An archive's disk is never reported offline.
  PutFlags24(out->properties, Flags24(out->properties) & ~DINFO_OFFLINE);
  // Both minimum sizes of an archived disk are its full size; nothing smaller is worked out as it
  // is for a partition.
  out->minSize = uint64_t(out->size);
  out->secondSize = uint64_t(out->size);
  // The offset 2742 is not a multiple of four, so the word is read and written through the le
  // helpers and not through a uint32_t pointer. Bits already set in it are kept.
  uint8_t* action = Bytes(out) + kInfoDiskActionWord;
  le::put<uint32_t>(action, le::u32(action) | kArchivedDiskActionW1);
  return JRV_OK;
}

}  // namespace SourceRecords
