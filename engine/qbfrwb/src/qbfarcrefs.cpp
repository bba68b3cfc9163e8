// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfarcrefs.h"

#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "prim/byteorder.h"

namespace QBF {

namespace {

// Places in the partition record of the handle area.
constexpr size_t kArcRefsStart64At = 37;
constexpr size_t kArcRefsStart32At = 16;

}  // namespace

// A record shorter than the fixed part is turned down before the cast, so the role test never
// reads beyond `size`.
bool IsSetReference(const uint8_t* record, size_t size) {
  if (!record || size < polder::kRefFixedBytes) return false;
  const auto* ref = reinterpret_cast<const polder::imgref_*>(record);
  return !ref->HasRole(polder::RefRole::kFirstPart) && !ref->HasRole(polder::RefRole::kNextPart);
}

bool SetReferenceName(const uint8_t* record, size_t size, std::string_view* name) {
  if (!record || size < polder::kRefFixedBytes || !name) return false;
  std::string_view file = polder::GetRefStrings(record, size).fileName;
  // Both separators count and the last of either wins: "D:\set/a.qbf" gives "a.qbf". With no
  // separator the whole string is taken as the name.
  const size_t sep = file.find_last_of("/\\");
  if (sep != std::string_view::npos) file.remove_prefix(sep + 1);
  // A path that ends in a separator leaves an empty name here. `*name` is written only after this
  // test, so a false return leaves it as it was.
  if (file.empty() || file == "." || file == "..") return false;
  *name = file;
  return true;
}

bool PartStartSector(const polder::IMGHDR* header, uint64_t* start) {
  if (!header || !start || header->arc_kind != kQbfPartitionArchive) return false;
  const size_t handleBytes = header->hdl_size;
  // The area lies inside the header the library bounded: header_size
  // covers the fixed part and the handle area.
  if (uint64_t{header->header_size} < polder::kHeaderFixedBytes + uint64_t{handleBytes})
    return false;
  const uint8_t* area = reinterpret_cast<const uint8_t*>(header) + polder::kHeaderFixedBytes;
  if (header->Is64bit()) {
    // The field must fit whole: 37 + 8 means at least 45 bytes of handle area, against 16 + 4 = 20
    // in the older form below.
    if (handleBytes < kArcRefsStart64At + 8) return false;
    *start = le::u64(area + kArcRefsStart64At);
  } else {
    if (handleBytes < kArcRefsStart32At + 4) return false;
    *start = le::u32(area + kArcRefsStart32At);
  }
  return true;
}

}  // namespace QBF
