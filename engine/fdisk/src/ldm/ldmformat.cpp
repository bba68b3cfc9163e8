// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/ldm/ldmformat.h"

#include <cstddef>
#include <cstring>

#include "compat/omvl/services/omvl_services.h"

namespace FDISK {

namespace {

// Turns raw 512-byte sectors of the on-disk database into host structures and builds the VMDB
// header back. Packing tables pair stored fields with their offsets in VmDh or Vmdb; the codec
// walks a table from a start byte and returns where the next table goes on, or null on failure.
// The private header grows with its minor version, while ParseVmdb and FormatVmdb share one fixed
// chain of tables. TOC blocks and VBLK slot headers are read at fixed byte positions instead.
#define VMDH(field) static_cast<int32_t>(offsetof(VmDh, field))
#define VMDB(field) static_cast<int32_t>(offsetof(Vmdb, field))

// The private header from byte 12.
constexpr PackStruct s_Versions[] = {
    {LDM_U16, 2, 2, VMDH(Major)},
    {LDM_U16, 2, 2, VMDH(Minor)},
};
// The entries are stored end to end, so a wrong stored size shifts the fields after it. Counting
// from byte 12, the versions end at 16, the three 64-byte GUID texts start at 48, the 31-byte
// group name runs from 240 to 270, and SizeValue sits unaligned at 271.
constexpr PackStruct s_PrivHead[] = {
    {LDM_U64, 8, 8, VMDH(Value16)},          {LDM_STAMP, 8, 8, VMDH(Stamp)},
    {LDM_U64, 8, 8, VMDH(InAreaOffset1)},    {LDM_U64, 8, 8, VMDH(InAreaOffset2)},
    {LDM_GUID_TEXT, 16, 64, VMDH(DiskId)},   {LDM_GUID_TEXT, 16, 64, VMDH(HostId)},
    {LDM_GUID_TEXT, 16, 64, VMDH(GroupId)},  {LDM_BYTES, 32, 31, VMDH(GroupName)},
    {LDM_U32, 4, 4, VMDH(SizeValue)},        {LDM_U32, 4, 4, VMDH(Value275)},
    {LDM_U16, 2, 2, VMDH(Value279)},         {LDM_U16, 2, 2, VMDH(Value281)},
    {LDM_U64, 8, 8, VMDH(LogicalDiskStart)}, {LDM_U64, 8, 8, VMDH(LogicalDiskSize)},
    {LDM_U64, 8, 8, VMDH(ConfigStart)},      {LDM_U64, 8, 8, VMDH(ConfigSize)},
    {LDM_U64, 8, 8, VMDH(NumberOfTocs)},     {LDM_U64, 8, 8, VMDH(TocSize)},
    {LDM_U32, 4, 4, VMDH(NumberOfLogs)},     {LDM_U32, 4, 4, VMDH(NumberOfConfigs)},
    {LDM_U64, 8, 8, VMDH(Value339)},         {LDM_U64, 8, 8, VMDH(LogSize)},
};
constexpr PackStruct s_PrivHead_A[] = {
    {LDM_U32, 4, 4, VMDH(Value355)},
};
constexpr PackStruct s_PrivHead_B[] = {
    {LDM_GUID, 16, 16, VMDH(Guid359)},
    {LDM_GUID, 16, 16, VMDH(Guid375)},
};
constexpr PackStruct s_PrivHead_C[] = {
    {LDM_GUID, 16, 16, VMDH(Guid391)},
    {LDM_GUID, 16, 16, VMDH(Guid407)},
    {LDM_BYTES, 32, 31, VMDH(Text423)},
};

// The VMDB header from byte 4.
constexpr PackStruct s_Table_Vmdb_1[] = {
    {LDM_U32, 4, 4, VMDB(NumberOfVblks)}, {LDM_U32, 4, 4, VMDB(VblkSize)},
    {LDM_U32, 4, 4, VMDB(VblkOffset)},    {LDM_U16, 2, 2, VMDB(Status)},
    {LDM_U16, 2, 2, VMDB(Major)},         {LDM_U16, 2, 2, VMDB(Minor)},
};
constexpr PackStruct s_Table_Vmdb_2[] = {
    {LDM_BYTES, 32, 31, VMDB(GroupName)},
    {LDM_GUID_TEXT, 16, 64, VMDB(GroupId)},
    {LDM_STAMP, 8, 8, VMDB(CommittedSequence)},
    {LDM_STAMP, 8, 8, VMDB(PendingSequence)},
    {LDM_U32, 4, 4, VMDB(VolumeCount)},
    {LDM_U32, 4, 4, VMDB(PlexCount)},
    {LDM_U32, 4, 4, VMDB(PartitionCount)},
    {LDM_U32, 4, 4, VMDB(DiskCount)},
    {LDM_U32, 4, 4, VMDB(GroupCount)},
    {LDM_U32, 4, 4, VMDB(Value153)},
    {LDM_U32, 4, 4, VMDB(Value157)},
    {LDM_U32, 4, 4, VMDB(VolumeCount2)},
    {LDM_U32, 4, 4, VMDB(PlexCount2)},
    {LDM_U32, 4, 4, VMDB(PartitionCount2)},
    {LDM_U32, 4, 4, VMDB(Value173)},
    {LDM_U32, 4, 4, VMDB(Value173) + 4},
    {LDM_U32, 4, 4, VMDB(Value173) + 8},
    {LDM_U32, 4, 4, VMDB(Value173) + 12},
};
// Declared four bytes wide; the codec reads and writes eight.
constexpr PackStruct s_Table_Vmdb_3[] = {
    {LDM_U64, 8, 4, VMDB(Value189)},
};

#undef VMDH
#undef VMDB

static_assert(TableFits(s_Versions, sizeof(VmDh)) && TableFits(s_PrivHead, sizeof(VmDh)) &&
              TableFits(s_PrivHead_A, sizeof(VmDh)) && TableFits(s_PrivHead_B, sizeof(VmDh)) &&
              TableFits(s_PrivHead_C, sizeof(VmDh)));
static_assert(TableFits(s_Table_Vmdb_1, sizeof(Vmdb)) && TableFits(s_Table_Vmdb_2, sizeof(Vmdb)) &&
              TableFits(s_Table_Vmdb_3, sizeof(Vmdb)));

template <size_t N>
constexpr uint32_t Count(const PackStruct (&)[N]) {
  return static_cast<uint32_t>(N);
}

}  // namespace

uint32_t VmDh::ParsePrivHead(const uint8_t* sector, uint32_t length, OMVL::CMemoryManager* mm) {
  // Clearing first leaves the fields of newer minor versions at zero when the header is too old to
  // hold them.
  std::memset(this, 0, sizeof *this);
  if (!sector || length < kLdmSector) return LDM_E_BAD_PRIVHEAD;
  const uint8_t* end = sector + length;
  const uint8_t* p = UnPackValuesEx(s_Versions, Count(s_Versions), this, sector + 12, end, mm);
  if (p) p = UnPackValuesEx(s_PrivHead, Count(s_PrivHead), this, p, end, mm);
  // Cumulative by minor version: 10 reads up to byte 358, 11 adds two GUIDs up to 390, and 12 adds
  // the rest up to 453. A table starts at the p the one before returned, so the order cannot
  // change.
  if (p && Minor >= 10) p = UnPackValuesEx(s_PrivHead_A, Count(s_PrivHead_A), this, p, end, mm);
  if (p && Minor >= 11) p = UnPackValuesEx(s_PrivHead_B, Count(s_PrivHead_B), this, p, end, mm);
  if (p && Minor >= 12) p = UnPackValuesEx(s_PrivHead_C, Count(s_PrivHead_C), this, p, end, mm);
  if (!p) return LDM_E_BAD_PRIVHEAD;
  if (Major != 2) return LDM_E_BAD_PRIVHEAD;
  if (SizeValue < 512 || SizeValue > 32768 || !IsPowerOf2(SizeValue)) return LDM_E_BAD_PRIVHEAD;
  // These values must lie strictly below ConfigSize, which also turns down a ConfigSize of 0.
  if (InAreaOffset1 >= ConfigSize || InAreaOffset2 >= ConfigSize || NumberOfTocs >= ConfigSize ||
      TocSize >= ConfigSize)
    return LDM_E_BAD_PRIVHEAD;
  return 0;
}

uint32_t Vmdb::ParseVmdb(const uint8_t* raw, OMVL::CMemoryManager* mm) {
  std::memset(this, 0, sizeof *this);
  const uint8_t* end = raw + kLdmSector;
  const uint8_t* p = UnPackValuesEx(s_Table_Vmdb_1, Count(s_Table_Vmdb_1), this, raw + 4, end, mm);
  if (p) p = UnPackValuesEx(s_Table_Vmdb_2, Count(s_Table_Vmdb_2), this, p, end, mm);
  if (p) p = UnPackValuesEx(s_Table_Vmdb_3, Count(s_Table_Vmdb_3), this, p, end, mm);
  return p ? 0 : LDM_E_BAD_PRIVHEAD;
}

void Vmdb::FormatVmdb(uint8_t* out, OMVL::CMemoryManager* mm) const {
  // The fields end at byte 196, so the remaining 315 bytes go out as zeros rather than as
  // leftovers of the buffer.
  std::memset(out, 0, kLdmSector);
  std::memcpy(out, "VMDB", 4);
  uint8_t* end = out + kLdmSector;
  uint8_t* p = PackValuesEx(s_Table_Vmdb_1, Count(s_Table_Vmdb_1), this, out + 4, end, mm);
  p = PackValuesEx(s_Table_Vmdb_2, Count(s_Table_Vmdb_2), this, p, end, mm);
  PackValuesEx(s_Table_Vmdb_3, Count(s_Table_Vmdb_3), this, p, end, mm);
}

// Compares raw memory, padding included, which works because ParseVmdb clears the whole structure
// before filling it. Value189 has to stay the last member: a field declared after it would drop
// out of the comparison.
bool Vmdb::IsEqual(const Vmdb& o) const {
  return std::memcmp(this, &o, offsetof(Vmdb, Value189)) == 0;
}

// The two areas are start and size pairs 34 bytes apart, at 46 and 80. The caller must supply at
// least 96 bytes.
void ConvertToc(const uint8_t* sector, LdmToc* toc) {
  toc->Sequence = ReadBe(sector + 12, 8);
  toc->VmdbStart = ReadBe(sector + 46, 8);
  toc->VmdbSize = ReadBe(sector + 54, 8);
  toc->LogStart = ReadBe(sector + 80, 8);
  toc->LogSize = ReadBe(sector + 88, 8);
}

void ConvertVblk(const uint8_t* slot, VblkHeader* h) {
  h->Sequence = static_cast<uint32_t>(ReadBe(slot + 4, 4));
  h->GroupNumber = static_cast<uint32_t>(ReadBe(slot + 8, 4));
  h->RecordNumber = static_cast<uint16_t>(ReadBe(slot + 12, 2));
  h->RecordCount = static_cast<uint16_t>(ReadBe(slot + 14, 2));
  // Only a main record has the status, flags, type and length; in a
  // continuation record these bytes are data.
  if (h->RecordNumber == 0) {
    h->Status = static_cast<uint16_t>(ReadBe(slot + 16, 2));
    h->Flags = slot[18];
    h->Type = slot[19];
    h->DataLength = static_cast<uint32_t>(ReadBe(slot + 20, 4));
  } else {
    // Zeros keep a reused header from showing the type or length of an earlier main record.
    h->Status = 0;
    h->Flags = h->Type = 0;
    h->DataLength = 0;
  }
}

// Overwrites the four bytes ConvertVblk reads as DataLength, so slot must be a main record; in a
// continuation record they are object data.
void PutVblkDataLength(uint8_t* slot, uint32_t length) { WriteBe(slot + 20, length, 4); }

}  // namespace FDISK
