// SPDX-License-Identifier: GPL-2.0-or-later
// The disk{...} record of a source description: the view over a disk's
// information record, and the record read in every form the database has
// held. Written from a live disk by engine/archdb/srcdescribe.cpp, which
// names the disk by its MBR identifier from the model.
#include <cstdio>
#include <cstring>

#include "engine/api/diskinfo.h"
#include "engine/archtable/srcdesc.h"
#include "prim/byteorder.h"

namespace ArchiveDirectory {

namespace {

// Values in the order of the current record.
enum {
  // These enumerators index the array v that Store takes. Read3, Read2 and Read fill that array by
  // position, so a change of order here must be made in all three initialisers too.
  kNumber,
  kGuid,
  kPhysical,
  kLogical,
  kCylinders,
  kHeads,
  kSectors,
  kCylSize,
  kParts,
  kFlags,
  kValueCount
};

// The properties are handled as one 64-bit value through le::get here and le::put in Store; both
// sides must keep the same width and byte order.
uint64_t DiskFlags(const _DISK_INFO* info) { return le::get<uint64_t>(info->properties); }

// The copy stops at the first zero, at the field's end or at room - 1, so a field filled to its
// last byte needs no terminator. With room 20 at most 19 characters are taken. Room must be at
// least 1, for the closing zero.
void CopyText(char* out, size_t room, const char* field, size_t fieldSize) {
  size_t n = 0;
  while (n + 1 < room && n < fieldSize && field[n]) ++n;
  std::memcpy(out, field, n);
  out[n] = 0;
}

}  // namespace

// Without a record this and the other numeric getters give 0, which a caller cannot tell from a
// stored zero.
uint32_t CDiskInfoHelper::Number() const { return m_info ? uint32_t(m_info->diskNumber) : 0; }

uint64_t CDiskInfoHelper::PhysicalSize() const {
  return m_info ? uint64_t(m_info->deviceSectors) : 0;
}
uint64_t CDiskInfoHelper::LogicalSize() const { return m_info ? uint64_t(m_info->size) : 0; }
uint64_t CDiskInfoHelper::Cylinders() const { return m_info ? uint64_t(m_info->cylinders) : 0; }
uint32_t CDiskInfoHelper::Heads() const { return m_info ? uint32_t(m_info->heads) : 0; }
uint32_t CDiskInfoHelper::Sectors() const { return m_info ? uint32_t(m_info->sectorsPerTrack) : 0; }
uint32_t CDiskInfoHelper::CylinderSize() const {
  return m_info ? uint32_t(m_info->cylinderSize) : 0;
}
uint32_t CDiskInfoHelper::Partitions() const { return m_info ? uint32_t(m_info->partitions) : 0; }
uint64_t CDiskInfoHelper::Disk_Flags() const { return m_info ? DiskFlags(m_info) : 0; }

// The caller must supply 20 bytes, since the compiler does not check the array size of a
// parameter. The text comes back as stored, untrimmed.
void CDiskInfoHelper::SerialNumber(char out[20]) const {
  out[0] = 0;
  if (m_info) CopyText(out, 20, m_info->serialNumber, sizeof m_info->serialNumber);
}

void CDiskInfoHelper::ModelNumber(char out[40]) const {
  out[0] = 0;
  if (m_info) CopyText(out, 40, m_info->model, sizeof m_info->model);
}

// Works in place on zero-terminated text, with width the length of the padded field. For example "
// AB " with width 5 first loses its last blank, then moves left by two and becomes "AB"; a field
// of blanks becomes empty.
void CDiskInfoHelper::TrimString(char* text, size_t width) {
  if (!text || width == 0) return;
  // The test runs before the decrement takes effect in the index, so text[0] is the last character
  // looked at.
  for (size_t i = width; i-- > 0 && text[i] == ' ';) text[i] = 0;
  size_t lead = 0;
  while (text[lead] == ' ') ++lead;
  // Source and target overlap, hence memmove; the extra byte carries the terminator along.
  if (lead) std::memmove(text, text + lead, std::strlen(text + lead) + 1);
}

// Takes the sscanf result: zero or EOF leaves the record untouched, while any positive count
// writes all the values, including those the text did not reach.
int CDiskInfoHelper::Store(int count, const uint64_t v[kValueCount], const char serial[20],
                           const char model[40]) {
  if (count <= 0 || !m_info) return count;
  m_info->diskNumber = static_cast<uint32_t>(v[kNumber]);
  m_info->mbrSignature = static_cast<uint32_t>(v[kGuid]);
  m_info->deviceSectors = v[kPhysical];
  m_info->size = v[kLogical];
  m_info->cylinders = v[kCylinders];
  m_info->heads = static_cast<uint32_t>(v[kHeads]);
  m_info->sectorsPerTrack = static_cast<uint32_t>(v[kSectors]);
  m_info->cylinderSize = static_cast<uint32_t>(v[kCylSize]);
  m_info->partitions = static_cast<uint32_t>(v[kParts]);
  le::put<uint64_t>(m_info->properties, v[kFlags]);
  char s[20], m[40];
  std::memcpy(s, serial, sizeof s);
  std::memcpy(m, model, sizeof m);
  // TrimString relies on a terminator, so it must be set before the calls below.
  s[19] = 0;
  m[39] = 0;
  TrimString(s, 19);
  TrimString(m, 39);
  // Clearing the whole field first keeps the tail of a longer earlier value from surviving behind
  // a shorter one.
  std::memset(m_info->serialNumber, 0, sizeof m_info->serialNumber);
  std::memset(m_info->model, 0, sizeof m_info->model);
  std::memcpy(m_info->serialNumber, s, std::strlen(s));
  std::memcpy(m_info->model, m, std::strlen(m));
  return count;
}

int CDiskInfoHelper::Read3(const char* text) {
  if (!text) return 0;
  unsigned int n32[6] = {};
  unsigned long long n64[4] = {};
  char serial[20] = {}, model[40] = {};
  // A full match gives 12. The c conversions keep blanks and add no terminator; the zeroed arrays,
  // one byte longer than the widths, provide it.
  const int count = std::sscanf(
      text, "disk{%08x,%08x,%016llx,%016llx,%016llx,%08x,%08x,%08x,%08x,%016llx,%19c,%39c", &n32[0],
      &n32[1], &n64[0], &n64[1], &n64[2], &n32[2], &n32[3], &n32[4], &n32[5], &n64[3], serial,
      model);
  const uint64_t v[kValueCount] = {n32[0], n32[1], n64[0], n64[1], n64[2],
                                   n32[2], n32[3], n32[4], n32[5], n64[3]};
  return Store(count, v, serial, model);
}

// Here all ten numbers are 32-bit, so the upper half of the stored flags becomes zero.
int CDiskInfoHelper::Read2(const char* text) {
  if (!text) return 0;
  unsigned int n[10] = {};
  char serial[20] = {}, model[40] = {};
  const int count =
      std::sscanf(text, "disk{%8x,%8x,%8x,%8x,%8x,%8x,%8x,%8x,%8x,%8x,%19c,%39c", &n[0], &n[1],
                  &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &n[9], serial, model);
  const uint64_t v[kValueCount] = {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9]};
  return Store(count, v, serial, model);
}

// A full match gives 16: nine numbers, five switches and two texts.
int CDiskInfoHelper::Read(const char* text) {
  if (!text) return 0;
  unsigned int n[9] = {}, f[5] = {};
  char serial[20] = {}, model[40] = {};
  const int count =
      std::sscanf(text, "disk{%8x,%8x,%8x,%8x,%8x,%8x,%8x,%8x,%8x,%2x,%2x,%2x,%2x,%2x,%19c,%39c",
                  &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &f[0], &f[1],
                  &f[2], &f[3], &f[4], serial, model);
  // Five old switches become flag bits 1, (none), 5, 7 and 2; the record's
  // other flag bits stay.
  uint64_t flags = m_info ? DiskFlags(m_info) : 0;
  const int bitOf[5] = {1, -1, 5, 7, 2};
  for (int i = 0; i < 5; ++i) {
    if (bitOf[i] < 0) continue;
    const uint64_t bit = 1ull << bitOf[i];
    // Only a switch's lowest bit counts. Starting from flags 0x20, switches 1,1,0,0,1 set bits 1
    // and 2 and clear bits 5 and 7, giving 0x06.
    flags = (f[i] & 1) ? (flags | bit) : (flags & ~bit);
  }
  const uint64_t v[kValueCount] = {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], flags};
  return Store(count, v, serial, model);
}

}  // namespace ArchiveDirectory
