// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxparentlocator.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM::VHDX {

namespace {

// Parses a parent locator item into a linked list of key/value byte strings, edits the list and
// serializes it again. The OpaqueData functions carry those strings, either borrowed from a caller
// or owned through a CMemoryManager. ParentLocatorCache treats keys and values as plain bytes,
// while ParentLocatorAdapter gives them meaning by converting paths and GUIDs to and from
// UTF-16LE. The adapter works on a cache it is handed, whose locator type must be set before the
// adapter's Init. Lengths come first throughout: a value is measured, then allocated, then copied.
#define VIM_SOURCE "vhdxbaseclasses"
constexpr uint32_t kHeaderBytes = sizeof(ParentLocatorHeader);
constexpr uint32_t kEntryBytes = sizeof(ParentLocatorEntry);
// "{" + 36 characters + "}", as UTF-16LE.
constexpr uint32_t kGuidTextBytes = 76;

// bytes is the stored size without a terminator: "parent_linkage" has 14 characters, so 28 bytes.
struct KeyRow {
  ParentLocatorEntryType type;
  const char16_t* text;
  uint32_t bytes;
};
// StoredKeys uses the same row order, and the loops over both tables run to a fixed 5. A new key
// needs that bound and the array sizes in KeyBytes changed too.
const KeyRow s_cParentLocatorKeys[] = {
    {ParentLocatorEntryType::ParentLinkage, u"parent_linkage", 28},
    {ParentLocatorEntryType::ParentLinkage2, u"parent_linkage2", 30},
    {ParentLocatorEntryType::RelativePath, u"relative_path", 26},
    {ParentLocatorEntryType::VolumePath, u"volume_path", 22},
    {ParentLocatorEntryType::AbsoluteWin32Path, u"absolute_win32_path", 38},
};

// The key texts as stored: UTF-16LE bytes whatever the host's order.
struct KeyBytes {
  // 38 bytes fit the longest key, "absolute_win32_path" with 19 characters. For a shorter key the
  // valid length comes from s_cParentLocatorKeys, not from this array.
  uint8_t bytes[5][38];
  KeyBytes() {
    for (size_t i = 0; i < 5; ++i)
      for (uint32_t u = 0; u < s_cParentLocatorKeys[i].bytes / 2; ++u)
        le::put<uint16_t>(bytes[i] + 2 * u, s_cParentLocatorKeys[i].text[u]);
  }
};
// Built on first use and kept until the program ends, so an OpaqueData may point into it without
// owning anything.
const KeyBytes& StoredKeys() {
  static const KeyBytes keys;
  return keys;
}

// Frees an OpaqueData the function filled, on every path.
struct Owned {
  // Zeroing first lets the destructor run harmlessly when the function returns before d was
  // filled.
  Owned(OMVL::CMemoryManager* m) : mm(m) { Zero(d); }
  ~Owned() { ReleaseAndZero(d, mm); }
  // A copy would free the same block a second time.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  OMVL::CMemoryManager* mm;
  OpaqueData d;
};

}  // namespace

// ---- OpaqueData ----

void Zero(OpaqueData& d) {
  d.data = nullptr;
  d.length = 0;
}

bool IsAllocated(const OpaqueData& d) { return d.data != nullptr && d.length != 0; }

// Overwrites d without freeing what it held, so an owned block must be released first. On failure
// d is left empty, and a size of 0 counts as a bad argument.
uint32_t Allocate(OpaqueData& d, uint32_t size, OMVL::CMemoryManager* mm) {
  Zero(d);
  if (size == 0 || !mm) return VIM_E_BAD_ARGUMENT;
  d.data = static_cast<uint8_t*>(mm->Malloc(size));
  if (!d.data) return VIM_E_NO_MEMORY;
  d.length = size;
  return 0;
}

void ReleaseAndZero(OpaqueData& d, OMVL::CMemoryManager* mm) {
  if (IsAllocated(d) && mm) mm->Free(d.data);
  Zero(d);
}

// Borrows the bytes: d is valid only as long as the source is, and must not be passed to
// ReleaseAndZero. The const_cast merely fits the shared struct, so the data should not be written
// through d.
uint32_t ShallowCopy(OpaqueData& d, const void* data, uint32_t length) {
  if (!data || length == 0) return VIM_E_BAD_ARGUMENT;
  d.data = static_cast<uint8_t*>(const_cast<void*>(data));
  d.length = length;
  return 0;
}

uint32_t ShallowCopy(OpaqueData& d, const OpaqueData& other) {
  return ShallowCopy(d, other.data, other.length);
}

uint32_t DeepCopy(OpaqueData& d, const void* data, uint32_t length) {
  // d.length is the capacity here and stays unchanged after the copy. A caller with a larger
  // destination has to learn the real size elsewhere, for example from GetLocatorEntryValueLength.
  if (!IsAllocated(d) || !data || d.length < length) return VIM_E_BAD_ARGUMENT;
  std::memcpy(d.data, data, length);
  return 0;
}

uint32_t DeepCopy(OpaqueData& d, const OpaqueData& other) {
  return DeepCopy(d, other.data, other.length);
}

// Compares bytes, so keys are case-sensitive. Two empty items with null data count as different.
bool Compare(const OpaqueData& a, const OpaqueData& b) {
  return a.length == b.length && a.data && b.data && std::memcmp(a.data, b.data, a.length) == 0;
}

// ---- Buffer views ----

const ParentLocatorHeader* ParentLocatorMetadata::LookupTableHeaderOnBuffer(const uint8_t* buffer,
                                                                            uint32_t length) {
  if (!buffer || length < kHeaderBytes) return nullptr;
  return reinterpret_cast<const ParentLocatorHeader*>(buffer);
}

const ParentLocatorEntry* ParentLocatorMetadata::LookupTableEntryOnBuffer(const uint8_t* buffer,
                                                                          uint32_t length,
                                                                          uint16_t index) {
  // Computed in 64 bits so that a large index cannot wrap. With a 20-byte header and 12-byte
  // entries, index 2 starts at 44 and needs a length of at least 56.
  const uint64_t at = kHeaderBytes + uint64_t{kEntryBytes} * index;
  if (!buffer || length < at + kEntryBytes) return nullptr;
  return reinterpret_cast<const ParentLocatorEntry*>(buffer + at);
}

// ---- The cache ----

ParentLocatorCache::~ParentLocatorCache() { CleanupCache(); }

void ParentLocatorCache::RemoveLocatorEntryInternal(Entry* entry) {
  // Walks the links rather than the entries, so the head and a middle entry are unlinked in the
  // same way. The entry is freed afterwards and the caller's pointer is then dead.
  for (Entry** p = &m_entries; *p; p = &(*p)->next) {
    if (*p != entry) continue;
    *p = entry->next;
    break;
  }
  ReleaseAndZero(entry->key, m_mm);
  ReleaseAndZero(entry->value, m_mm);
  m_mm->Free(entry);
}

void ParentLocatorCache::CleanupCache() {
  while (m_entries) RemoveLocatorEntryInternal(m_entries);
  // The type goes with the entries, so an emptied cache no longer passes the type check in
  // ParentLocatorAdapter::Init until a type is set again.
  m_type = {};
}

ParentLocatorCache::Entry* ParentLocatorCache::LookupEntryByKeyInternal(
    const OpaqueData& key) const {
  for (Entry* e = m_entries; e; e = e->next)
    if (Compare(e->key, key)) return e;
  return nullptr;
}

uint32_t ParentLocatorCache::Init(const uint8_t* buffer, uint32_t length) {
  const ParentLocatorHeader* header =
      ParentLocatorMetadata::LookupTableHeaderOnBuffer(buffer, length);
  if (!header) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // A buffer too short for the header leaves the old contents alone. From here on they are gone,
  // and a later error leaves the new type and the entries accepted so far.
  CleanupCache();
  std::memcpy(m_type.data(), &header->LocatorType, 16);
  const uint16_t count = header->KeyValueCount;
  // The whole entry table must fit before the loop starts. That is why the result of
  // LookupTableEntryOnBuffer is used below without a null check.
  if (length < kHeaderBytes + uint64_t{kEntryBytes} * count)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  for (uint16_t i = 0; i < count; ++i) {
    const ParentLocatorEntry* e =
        ParentLocatorMetadata::LookupTableEntryOnBuffer(buffer, length, i);
    // The sums are widened to 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32
    // bits and pass the bounds check.
    const uint64_t keyEnd = uint64_t{e->KeyOffset} + e->KeyLength;
    const uint64_t valueEnd = uint64_t{e->ValueOffset} + e->ValueLength;
    if (keyEnd > length || valueEnd > length) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    if (e->KeyLength == 0 || e->ValueLength == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    OpaqueData key, value;
    // These are views into the caller's buffer. SetLocatorEntryValue makes its own copies, so the
    // buffer may be freed once Init returns. A key that occurs twice keeps the value of its last
    // entry.
    ShallowCopy(key, buffer + e->KeyOffset, e->KeyLength);
    ShallowCopy(value, buffer + e->ValueOffset, e->ValueLength);
    if (const uint32_t rc = SetLocatorEntryValue(key, value)) return rc;
  }
  return 0;
}

uint32_t ParentLocatorCache::GetLengthOfExternalForm(uint32_t& length) const {
  uint64_t n = kHeaderBytes;
  for (const Entry* e = m_entries; e; e = e->next)
    n += kEntryBytes + e->key.length + e->value.length;
  // A total that does not fit in 32 bits is reported as UINT32_MAX rather than cut down to a small
  // number that would pass the size check in Export.
  length = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
  return 0;
}

uint32_t ParentLocatorCache::Export(uint8_t* buffer, uint32_t length, uint32_t& written) const {
  uint32_t needed = 0;
  GetLengthOfExternalForm(needed);
  if (!buffer || length < needed) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t count = 0;
  for (const Entry* e = m_entries; e; e = e->next) ++count;
  // KeyValueCount is a 16-bit field; the largest count accepted is 65,534.
  if (count >= 0xFFFF) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  ParentLocatorHeader header{};
  std::memcpy(&header.LocatorType, m_type.data(), 16);
  header.Reserved = 0;
  header.KeyValueCount = static_cast<uint16_t>(count);
  std::memcpy(buffer, &header, sizeof header);
  // The strings start right behind the entry table. One entry with the key "parent_linkage" and a
  // 76-byte GUID text puts the key at 20 + 12 = 32 and the value at 60, and written becomes 136.
  uint64_t p = kHeaderBytes + uint64_t{kEntryBytes} * count;
  uint32_t i = 0;
  // Puts one string at p; false when it cannot be stored.
  auto put = [&](const OpaqueData& d, le::U32& offset, le::U16& size) {
    // Offsets are relative to the start of the item, and both lengths are 16-bit fields, so a
    // string of 65,535 bytes or more is refused.
    if (d.length >= 0xFFFF || p + d.length > length) return false;
    offset = static_cast<uint32_t>(p);
    size = static_cast<uint16_t>(d.length);
    std::memcpy(buffer + p, d.data, d.length);
    p += d.length;
    return true;
  };
  // The strings go first because an entry's offsets are known only once they are placed. An error
  // midway leaves the buffer partly filled and written untouched. The list is newest first, so
  // entries parsed by Init come out in reverse order.
  for (const Entry* e = m_entries; e; e = e->next, ++i) {
    ParentLocatorEntry entry{};
    if (!put(e->key, entry.KeyOffset, entry.KeyLength) ||
        !put(e->value, entry.ValueOffset, entry.ValueLength))
      return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    std::memcpy(buffer + kHeaderBytes + uint64_t{kEntryBytes} * i, &entry, sizeof entry);
  }
  written = static_cast<uint32_t>(p);
  return 0;
}

// Inserts or replaces, which keeps the keys unique. Both byte strings are copied, so the caller
// keeps ownership of its own.
uint32_t ParentLocatorCache::SetLocatorEntryValue(const OpaqueData& key, const OpaqueData& value) {
  if (!IsAllocated(key) || !IsAllocated(value)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (Entry* found = LookupEntryByKeyInternal(key)) {
    if (!IsAllocated(found->value)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    // The old bytes are freed before the new ones are copied, so value must not point into this
    // entry.
    ReleaseAndZero(found->value, m_mm);
    if (const uint32_t rc = Allocate(found->value, value.length, m_mm)) return VIM_FAIL(m_log, rc);
    DeepCopy(found->value, value);
    return 0;
  }
  auto* entry = static_cast<Entry*>(m_mm->Malloc(sizeof(Entry)));
  if (!entry) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  // Malloc leaves the entry unset. If the key's allocation fails, the cleanup below still looks at
  // value, which must be empty by then.
  Zero(entry->key);
  Zero(entry->value);
  uint32_t rc = Allocate(entry->key, key.length, m_mm);
  if (rc == 0) rc = Allocate(entry->value, value.length, m_mm);
  if (rc != 0) {
    ReleaseAndZero(entry->key, m_mm);
    ReleaseAndZero(entry->value, m_mm);
    m_mm->Free(entry);
    return VIM_FAIL(m_log, rc);
  }
  DeepCopy(entry->key, key);
  DeepCopy(entry->value, value);
  // Linked in only when complete, so a failed allocation leaves the list as it was.
  entry->next = m_entries;
  m_entries = entry;
  return 0;
}

// Fills a buffer the caller has already allocated, and fails if that is too small. value.length is
// not adjusted to the stored size, so ask GetLocatorEntryValueLength first, as ValueOf does.
uint32_t ParentLocatorCache::GetLocatorEntryValue(const OpaqueData& key, OpaqueData& value) const {
  if (!IsAllocated(key) || !IsAllocated(value)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const Entry* e = LookupEntryByKeyInternal(key);
  if (!e) return VIM_FAIL(m_log, VIM_E_CANNOT_OPEN);
  if (const uint32_t rc = DeepCopy(value, e->value)) return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t ParentLocatorCache::GetLocatorEntryValueLength(const OpaqueData& key,
                                                        uint32_t& length) const {
  if (!IsAllocated(key)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const Entry* e = LookupEntryByKeyInternal(key);
  if (!e) return VIM_FAIL(m_log, VIM_E_CANNOT_OPEN);
  length = e->value.length;
  return 0;
}

uint32_t ParentLocatorCache::RemoveLocatorEntry(const OpaqueData& key) {
  if (!IsAllocated(key)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  Entry* e = LookupEntryByKeyInternal(key);
  if (!e) return VIM_FAIL(m_log, VIM_E_CANNOT_OPEN);
  RemoveLocatorEntryInternal(e);
  return 0;
}

// ---- The adapter ----

uint32_t ParentLocatorAdapter::Init(ParentLocatorCache* cache, const char* ownPath) {
  // The type must already match, so fill the cache or set its type before this call. The adapter
  // keeps the cache's pointer without owning it, whereas the path is copied.
  if (!cache || !ownPath || ownPath[0] == 0 ||
      cache->GetParentLocatorType() != PARENT_LOCATOR_TYPE_VHDX_GUID)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const size_t n = std::strlen(ownPath);
  if (n >= kOwnPathCapacity) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  std::memcpy(m_ownPath, ownPath, n + 1);
  m_cache = cache;
  return 0;
}

// key borrows the static key bytes and must be neither released nor modified. It is left unset
// when the type has no row.
bool ParentLocatorAdapter::GetEntryKeyByType(ParentLocatorEntryType type, OpaqueData& key) {
  for (size_t i = 0; i < 5; ++i) {
    if (s_cParentLocatorKeys[i].type != type) continue;
    key.data = const_cast<uint8_t*>(StoredKeys().bytes[i]);
    key.length = s_cParentLocatorKeys[i].bytes;
    return true;
  }
  return false;
}

// The reverse lookup; for a key outside the table it returns false and leaves type unchanged.
bool ParentLocatorAdapter::GetEntryTypeByKey(const OpaqueData& key, ParentLocatorEntryType& type) {
  for (size_t i = 0; i < 5; ++i) {
    OpaqueData row{const_cast<uint8_t*>(StoredKeys().bytes[i]), s_cParentLocatorKeys[i].bytes};
    if (!Compare(row, key)) continue;
    type = s_cParentLocatorKeys[i].type;
    return true;
  }
  return false;
}

// Allocates exactly the stored length, so value must not own a block on entry. A key absent from
// the cache fails before anything is allocated.
uint32_t ParentLocatorAdapter::ValueOf(ParentLocatorEntryType type, OpaqueData& value) const {
  OpaqueData key;
  GetEntryKeyByType(type, key);
  uint32_t length = 0;
  if (const uint32_t rc = m_cache->GetLocatorEntryValueLength(key, length)) return rc;
  if (const uint32_t rc = Allocate(value, length, m_mm)) return VIM_FAIL(m_log, rc);
  return m_cache->GetLocatorEntryValue(key, value);
}

namespace {

// UTF-16LE bytes as UTF-8 text in a buffer from mm (terminated); null
// when it cannot be converted.
uint32_t Utf8OfValue(const OpaqueData& value, OMVL::CMemoryManager* mm, Owned& out) {
  // An odd last byte is dropped: 77 bytes give 38 units. Fewer than 2 bytes give none, and the
  // allocation of size 0 then fails, so callers check for that length first.
  const uint32_t units = value.length / 2;
  // The bytes are copied into aligned units first: the value may lie
  // anywhere.
  Owned wide(mm);
  if (const uint32_t rc = Allocate(wide.d, units * 2, mm)) return rc;
  std::memcpy(wide.d.data, value.data, units * 2);
  const auto* text = reinterpret_cast<const char16_t*>(wide.d.data);
  // The call without a buffer measures and the second one converts. Both must agree on the length,
  // or the text is refused.
  const uint32_t n = utf162utf8(text, units, nullptr, 0, true);
  if (const uint32_t rc = Allocate(out.d, n + 1, mm)) return rc;
  if (utf162utf8(text, units, reinterpret_cast<char*>(out.d.data), n, true) != n)
    return VIM_E_BAD_ARGUMENT;
  out.d.data[n] = 0;
  return 0;
}

// UTF-8 text as UTF-16LE bytes, no terminator.
uint32_t Utf16OfText(const char* text, OMVL::CMemoryManager* mm, OpaqueData& out) {
  const uint32_t n = utf82utf16(text, static_cast<uint32_t>(std::strlen(text)), nullptr, 0, true);
  // Empty text is refused here, so SetParentPath cannot store an empty relative path.
  if (n == 0) return VIM_E_BAD_ARGUMENT;
  if (const uint32_t rc = Allocate(out, n * 2, mm)) return rc;
  if (utf82utf16(text, static_cast<uint32_t>(std::strlen(text)),
                 reinterpret_cast<char16_t*>(out.data), n, true) != n) {
    ReleaseAndZero(out, mm);
    return VIM_E_BAD_ARGUMENT;
  }
  return 0;
}

}  // namespace

// Reads the stored relative path, turns it into UTF-8 and resolves it against the image's own
// path. The other path keys are not consulted.
uint32_t ParentLocatorAdapter::GetParentPath(char* buffer, uint32_t size, uint32_t& needed,
                                             bool& tooSmall) const {
  // Set before anything can fail, so that a caller that ignores the error does not take its buffer
  // for filled.
  needed = 0;
  tooSmall = true;
  if (!m_cache || m_ownPath[0] == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  Owned value(m_mm);
  if (const uint32_t rc = ValueOf(ParentLocatorEntryType::RelativePath, value.d)) return rc;
  if (value.d.length < 2) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  Owned relative(m_mm);
  if (const uint32_t rc = Utf8OfValue(value.d, m_mm, relative)) return VIM_FAIL(m_log, rc);
  const char* rel = reinterpret_cast<const char*>(relative.d.data);
  needed = relpath2full(rel, m_ownPath, nullptr, 0, true, '\\');
  // A null buffer just asks for the length. Since needed leaves out the terminator, a path of 20
  // bytes requires a size of at least 21.
  tooSmall = !buffer || needed >= size;
  if (!tooSmall) {
    relpath2full(rel, m_ownPath, buffer, needed, true, '\\');
    buffer[needed] = 0;
  }
  return 0;
}

// The inverse of GetParentPath: makes the path relative to the image's own, converts it to
// UTF-16LE and replaces the relative_path entry. The parent's GUID is stored separately, through
// SetWriteGuid.
uint32_t ParentLocatorAdapter::SetParentPath(const char* parentPath) {
  if (!parentPath || !m_cache || m_ownPath[0] == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint32_t n = fullpath2rel(parentPath, m_ownPath, nullptr, 0, true, '\\');
  Owned relative(m_mm);
  if (const uint32_t rc = Allocate(relative.d, n + 1, m_mm)) return VIM_FAIL(m_log, rc);
  auto* text = reinterpret_cast<char*>(relative.d.data);
  fullpath2rel(parentPath, m_ownPath, text, n, true, '\\');
  text[n] = 0;
  Owned value(m_mm);
  if (const uint32_t rc = Utf16OfText(text, m_mm, value.d)) return VIM_FAIL(m_log, rc);
  OpaqueData key;
  GetEntryKeyByType(ParentLocatorEntryType::RelativePath, key);
  return m_cache->SetLocatorEntryValue(key, value.d);
}

uint32_t ParentLocatorAdapter::GuidToUtf16LeString(const _GUID& guid, OpaqueData& value) const {
  // The brace is at 0, the 36 GUID characters at 1 to 36 and the closing brace at 37. These 38
  // characters make the 76 bytes of kGuidTextBytes.
  char text[40] = {'{'};
  if (uuid2str(&guid, text + 1) != 36) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  text[37] = '}';
  text[38] = 0;
  // An allocated value is filled in place and keeps its length even if that exceeds 76. An empty
  // one is allocated here and is then the caller's to free.
  if (IsAllocated(value)) {
    if (value.length < kGuidTextBytes) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  } else if (const uint32_t rc = Allocate(value, kGuidTextBytes, m_mm)) {
    return VIM_FAIL(m_log, rc);
  }
  for (uint32_t i = 0; i < 38; ++i)
    le::put<uint16_t>(value.data + 2 * i, static_cast<uint8_t>(text[i]));
  return 0;
}

// Expects the braced form that GuidToUtf16LeString writes, and parses from the character after the
// opening brace.
uint32_t ParentLocatorAdapter::Utf16LeStringToGuid(const OpaqueData& value, _GUID& guid) const {
  if (!IsAllocated(value) || value.length < 2) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  Owned text(m_mm);
  if (const uint32_t rc = Utf8OfValue(value, m_mm, text)) return VIM_FAIL(m_log, rc);
  const auto* t = reinterpret_cast<const char*>(text.d.data);
  if (t[0] != '{' || !str2uuid(t + 1, &guid)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  return 0;
}

// Stores the GUID under parent_linkage, the key GetWriteGuid reads; parent_linkage2 is left as it
// is.
uint32_t ParentLocatorAdapter::SetWriteGuid(const _GUID& guid) {
  if (!m_cache) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  Owned value(m_mm);
  if (const uint32_t rc = GuidToUtf16LeString(guid, value.d)) return rc;
  OpaqueData key;
  GetEntryKeyByType(ParentLocatorEntryType::ParentLinkage, key);
  return m_cache->SetLocatorEntryValue(key, value.d);
}

uint32_t ParentLocatorAdapter::GetWriteGuid(_GUID& guid) const {
  if (!m_cache) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  Owned value(m_mm);
  if (const uint32_t rc = ValueOf(ParentLocatorEntryType::ParentLinkage, value.d)) return rc;
  return Utf16LeStringToGuid(value.d, guid);
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
