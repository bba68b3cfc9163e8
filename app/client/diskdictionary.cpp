// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/client/diskdictionary.h"

#include <cstring>

#include "prim/byteorder.h"

namespace vxapp {

namespace {

// Turns the daemon's packed disk records into dictionaries of typed values. ForEachRecord steps
// over the region, and the two public parsers split its records by the kRefused flag, so a whole
// record lands in exactly one of the two lists. Texts pass through RecordText, which stops at the
// field's end and repairs the UTF-8. No state is kept between calls.
enum : uint32_t {
  kFlagsAt = 0,
  kNumberAt = 4,
  kNameAt = 8,
  kNameSize = 80,
  kSizeAt = 88,
  kLeftSizeAt = 96,
  kLeftMinAt = 104,
  kLeftMaxAt = 112,
  kLeftLabelAt = 120,
  kLabelSize = 128,
  kRightSizeAt = 248,
  kRightLabelAt = 256,
};
enum : uint32_t { kCoreStorage = 1, kBadLayout = 2, kPending = 8, kRefused = 0x10 };

// The length of the UTF-8 sequence at s (at most n bytes), 0 when invalid.
size_t SequenceLength(const unsigned char* s, size_t n) {
  const unsigned char c = s[0];
  size_t len = 0;
  uint32_t min = 0, cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0)
    len = 2, min = 0x80, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0)
    len = 3, min = 0x800, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0)
    len = 4, min = 0x10000, cp = c & 0x07;
  else
    return 0;
  // Checked before the loop, so a sequence cut off by the field's end is not read past it.
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // E2 82 AC gives 0x2, 0x82, then 0x20AC, which passes. C0 80 gives 0, below the minimum of 0x80
  // for two bytes, and ED A0 80 gives the surrogate 0xD800; both are refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string RecordText(const uint8_t* field, size_t size) {
  const size_t n = strnlen(reinterpret_cast<const char*>(field), size);
  std::string out;
  for (size_t i = 0; i < n;) {
    const size_t len = SequenceLength(field + i, n - i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a bad byte survives; a
      // three-byte character cut to two bytes becomes two U+FFFD.
      ++i;
    } else {
      out.append(reinterpret_cast<const char*>(field + i), len);
      i += len;
    }
  }
  return out;
}

namespace {

// Calls each(record) for every whole record of the region.
template <typename Each>
void ForEachRecord(const uint8_t* records, uint32_t byteCount, Each each) {
  // With 800 bytes the records at 0 and 388 are visited; at 776 only 24 bytes remain and the loop
  // ends. A null region has no records.
  for (uint32_t at = 0; records && byteCount - at >= kDiskRecordSize && at < byteCount;
       at += kDiskRecordSize)
    each(records + at);
}

}  // namespace

std::vector<DiskDictionary> DiskDictionaries(const uint8_t* records, uint32_t byteCount) {
  std::vector<DiskDictionary> out;
  ForEachRecord(records, byteCount, [&out](const uint8_t* r) {
    const uint32_t flags = le::u32(r + kFlagsAt);
    if (flags & kRefused) return;
    DiskDictionary d;
    d["name"] = RecordText(r + kNameAt, kNameSize);
    d["number"] = le::get<int32_t>(r + kNumberAt);
    d["size"] = le::u64(r + kSizeAt);
    d["leftLabel"] = RecordText(r + kLeftLabelAt, kLabelSize);
    d["leftSize"] = le::u64(r + kLeftSizeAt);
    d["leftMinSize"] = le::u64(r + kLeftMinAt);
    d["leftMaxSize"] = le::u64(r + kLeftMaxAt);
    d["rightLabel"] = RecordText(r + kRightLabelAt, kLabelSize);
    d["rightSize"] = le::u64(r + kRightSizeAt);
    // The flags are stored as the masked uint32_t, so a set one reads 2 here and 8 for "pending",
    // not 1.
    d["badLayout"] = flags & kBadLayout;
    d["coreStorage"] = flags & kCoreStorage;
    d["pending"] = flags & kPending;
    out.push_back(std::move(d));
  });
  return out;
}

std::vector<DiskDictionary> RefusedDiskDictionaries(const uint8_t* records, uint32_t byteCount) {
  std::vector<DiskDictionary> out;
  ForEachRecord(records, byteCount, [&out](const uint8_t* r) {
    if (!(le::u32(r + kFlagsAt) & kRefused)) return;
    DiskDictionary d;
    d["name"] = RecordText(r + kNameAt, kNameSize);
    d["number"] = le::get<int32_t>(r + kNumberAt);
    d["size"] = le::u64(r + kSizeAt);
    // Each field holds whole characters: the daemon splits between them.
    d["refusal"] =
        RecordText(r + kLeftLabelAt, kLabelSize) + RecordText(r + kRightLabelAt, kLabelSize);
    out.push_back(std::move(d));
  });
  return out;
}

}  // namespace vxapp
