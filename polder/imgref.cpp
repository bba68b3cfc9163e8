// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/imgref.h"

#include <cstdio>
#include <cstring>

namespace polder {
namespace {

// The string at `*at` up to its NUL or the end; *at moves past the NUL.
std::string_view TakeString(const uint8_t* record, size_t size, size_t* at) {
  // A view with null data marks a string that has no place in the record, which TerminatedOrNull
  // tells apart from one that is present but empty.
  if (*at >= size) return {};
  const auto* start = reinterpret_cast<const char*>(record + *at);
  const void* nul = std::memchr(start, 0, size - *at);
  // Without a NUL the string takes all remaining bytes and *at ends one past `size`: with size 170
  // and *at 164, the length is 6 and *at becomes 171. ReplaceRefFileName relies on that overshoot
  // to notice a missing zero.
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - start) : size - *at;
  *at += length + 1;
  return {start, length};
}

}  // namespace

RefStrings GetRefStrings(const uint8_t* record, size_t size) {
  RefStrings s;
  size_t at = kRefFixedBytes;
  s.first = TakeString(record, size, &at);
  s.fileName = TakeString(record, size, &at);
  s.indexName = TakeString(record, size, &at);
  return s;
}

bool ReadRefAndText(const uint8_t* area, size_t areaSize, RefAndText* out) {
  *out = RefAndText{};
  if (!area || areaSize < kRefFixedBytes + 1) return false;
  const size_t length = le::u16(area);
  if (length < kRefFixedBytes || length >= areaSize) return false;
  out->refSize = length;
  size_t at = length;
  out->text = TakeString(area, areaSize, &at);
  // An offset equal to areaSize (the NUL was the last byte) or one above it (no NUL) leaves `rest`
  // null.
  if (at < areaSize) {
    out->rest = area + at;
    out->restSize = areaSize - at;
  }
  return true;
}

bool RefWalker::Next(const uint8_t** record, size_t* size) {
  if (left_ == 0 || damaged_) return false;
  // offset_ never exceeds size_, because a step is taken only after its length was checked against
  // the bytes left, so this subtraction cannot wrap.
  if (size_ - offset_ < kRefFixedBytes) {
    damaged_ = true;
    return false;
  }
  const size_t length = le::u16(area_ + offset_);
  // The lower bound also guarantees progress: a length of 0 would hand out the same record again
  // until the count ran out.
  if (length < kRefFixedBytes || length > size_ - offset_) {
    damaged_ = true;
    return false;
  }
  *record = area_ + offset_;
  *size = length;
  offset_ += length;
  --left_;
  return true;
}

}  // namespace polder

namespace {

using polder::imgref_;

// A string of the record as a C string: only when its zero lies inside
// the record.
const char* TerminatedOrNull(const imgref_* ref, std::string_view s) {
  // This test must come first: a null `ref` reaches this point only with a null view from
  // StringsOf, so `ref->size` below is never read through it.
  if (s.data() == nullptr) return nullptr;
  const auto* base = reinterpret_cast<const char*>(ref);
  // `end` is where the zero would have to be. In a record of 200 bytes, a name at 180 with 19
  // characters gives 199 and is returned; with 20 characters it gives 200 and yields null.
  const size_t end = static_cast<size_t>(s.data() - base) + s.size();
  if (end >= ref->size) return nullptr;
  return s.data();
}

polder::RefStrings StringsOf(const imgref_* ref) {
  if (ref == nullptr || ref->size < polder::kRefFixedBytes) return {};
  return polder::GetRefStrings(reinterpret_cast<const uint8_t*>(ref), ref->size);
}

// The name the four target tests look at.
std::string_view TestedName(const imgref_* ref) {
  const polder::RefStrings s = StringsOf(ref);
  return s.fileName.empty() ? s.indexName : s.fileName;
}

// Only `name` is folded, and only A to Z, so `prefix` has to be given in lower case.
bool StartsWithNoCase(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

constexpr char kGuidFormat[] = "?LGUID=0x%08x&HGUID=0x%08x";
constexpr size_t kGuidTextChars = polder::kRefGuidTextChars;
constexpr char kGuidMark[] = "?LGUID=";

}  // namespace

namespace polder {

bool HasRefGuid(const imgref_* ref) {
  // The minimum of 164 + 36 = 200 bytes keeps the tested suffix from overlapping the fixed part.
  if (ref == nullptr || ref->size < kRefFixedBytes + kRefGuidSuffixBytes) return false;
  const auto* at = reinterpret_cast<const uint8_t*>(ref) + ref->size - kRefGuidSuffixBytes;
  return std::memcmp(at, kGuidMark, sizeof kGuidMark - 1) == 0;
}

size_t RefStringsLimit(const imgref_* ref) {
  if (ref == nullptr || ref->size < kRefFixedBytes) return kRefFixedBytes;
  return HasRefGuid(ref) ? size_t{ref->size} - kRefGuidSuffixBytes : size_t{ref->size};
}

bool PutRefStrings(imgref_* ref, std::string_view label, std::string_view fileName,
                   std::string_view indexName) {
  const size_t limit = RefStringsLimit(ref);
  // An empty index name needs no zero of its own: a string past the end
  // of the record reads as empty.
  const size_t need =
      label.size() + fileName.size() + 2 + (indexName.empty() ? 0 : indexName.size() + 1);
  // The first test keeps the subtraction in the second from wrapping. Both come before any write,
  // so a refusal leaves the record as it was.
  if (limit <= kRefFixedBytes || need > limit - kRefFixedBytes) return false;
  auto* at = reinterpret_cast<char*>(ref) + kRefFixedBytes;
  const auto* end = reinterpret_cast<char*>(ref) + limit;
  for (std::string_view s : {label, fileName, indexName}) {
    // Reached only for an empty index name, when the two earlier strings and their zeros used
    // exactly all the room.
    if (at == end) break;
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    at[s.size()] = 0;
    at += s.size() + 1;
  }
  return true;
}

bool ReplaceRefFileName(imgref_* ref, std::string_view name) {
  const size_t limit = RefStringsLimit(ref);
  if (limit <= kRefFixedBytes) return false;
  auto* bytes = reinterpret_cast<uint8_t*>(ref);
  size_t at = kRefFixedBytes;
  TakeString(bytes, limit, &at);  // the label stays
  const size_t fileAt = at;
  TakeString(bytes, limit, &at);
  // One check after the three reads is enough: once a string overruns the limit, later calls
  // return at once and leave `at` above it.
  const std::string_view index = TakeString(bytes, limit, &at);
  // A string that ran into the limit has no zero of its own.
  if (at > limit) return false;
  const size_t oldEnd = at;
  // Both zeros are counted, even for an empty index name. With fileAt 165, a name of 10 characters
  // and an index name of 4, newEnd is 165 + 11 + 5 = 181.
  const size_t newEnd = fileAt + name.size() + 1 + index.size() + 1;
  if (newEnd > limit) return false;
  char* out = reinterpret_cast<char*>(bytes) + fileAt;
  // The index name may overlap its new place either way.
  if (!index.empty()) std::memmove(out + name.size() + 1, index.data(), index.size());
  out[name.size() + 1 + index.size()] = 0;
  // The name is written only after the index name has moved, since a longer name would overwrite
  // the index name's old place.
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  out[name.size()] = 0;
  // After shrinking, the tail of the old strings is cleared so that no remnant stays behind the
  // index name's zero.
  if (newEnd < oldEnd) std::memset(bytes + newEnd, 0, oldEnd - newEnd);
  return true;
}

}  // namespace polder

// The pointer refers into the record itself, so it is valid only while the record lives and its
// strings are not rewritten.
const char* imgRef_GetFileName(const imgref_* ref) {
  return TerminatedOrNull(ref, StringsOf(ref).fileName);
}

const char* imgRef_GetIdxFName(const imgref_* ref) {
  return TerminatedOrNull(ref, StringsOf(ref).indexName);
}

uint64_t imgRef_GetGUID(const imgref_* ref) {
  if (ref == nullptr || ref->size <= polder::kRefGuidSuffixBytes) return 0;
  // The extra zeroed byte ends the text for sscanf even when the record's last 36 bytes contain no
  // zero.
  char text[polder::kRefGuidSuffixBytes + 1] = {};
  std::memcpy(text, reinterpret_cast<const uint8_t*>(ref) + ref->size - polder::kRefGuidSuffixBytes,
              polder::kRefGuidSuffixBytes);
  unsigned low = 0;
  unsigned high = 0;
  // NOLINTNEXTLINE(cert-err34-c): both numbers are checked by the count
  if (std::sscanf(text, kGuidFormat, &low, &high) != 2) return 0;
  return (uint64_t{high} << 32) | low;
}

int32_t imgRef_SetGUID(imgref_* ref, const uint8_t* guid, int32_t force) {
  if (ref == nullptr || guid == nullptr || ref->size <= polder::kRefGuidSuffixBytes) return 0;
  auto* at = reinterpret_cast<uint8_t*>(ref) + ref->size - polder::kRefGuidSuffixBytes;
  // With `force` the last 36 bytes are overwritten whatever they hold, including the end of a name
  // that reaches into them.
  if (!force && std::memcmp(at, kGuidMark, sizeof kGuidMark - 1) != 0) return 0;
  char text[polder::kRefGuidSuffixBytes] = {};
  // `guid` supplies 8 bytes, the low half first, each half little-endian.
  std::snprintf(text, sizeof text, kGuidFormat, le::u32(guid), le::u32(guid + 4));
  // This copies 34 characters and the zero, 35 bytes in all; the last byte of the 36-byte suffix
  // keeps its value.
  std::memcpy(at, text, kGuidTextChars + 1);
  return 1;
}

int32_t imgRef_IsFileNamePipe(const imgref_* ref) {
  return StartsWithNoCase(TestedName(ref), "pipe:/") ? 1 : 0;
}
int32_t imgRef_IsFileNameFtp(const imgref_* ref) {
  return StartsWithNoCase(TestedName(ref), "ftp:/") ? 1 : 0;
}
int32_t imgRef_IsFileNameSFtp(const imgref_* ref) {
  // The comparison is anchored at the start of the name, so an "sftp:/" target does not also pass
  // the FTP test.
  return StartsWithNoCase(TestedName(ref), "sftp:/") ? 1 : 0;
}
int32_t imgRef_IsFileNameSmb(const imgref_* ref) {
  return StartsWithNoCase(TestedName(ref), "\\\\") ? 1 : 0;
}
