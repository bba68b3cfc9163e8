// SPDX-License-Identifier: GPL-2.0-or-later
// The application's form of one disk record of the daemon: a dictionary of
// twelve keys. The record is 388 bytes, little-endian; the application
// reads only these fields of it:
//
//   "name"        text at 8, 80 bytes      "leftLabel"   text at 120, 128 bytes
//   "number"      i32 at 4                 "rightLabel"  text at 256, 128 bytes
//   "size"        u64 at 88                "leftSize"    u64 at 96
//   "leftMinSize" u64 at 104               "leftMaxSize" u64 at 112
//   "rightSize"   u64 at 248               "badLayout"   flags at 0 & 2
//   "coreStorage" flags at 0 & 1           "pending"     flags at 0 & 8
//
// Texts end at their first NUL or their field's end; bytes that are not
// UTF-8 become U+FFFD, so every dictionary carries all twelve keys.
//
// After the disks it offers the daemon sends a record for each disk it saw
// and does not offer (flags bit 4): its number, size and name, and why it
// is not offered in the two label fields, the text going on from the left
// label's into the right label's. Such a record becomes a dictionary of
// "name", "number", "size" and "refusal".
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vxapp {

constexpr uint32_t kDiskRecordSize = 388;

using DiskValue = std::variant<std::string, int32_t, uint32_t, uint64_t>;
using DiskDictionary = std::map<std::string, DiskValue>;

// One dictionary per whole record of the region that describes an offered
// disk, in order (trailing bytes of a cut record are ignored).
std::vector<DiskDictionary> DiskDictionaries(const uint8_t* records, uint32_t byteCount);
// One dictionary per record of a disk that is not offered, in order.
std::vector<DiskDictionary> RefusedDiskDictionaries(const uint8_t* records, uint32_t byteCount);

// A text of a record as valid UTF-8.
std::string RecordText(const uint8_t* field, size_t size);

}  // namespace vxapp
