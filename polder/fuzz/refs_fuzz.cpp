// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of what the engine reads of a container header it holds and
// of the reference records in it: the split state and the first record's
// kind over the raw bytes (a held header need not have passed the header
// check), then, for a header that passes, every record of the reference
// area through the name, identifier and target getters and the in-place
// rewrites the engine makes (next part name, the host's new path, the
// identifier). The input also stands for one lone record, as a caller's
// block would carry it. Every size comes from the input; the sanitizer
// watches each read and write.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "polder/hdrstate.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

namespace {

using namespace polder;  // NOLINT(google-build-using-namespace)

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "polder_refs_fuzz: %s\n", what);
  std::abort();
}

// A name returned from a record must end inside it.
void CheckInside(const imgref_* ref, const char* s) {
  if (s == nullptr) return;
  const auto* base = reinterpret_cast<const char*>(ref);
  if (s < base + kRefFixedBytes || s + std::strlen(s) >= base + ref->size)
    Fail("a name runs past its record");
}

void Read(const imgref_* ref) {
  CheckInside(ref, imgRef_GetFileName(ref));
  CheckInside(ref, imgRef_GetIdxFName(ref));
  (void)imgRef_GetGUID(ref);
  (void)imgRef_IsFileNamePipe(ref);
  (void)imgRef_IsFileNameFtp(ref);
  (void)imgRef_IsFileNameSFtp(ref);
  (void)imgRef_IsFileNameSmb(ref);
  if (RefStringsLimit(ref) > ref->size) Fail("strings limit past the record");
}

// The rewrites on a private copy of a record of `size` bytes.
void Rewrite(const uint8_t* record, size_t size) {
  std::vector<uint8_t> copy(record, record + size);
  auto* ref = reinterpret_cast<imgref_*>(copy.data());
  Read(ref);
  const uint64_t guid = imgRef_GetGUID(ref);
  const bool hadGuid = HasRefGuid(ref);
  const char* file = imgRef_GetFileName(ref);
  const char* index = imgRef_GetIdxFName(ref);
  const std::string oldIndex = index ? index : "";
  std::string next = file ? file : "";
  next += ".001";
  if (ReplaceRefFileName(ref, next)) {
    const char* now = imgRef_GetFileName(ref);
    if (now == nullptr || next != now) Fail("rewritten name not read back");
    if (index != nullptr) {
      const char* nowIndex = imgRef_GetIdxFName(ref);
      if (nowIndex == nullptr || oldIndex != nowIndex) Fail("index name lost in a rewrite");
    }
    if (hadGuid && imgRef_GetGUID(ref) != guid) Fail("identifier lost in a rewrite");
  }
  Read(ref);
  (void)ReplaceRefFileName(ref, "");
  Read(ref);
  const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  (void)imgRef_SetGUID(ref, id, 0);
  Read(ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The held header: the bytes as they are, aligned in a buffer of their own.
  std::vector<uint8_t> held(data, data + size);
  const auto* h =
      size >= kHeaderFixedBytes ? reinterpret_cast<const IMGHDR*>(held.data()) : nullptr;
  (void)HeaderSplitState(h, size);
  (void)FirstRefKind(h, size);

  // A lone record: its length field cut to the input.
  if (size >= kRefFixedBytes) {
    std::vector<uint8_t> record(data, data + size);
    const size_t declared = le::u16(record.data());
    const size_t length = declared < size ? declared : size;
    if (length >= kRefFixedBytes) {
      le::put<uint16_t>(record.data(), static_cast<uint16_t>(length));
      Rewrite(record.data(), length);
    }
  }

  // A record with a text behind it, as a restart record keeps one: every
  // view stays inside the input.
  RefAndText withText;
  if (ReadRefAndText(data, size, &withText)) {
    const uint8_t* end = data + size;
    if (withText.refSize >= size ||
        reinterpret_cast<const uint8_t*>(withText.text.data() + withText.text.size()) > end ||
        (withText.rest && withText.rest + withText.restSize != end))
      std::abort();
  }

  if (CheckHeader(data, size) != JRV_OK) return 0;
  std::vector<uint8_t> header(data, data + le::u32(data + 12));
  auto& hdr = *reinterpret_cast<IMGHDR*>(header.data());
  RefWalker walk(hdr.GetRefArea(), hdr.GetRefSize(), hdr.ref_count);
  const uint8_t* record = nullptr;
  size_t length = 0;
  while (walk.Next(&record, &length)) Rewrite(record, length);
  return 0;
}
