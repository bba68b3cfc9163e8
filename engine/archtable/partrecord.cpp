// SPDX-License-Identifier: GPL-2.0-or-later
// The part{...} record of a partition's source description: written in the
// current form (behind the disk record when the helper has one), read in
// every form the database has held. Each form has a fixed-width prefix up
// to the comma before the label; the label runs to the closing brace.
#include <cstdio>
#include <cstring>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/archtable/srcdesc.h"
#include "prim/byteorder.h"

namespace ArchiveDirectory {

namespace {

// Fills a _PARTITION_INFO from part{...} text and answers questions about it through accessors
// that tolerate a null record. Each reader hands a version number to ReadWith, which finds the
// record and scans it into Fields; Store then copies the numbers and TakeLabel cuts out the label.
// The label is found by a fixed offset, so a scan format and its LengthOf value must change
// together. Readers and accessors share the record behind m_info.
constexpr uint64_t kFlagExtended = 1u << 1;
constexpr uint64_t kFlagFormatted = 1u << 4;
constexpr size_t kLabelRoom = sizeof(_PARTITION_INFO::VolumeLabel);  // 259 with the terminator

}  // namespace

// Everything a part record carries, in the order of the current form.
struct CPartInfoHelper::Fields {
  unsigned int serial = 0;
  unsigned long long start = 0, size = 0, fsSize = 0, used = 0, free = 0;
  unsigned int boot = 0, root = 0, cluster = 0, bytesPerSector = 0;
  unsigned int fsType = 0, ntfsVersion = 0, letter = 0, type = 0;
  unsigned long long flags = 0;
};

uint32_t CPartInfoHelper::SerialNumber() const {
  return m_info ? le::get<uint32_t>(m_info->SerialNumber) : 0;
}
uint64_t CPartInfoHelper::StartSector() const { return m_info ? uint64_t(m_info->NewStart) : 0; }
uint64_t CPartInfoHelper::Size() const { return m_info ? uint64_t(m_info->Size) : 0; }
uint64_t CPartInfoHelper::FSSize() const { return m_info ? uint64_t(m_info->fsSize) : 0; }
// An extended or unformatted partition counts as using nothing, whatever the record holds.
// FreeSize subtracts the raw field instead, so the two need not add up to the volume size.
uint64_t CPartInfoHelper::UsedSize() const {
  return m_info && !FlagExtended() && FlagFormatted() ? uint64_t(m_info->UsedSize) : 0;
}
// The volume size less the record's raw used size; never negative.
uint64_t CPartInfoHelper::FreeSize() const {
  if (!m_info) return 0;
  const uint64_t volume = m_info->volumeSize, used = m_info->UsedSize;
  return volume >= used ? volume - used : 0;
}
uint32_t CPartInfoHelper::BootSize() const {
  return m_info ? uint32_t(m_info->ReservedSectors) : 0;
}
uint32_t CPartInfoHelper::RootSize() const { return m_info ? uint32_t(m_info->RootEnries) : 0; }
uint32_t CPartInfoHelper::ClusterSize() const { return m_info ? uint32_t(m_info->ClusterSize) : 0; }
uint32_t CPartInfoHelper::BytesPerSector() const {
  return m_info ? uint32_t(m_info->sectorSize) : 0;
}
uint8_t CPartInfoHelper::FSType() const { return m_info ? m_info->FSType : 0x1C; }
uint16_t CPartInfoHelper::NTFSVersion() const { return m_info ? uint16_t(m_info->ntfsVersion) : 0; }
uint8_t CPartInfoHelper::Type() const { return m_info ? m_info->PartMbrType : 0; }
uint64_t CPartInfoHelper::Partition_Flags() const {
  return m_info ? uint64_t(m_info->stateFlags) : 0;
}
bool CPartInfoHelper::FlagExtended() const { return (Partition_Flags() & kFlagExtended) != 0; }
bool CPartInfoHelper::FlagFormatted() const { return (Partition_Flags() & kFlagFormatted) != 0; }
const char* CPartInfoHelper::Label() const { return m_info ? m_info->VolumeLabel : emptyString; }

size_t CPartInfoHelper::PrintPartitionType() {
  uint8_t guid[16] = {};
  if (m_info) std::memcpy(guid, &m_info->PartGptType, sizeof guid);
  // Four words of 8 digits and the hyphen make 33 characters, which with the terminator exactly
  // fill m_typeText. ReadWith stores the words in this same order.
  std::snprintf(m_typeText, sizeof m_typeText, "%08x%08x-%08x%08x", le::get<uint32_t>(guid),
                le::get<uint32_t>(guid + 4), le::get<uint32_t>(guid + 8),
                le::get<uint32_t>(guid + 12));
  return std::strlen(m_typeText);
}

void CPartInfoHelper::TrimLabel() {
  if (!m_info) return;
  char* label = m_info->VolumeLabel;
  // The field is terminated within its room, whatever the record held.
  label[kLabelRoom - 1] = 0;
  // The scan starts at the end of the room, not at the first terminator: it passes the zero fill,
  // then clears blanks, so "DATA  " becomes "DATA". It relies on the zero tail that TakeLabel
  // leaves. An all-blank label takes the signed index to -1.
  int i = static_cast<int>(kLabelRoom) - 2;
  while (i >= 0 && label[i] == 0) --i;
  while (i >= 0 && label[i] == ' ') label[i--] = 0;
}

void CPartInfoHelper::TakeLabel(const char* record, size_t prefix) {
  char* label = m_info->VolumeLabel;
  std::memset(label, 0, kLabelRoom);
  const size_t length = std::strlen(record);
  if (length <= prefix) return;
  // A version 1 record ending in "DATA}" has 107 characters; with its prefix of 102, n is 107 -
  // 102 - 1 = 4. The length runs to the end of the text, so the record must come last in it.
  size_t n = length - prefix - 1;  // less the closing brace
  if (n > kLabelRoom - 1) n = kLabelRoom - 1;
  std::memcpy(label, record + prefix, n);
}

void CPartInfoHelper::Store(const Fields& f, int version) {
  _PARTITION_INFO* p = m_info;
  p->NewStart = f.start;
  p->Size = f.size;
  p->fsSize = f.fsSize;
  p->UsedSize = f.used;
  p->maxSize = f.free;  // the free size, in an archive's copy of the record
  p->ReservedSectors = f.boot;
  p->RootEnries = f.root;
  p->ClusterSize = f.cluster;
  // Forms before 6 carry no sector size and version 1 carries no partition type; those record
  // fields then keep their earlier values instead of becoming 0.
  if (version >= 6) p->sectorSize = f.bytesPerSector;
  p->FSType = static_cast<uint8_t>(f.fsType);
  p->ntfsVersion = static_cast<uint16_t>(f.ntfsVersion);
  p->deviceCode = static_cast<uint16_t>(f.letter);
  if (version >= 2) p->PartMbrType = static_cast<uint8_t>(f.type);
  p->stateFlags = f.flags;
}

// The scan of one form; its count. Unreached items stay 0.
int CPartInfoHelper::ReadWith(const char* text, int version) {
  if (!text || !m_info) return 0;
  const char* record = std::strstr(text, "part{");
  if (!record) return 0;
  Fields f;
  unsigned int serial = 0;
  int count = 0;
  size_t prefix = 0;
  if (version == 1) {
    // The serial number is scanned apart, so v[0] is the record's second item. The last three
    // items are moved to the bits that later forms use: switches 1, 0, 1 give 2 + 16 + 32 = 0x32,
    // which FlagExtended and FlagFormatted both find set.
    unsigned int v[14] = {};
    count = std::sscanf(record, "part{%8x,%8x,%8x,%8x,%8x,%8x,%8x,%8x,%2x,%2x,%4x,%4x,%2x,%2x,%2x,",
                        &serial, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                        &v[9], &v[10], &v[11], &v[12], &v[13]);
    f.start = v[0], f.size = v[1], f.fsSize = v[2], f.used = v[3], f.free = v[4];
    f.boot = v[5], f.root = v[6], f.cluster = v[7], f.fsType = v[8], f.ntfsVersion = v[9];
    f.letter = v[10];
    // Three old switches: extended, primary, formatted; then "old record".
    f.flags = ((v[11] & 1ull) << 1) | ((v[12] & 1ull) << 0) | ((v[13] & 1ull) << 4) | (1ull << 5);
    prefix = LengthOfDescrWithoutLabel();
  } else if (version <= 3) {
    unsigned int v[13] = {};
    count = std::sscanf(record, "part{%8x,%8x,%8x,%8x,%8x,%8x,%8x,%8x,%2x,%2x,%4x,%4x,%2x,%8x,",
                        &serial, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                        &v[9], &v[10], &v[11], &v[12]);
    f.start = v[0], f.size = v[1], f.fsSize = v[2], f.used = v[3], f.free = v[4];
    f.boot = v[5], f.root = v[6], f.cluster = v[7], f.fsType = v[8], f.ntfsVersion = v[9];
    f.letter = v[10], f.type = v[11], f.flags = v[12];
    prefix = LengthOfDescr2WithoutLabel();
  } else if (version <= 5) {
    count = std::sscanf(
        record,
        "part{%08x,%016llx,%016llx,%016llx,%016llx,%016llx,%08x,%08x,%08x,%02x,%04x,%04x,%02x,"
        "%016llx,",
        &serial, &f.start, &f.size, &f.fsSize, &f.used, &f.free, &f.boot, &f.root, &f.cluster,
        &f.fsType, &f.ntfsVersion, &f.letter, &f.type, &f.flags);
    // "part{" takes 5 characters, the padded numbers 140 and their commas 14, together 159. An
    // unpadded number would still scan but would shift the label.
    prefix = LengthOfDescr3WithoutLabel();
  } else {
    count = std::sscanf(
        record,
        "part{%08x,%016llx,%016llx,%016llx,%016llx,%016llx,%08x,%08x,%08x,%08x,%02x,%04x,%04x,"
        "%02x,%016llx,",
        &serial, &f.start, &f.size, &f.fsSize, &f.used, &f.free, &f.boot, &f.root, &f.cluster,
        &f.bytesPerSector, &f.fsType, &f.ntfsVersion, &f.letter, &f.type, &f.flags);
    prefix = version == 6 ? LengthOfDescr4WithoutLabel() : LengthOfDescr7WithoutLabel();
  }
  // The scan gives -1 when the text ends right after "part{", so the count is tested for being
  // positive. The serial number is the first item, so a positive count includes it.
  if (count >= 1) le::put<uint32_t>(m_info->SerialNumber, serial);
  if (count > 0) Store(f, version);
  TakeLabel(record, prefix);
  // More than 201 characters means that the whole prefix of 202 is there: the 33 characters copied
  // from offset 168 end at 201, where the comma before the label stands.
  if (version >= 7 && std::strlen(record) > 201) {
    // The type GUID sits between the version 6 prefix and the label.
    unsigned int w[4] = {};
    char guidText[34] = {};
    std::memcpy(guidText, record + LengthOfDescr4WithoutLabel(), 33);
    const int n = std::sscanf(guidText, "%08x%08x-%08x%08x", &w[0], &w[1], &w[2], &w[3]);
    if (n == 4) {
      auto* g = reinterpret_cast<uint8_t*>(&m_info->PartGptType);
      for (int i = 0; i < 4; ++i) le::put<uint32_t>(g + 4 * i, w[i]);
    }
    // This count replaces that of the first scan, so a complete version 7 record gives 4, not 15.
    return n;
  }
  return count;
}

// The number picks a form: 2 also serves version 3, and 4 also serves version 5.
int CPartInfoHelper::Read(const char* text) { return ReadWith(text, 1); }
int CPartInfoHelper::Read2(const char* text) { return ReadWith(text, 2); }
int CPartInfoHelper::Read3(const char* text) { return ReadWith(text, 4); }
int CPartInfoHelper::Read4(const char* text) { return ReadWith(text, 6); }
int CPartInfoHelper::Read7(const char* text) { return ReadWith(text, 7); }

}  // namespace ArchiveDirectory
