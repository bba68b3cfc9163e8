// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/streamctl.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/comvl_state.h"
#include "compat/omvl/src/core/mountedfs.h"
#include "prim/byteorder.h"

namespace omvl {

using namespace OMVL;

namespace {

// Descriptor layout (all little-endian).
constexpr size_t kSdHeader = 20;
constexpr uint16_t SE_DACL_PRESENT = 0x0004, SE_SACL_PRESENT = 0x0010, SE_SELF_RELATIVE = 0x8000;
// Bounds a SID at 8 + 4 * 15 = 68 bytes.
constexpr size_t kMaxSubAuthorities = 15;

// FILE_STREAM_INFORMATION: next entry offset, name length in bytes, size,
// allocation size, then the name.
#pragma pack(push, 1)
struct StreamEntryHeader {
  le::U32 next;
  le::U32 nameBytes;
  le::U64 size;
  le::U64 allocated;
};
#pragma pack(pop)
// The header is copied byte for byte into the caller's buffer, so its packed layout is part of the
// interface.
static_assert(sizeof(StreamEntryHeader) == 24 && offsetof(StreamEntryHeader, size) == 8);

// Accepts a SID only if it lies wholly behind the descriptor header, which also refuses offset 0,
// the mark of an absent part. end is raised, never lowered, so after several calls it marks the
// furthest byte in use. A SID at offset 20 with two sub-authorities takes 16 bytes and brings end
// to at least 36.
bool CheckSid(const uint8_t* sd, size_t length, uint32_t offset, size_t* end) {
  // offset > length is tested before the subtraction, which could otherwise wrap.
  if (offset < kSdHeader || offset % 4 || offset > length || length - offset < 8) return false;
  const uint8_t revision = sd[offset], count = sd[offset + 1];
  if (revision != 1 || count > kMaxSubAuthorities) return false;
  const size_t size = 8 + 4 * size_t{count};
  // The first test covered only the eight fixed bytes; the count read from them now tells the real
  // size.
  if (length - offset < size) return false;
  *end = std::max(*end, offset + size);
  return true;
}

// Walks the entries by their own sizes to prove that the announced count fits in the ACL. The
// contents of an entry, its SID included, are not examined, and unused room after the last entry
// is allowed.
bool CheckAcl(const uint8_t* sd, size_t length, uint32_t offset, size_t* end) {
  if (offset < kSdHeader || offset % 4 || offset > length || length - offset < 8) return false;
  const uint8_t* acl = sd + offset;
  const uint8_t revision = acl[0];
  const size_t size = le::u16(acl + 2), count = le::u16(acl + 4);
  if ((revision != 2 && revision != 4) || size < 8 || size % 4 || size > length - offset)
    return false;
  size_t at = 8;
  for (size_t i = 0; i < count; ++i) {
    // at never exceeds size, so the subtraction cannot wrap. An ACL of 28 bytes with one entry of
    // 20 starts at 8, finds exactly 20 bytes left and ends at 28.
    if (size - at < 8) return false;
    const size_t aceSize = le::u16(acl + at + 2);
    if (aceSize < 8 || aceSize % 4 || aceSize > size - at) return false;
    at += aceSize;
  }
  *end = std::max(*end, offset + size);
  return true;
}

// The file object behind the request's leading internal handle; only the
// volume's own open files are looked at, never an unknown pointer.
FsObject* RequestFile(OMVL::list_head* files, const void* in, uint32_t inLen, uint32_t need,
                      uint32_t* rc) {
  // Tests both need and the pointer size, because the handle is copied out below whatever record
  // the caller asked for.
  if (!in || inLen < need || inLen < sizeof(void*)) {
    *rc = OMVL_E_BAD_PARAMETER;
    return nullptr;
  }
  void* object = nullptr;
  // Copied rather than read through a cast, since the request buffer need not be aligned for a
  // pointer.
  std::memcpy(&object, in, sizeof object);
  FsObject* file = FileOfInternalHandle(files, object);
  *rc = file ? 0 : OMVL_E_BAD_HANDLE;
  return file;
}

// Folds only ASCII letters and does so by hand, so the result does not depend on the locale.
bool IsDataSuffix(const std::u16string& s) {
  static const char kData[] = "$DATA";
  if (s.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    char16_t c = s[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != static_cast<char16_t>(kData[i])) return false;
  }
  return true;
}

// "name", ":name" or ":name:$DATA" to the bare name; "::$DATA" is the
// unnamed stream. False for anything else (other attribute types, empty).
bool ParseStreamName(std::u16string text, std::u16string* name) {
  // Takes the text by value because it is cut down in place; name is set only on success.
  // ":abc:$data" gives "abc", and "::$DATA" gives an empty name with true. A lone ":" is refused,
  // as is "a:b:$DATA", whose part after the first remaining colon is not just the suffix.
  if (text.empty()) return false;
  if (text[0] == u':') text.erase(0, 1);
  const size_t colon = text.find(u':');
  if (colon != std::u16string::npos) {
    if (!IsDataSuffix(text.substr(colon + 1))) return false;
    text.resize(colon);
  } else if (text.empty()) {
    return false;
  }
  *name = std::move(text);
  return true;
}

}  // namespace

// Checks a self-relative descriptor without changing it. used receives the end of the furthest
// part, which can be less than length. The parts may stand in any order and may share bytes, for
// example one SID for owner and group, since only their ends are tracked.
bool CheckSecurityDescriptor(const uint8_t* sd, size_t length, size_t* used) {
  if (!sd || length < kSdHeader || length > kMaxSecurityDescriptor) return false;
  const uint16_t control = le::u16(sd + 2);
  if (sd[0] != 1 || !(control & SE_SELF_RELATIVE)) return false;
  const uint32_t owner = le::u32(sd + 4), group = le::u32(sd + 8), sacl = le::u32(sd + 12),
                 dacl = le::u32(sd + 16);
  size_t end = kSdHeader;
  // NTFS keeps an owner and a group with every descriptor.
  if (!CheckSid(sd, length, owner, &end) || !CheckSid(sd, length, group, &end)) return false;
  // An ACL offset without its present bit is a descriptor that says two
  // things at once; a present bit with offset 0 is a null ACL.
  if (dacl && (!(control & SE_DACL_PRESENT) || !CheckAcl(sd, length, dacl, &end))) return false;
  if (sacl && (!(control & SE_SACL_PRESENT) || !CheckAcl(sd, length, sacl, &end))) return false;
  if (used) *used = end;
  return true;
}

uint32_t StreamInfoControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen,
                           void* out, uint32_t outLen, uint32_t* returned) {
  uint32_t rc = 0;
  FsObject* file = RequestFile(files, in, inLen, sizeof(void*), &rc);
  if (!file) return rc;
  std::vector<StreamInfo> streams;
  if ((rc = fs->volume()->ListStreams(file->path(), &streams))) return rc;

  std::vector<uint8_t> answer;
  size_t last = 0;
  for (const StreamInfo& s : streams) {
    // Returns before anything is copied to the caller, because the list is built in full in answer
    // first.
    if (s.name.size() > 255) return OMVL_E_BAD_STATE;
    std::u16string text = u":" + s.name + u":$DATA";
    // Entries start on 8-byte boundaries. The unnamed stream's "::$DATA" takes 24 + 14 = 38 bytes,
    // so the next entry starts at 40.
    const size_t at = (answer.size() + 7) & ~size_t{7};
    // The distance to an entry is known only when that entry is placed, so it is patched into the
    // one before, where next is the first field. The last entry keeps its 0, which ends the list.
    if (!answer.empty()) le::put<uint32_t>(answer.data() + last, uint32_t(at - last));
    StreamEntryHeader h{};
    h.nameBytes = uint32_t(text.size() * 2);
    h.size = s.size;
    h.allocated = s.allocated;
    answer.resize(at + sizeof h + text.size() * 2);
    std::memcpy(answer.data() + at, &h, sizeof h);
    for (size_t i = 0; i < text.size(); ++i)
      le::put<uint16_t>(answer.data() + at + sizeof h + 2 * i, text[i]);
    last = at;
  }
  if (answer.size() > UINT32_MAX) return OMVL_E_BAD_STATE;
  const uint32_t need = uint32_t(answer.size());
  // An empty list needs no buffer: with need at 0 a null out is accepted and the call succeeds.
  if (need > outLen || (need && !out)) {
    // Nothing is written; the caller learns the length that would do.
    if (returned) *returned = need;
    return OMVL_E_BUFFER_TOO_SMALL;
  }
  if (need) std::memcpy(out, answer.data(), need);
  if (returned) *returned = need;
  return 0;
}

// The stream's name that follows a request's record, as a bare name.
static uint32_t RequestStreamName(const void* in, uint32_t inLen, size_t record,
                                  std::u16string* name) {
  // The callers must have checked through RequestFile that inLen covers the record; otherwise the
  // subtraction below would wrap. An odd byte at the end is ignored.
  const auto* text = static_cast<const uint8_t*>(in) + record;
  const size_t units = (inLen - record) / 2;
  std::u16string spelt;
  for (size_t i = 0; i < units; ++i) {
    // The name ends at the first zero or at the end of the request, so a terminator is optional.
    const char16_t c = le::u16(text + 2 * i);
    if (!c) break;
    spelt.push_back(c);
  }
  if (!ParseStreamName(std::move(spelt), name) || name->size() > 255) return OMVL_E_BAD_PARAMETER;
  return 0;
}

uint32_t ReadStreamControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen,
                           void* out, uint32_t outLen, uint32_t* returned) {
  uint32_t rc = 0;
  FsObject* file = RequestFile(files, in, inLen, sizeof(OMVL_STREAM_IO), &rc);
  if (!file) return rc;
  // A null buffer is allowed when its length is 0.
  if (!out && outLen) return OMVL_E_BAD_PARAMETER;
  uint64_t offset = 0;
  std::memcpy(&offset, static_cast<const uint8_t*>(in) + offsetof(OMVL_STREAM_IO, offset),
              sizeof offset);
  std::u16string name;
  if ((rc = RequestStreamName(in, inLen, sizeof(OMVL_STREAM_IO), &name))) return rc;
  uint32_t done = 0;
  rc = fs->volume()->ReadStream(file->path(), name, offset, out, outLen, &done);
  // Set on failure too. A count larger than the buffer is reported as 0, so the caller never takes
  // bytes beyond its buffer for data.
  if (returned) *returned = done > outLen ? 0 : done;
  return rc;
}

uint32_t WriteStreamControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen) {
  uint32_t rc = 0;
  FsObject* file = RequestFile(files, in, inLen, sizeof(OMVL_WRITE_STREAM), &rc);
  if (!file) return rc;
  OMVL_WRITE_STREAM request;
  std::memcpy(&request, in, sizeof request);
  if (!request.data && request.length) return OMVL_E_BAD_PARAMETER;
  std::u16string name;
  if ((rc = RequestStreamName(in, inLen, sizeof request, &name))) return rc;
  // The unnamed stream is the file's data, written through its handle.
  if (name.empty()) return OMVL_E_BAD_PARAMETER;
  if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
  uint32_t done = 0;
  rc = fs->volume()->WriteStream(file->path(), name, request.offset, request.data, request.length,
                                 &done);
  // A short write that the volume reports as success becomes an error here, since this control has
  // no way to return the count.
  if (!rc && done != request.length) rc = OMVL_E_WRITE_FILE;
  return rc;
}

uint32_t GetSecurityControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen,
                            void* out, uint32_t outLen, uint32_t* returned) {
  uint32_t rc = 0;
  FsObject* file = RequestFile(files, in, inLen, sizeof(void*), &rc);
  if (!file) return rc;
  std::vector<uint8_t> sd;
  if ((rc = fs->volume()->GetSecurity(file->path(), &sd))) return rc;
  // What the disk holds is checked like what a caller gives.
  size_t used = 0;
  if (!CheckSecurityDescriptor(sd.data(), sd.size(), &used)) return OMVL_E_BAD_STATE;
  const uint32_t need = uint32_t(sd.size());
  // The successful check above guarantees at least the 20 header bytes, so a null out can only
  // mean a query for the length.
  if (need > outLen || !out) {
    if (returned) *returned = need;
    return OMVL_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, sd.data(), need);
  if (returned) *returned = need;
  return 0;
}

uint32_t SetSecurityControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen) {
  uint32_t rc = 0;
  FsObject* file = RequestFile(files, in, inLen, sizeof(OMVL_SET_SECURITY_DESCRIPTOR), &rc);
  if (!file) return rc;
  OMVL_SET_SECURITY_DESCRIPTOR request;
  std::memcpy(&request, in, sizeof request);
  // The length is bounded before the copy is made, which also limits how much memory a request can
  // claim.
  if (!request.descriptor || request.length < kSdHeader || request.length > kMaxSecurityDescriptor)
    return OMVL_E_BAD_PARAMETER;
  if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
  // A copy: the check and the write must see the same bytes.
  const auto* bytes = static_cast<const uint8_t*>(request.descriptor);
  std::vector<uint8_t> sd(bytes, bytes + request.length);
  size_t used = 0;
  if (!CheckSecurityDescriptor(sd.data(), sd.size(), &used)) return OMVL_E_BAD_PARAMETER;
  // Writes used bytes, not the length given: if 100 bytes are passed and the last part ends at 88,
  // the 12 behind it are dropped.
  rc = fs->volume()->SetSecurity(file->path(), sd.data(), used);
  // The flush runs even when the write failed, and the write's error takes precedence over the
  // flush's.
  const uint32_t flushed = fs->volume()->Flush();
  return rc ? rc : flushed;
}

}  // namespace omvl
