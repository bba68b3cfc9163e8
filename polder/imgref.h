// SPDX-License-Identifier: GPL-2.0-or-later
// Reference records: variable-length records in the header's reference
// area that name the first part, the next part or the base archive of an
// increment, or a file of the caller's. A fixed part is followed by three
// NUL-terminated strings: one the library skips, the file name (a full
// path) and the index-file name.
//
// The area comes from a file: RefWalker steps only over records whose
// length covers their fixed part and stays inside the area, and the string
// accessors stop at the record's end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "prim/byteorder.h"

namespace polder {

inline constexpr uint32_t kRefFixedBytes = 164;

// The low 7 bits of `role`.
enum class RefRole : uint8_t {
  kFirstPart = 0,
  kNextPart = 1,
  kBaseArchive = 10,
};
inline constexpr uint8_t kRefRoleMask = 0x7F;

#pragma pack(push, 1)
struct imgref_ {  // NOLINT(readability-identifier-naming): the record's own name
  le::U16 size;   // whole record; distance to the next one
  uint8_t role;
  uint8_t kind;
  uint8_t location[156];
  uint8_t engine[4];
  // Three NUL-terminated strings follow.

  uint8_t Role() const { return role & kRefRoleMask; }
  bool HasRole(RefRole r) const { return Role() == static_cast<uint8_t>(r); }
};
#pragma pack(pop)

static_assert(sizeof(imgref_) == kRefFixedBytes);
static_assert(offsetof(imgref_, role) == 2 && offsetof(imgref_, location) == 4 &&
              offsetof(imgref_, engine) == 160);

// The strings of a record of `size` bytes at `record`, each up to its NUL;
// a string without its NUL inside the record ends at the record's end, and
// strings past that end are empty.
struct RefStrings {
  std::string_view first;
  std::string_view fileName;
  std::string_view indexName;
};
RefStrings GetRefStrings(const uint8_t* record, size_t size);

// A reference record at the start of an area of `areaSize` bytes with a
// text behind it up to its NUL or the area's end (a restart record keeps
// an archive's reference this way), and the bytes after that NUL. False
// when the record's length is below its fixed part or leaves no byte of
// the area behind it.
struct RefAndText {
  size_t refSize = 0;
  std::string_view text;
  const uint8_t* rest = nullptr;  // after the text's NUL; null at the area's end
  size_t restSize = 0;
};
bool ReadRefAndText(const uint8_t* area, size_t areaSize, RefAndText* out);

// Walks the `count` records of a reference area of `areaSize` bytes.
class RefWalker {
 public:
  RefWalker(const uint8_t* area, int64_t areaSize, uint32_t count)
      : area_(area), size_(areaSize < 0 ? 0 : static_cast<size_t>(areaSize)), left_(count) {}

  // The next record and its size; false at the end of the count, or when a
  // record's size is below its fixed part or runs past the area (Damaged()
  // then tells it apart from the end).
  bool Next(const uint8_t** record, size_t* size);
  bool Damaged() const { return damaged_; }
  // Offset of the first byte after the last record walked so far.
  size_t Offset() const { return offset_; }

 private:
  const uint8_t* area_;
  size_t size_;
  uint32_t left_;
  size_t offset_ = 0;
  bool damaged_ = false;
};

// The identifier suffix at the end of a record: "?LGUID=0x%08x&HGUID=0x%08x"
// and its zero, in the last kRefGuidSuffixBytes bytes.
inline constexpr uint32_t kRefGuidSuffixBytes = 36;
// Characters of the suffix's text, without its zero.
inline constexpr uint32_t kRefGuidTextChars = 34;

// Records made by the engine leave every name at least this many bytes, so
// that a name can later be rewritten in place by a longer one.
inline constexpr uint32_t kRefNameRoom = 1024;
// The bytes a builder gives a name of `length` characters: kRefNameRoom,
// or the name and its zero when that is more.
inline size_t RefNameRoom(size_t length) {
  return length + 1 > kRefNameRoom ? length + 1 : kRefNameRoom;
}

// Whether the record ends in an identifier suffix.
bool HasRefGuid(const imgref_* ref);
// The first byte that the strings of the record may not reach: the start of
// its identifier suffix, or its end when it has none.
size_t RefStringsLimit(const imgref_* ref);

// Writes the label, the file name and the index-file name one after the
// other behind the fixed part of a record whose size is set. False, with
// the strings area unchanged, when they and their zeros do not fit before
// RefStringsLimit (an empty index name may go without its zero).
bool PutRefStrings(imgref_* ref, std::string_view label, std::string_view fileName,
                   std::string_view indexName);
// Replaces the file name in place; the index-file name moves along behind
// it and the identifier suffix stays. False, with the record unchanged,
// when the new name and the index-file name do not fit before
// RefStringsLimit, or the record's strings are not terminated inside it.
bool ReplaceRefFileName(imgref_* ref, std::string_view name);

// A reference record made with malloc (as every maker of references
// makes them), freed with it when its holder goes.
struct ImgRefFree {
  void operator()(imgref_* ref) const { std::free(ref); }
};
using ImgRefPtr = std::unique_ptr<imgref_, ImgRefFree>;

}  // namespace polder

extern "C" {

// The file name and the index-file name of a record; null for a null
// record, one shorter than its fixed part, or a name whose zero is not
// inside the record.
const char* imgRef_GetFileName(const polder::imgref_* ref);
const char* imgRef_GetIdxFName(const polder::imgref_* ref);
// The archive identifier of the suffix ((high << 32) | low); 0 when the
// record is too short or holds none.
uint64_t imgRef_GetGUID(const polder::imgref_* ref);
// Writes the identifier suffix: only over a suffix already there unless
// `force`. 1 when written, else 0.
int32_t imgRef_SetGUID(polder::imgref_* ref, const uint8_t* guid, int32_t force);
// Whether the file name (or the index-file name when the file name is
// empty) names a pipe, an FTP or SFTP target or a share, in any case.
int32_t imgRef_IsFileNamePipe(const polder::imgref_* ref);
int32_t imgRef_IsFileNameFtp(const polder::imgref_* ref);
int32_t imgRef_IsFileNameSFtp(const polder::imgref_* ref);
int32_t imgRef_IsFileNameSmb(const polder::imgref_* ref);

}  // extern "C"
