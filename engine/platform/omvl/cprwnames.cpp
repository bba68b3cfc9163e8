// SPDX-License-Identifier: GPL-2.0-or-later
// CRWCopy: the folder listing and the names it treats specially.
#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/platform/omvl/cprw.h"
#include "engine/platform/omvl/cprwcopy.h"

namespace {

using t_name = CRWCopy::t_name;

// The longest name an entry keeps: its length is one byte.
constexpr uint32_t kMaxNameLength = 255;

// Counts the terminator and rounds up to an even number: 4 one-byte characters take 5 bytes,
// padded to 6, and 3 UTF-16 units take 8.
uint32_t PaddedBytes(uint32_t length, uint32_t charSize) {
  uint32_t bytes = (length + 1) * charSize;
  return (bytes + 1) & ~1u;
}

// Whether the name is exactly `length` characters of `text`, in its kind.
bool IsName(const t_name* e, const char* text, uint32_t length) {
  // Comparing lengths first keeps the loop inside the name, and stops "." from matching "..".
  if (e->nameLength != length) return false;
  const auto* p = static_cast<const uint8_t*>(e->GetName());
  for (uint32_t i = 0; i < length; ++i) {
    uint16_t c = e->GetNameType() == OMVL::STR_TYPE_UTF16 ? le::u16(p + 2 * i) : p[i];
    if (c != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

// Compares the entry's name with an ASCII name, letter case ignored, by the
// strings service in the name's own kind.
bool SameNameNoCase(OMVL::CStrings* strings, const t_name* e, const char* ascii,
                    const char16_t* wide) {
  // Without the service nothing matches, so IsSkippedAtRoot lets the entry be copied.
  if (!strings) return false;
  if (e->GetNameType() == OMVL::STR_TYPE_UTF16)
    return strings->strcasecmp(OMVL::STR_TYPE_UTF16, e->GetName(), wide) == 0;
  return strings->strcasecmp(OMVL::STR_TYPE_8BIT, e->GetName(), ascii) == 0;
}

}  // namespace

// Has to step over the name just as Make laid it out: after a 4-character 8-bit name the short
// name starts at byte 8 + 6 = 14 of the entry.
const void* CRWCopy::t_name::GetAltName() const {
  const uint32_t size = (flags & NAME_UTF16) ? 2 : 1;
  return reinterpret_cast<const uint8_t*>(this + 1) + PaddedBytes(nameLength, size);
}

uint32_t CRWCopy::t_name::GetNameType() const {
  return (flags & NAME_UTF16) ? OMVL::STR_TYPE_UTF16 : OMVL::STR_TYPE_8BIT;
}

// Each name has its own kind bit, so a UTF-16 name can go with an 8-bit short name.
uint32_t CRWCopy::t_name::GetAltNameType() const {
  return (flags & ALT_NAME_UTF16) ? OMVL::STR_TYPE_UTF16 : OMVL::STR_TYPE_8BIT;
}

// Checks the record, then puts header and both names into one block. The caller owns it and gives
// it back with a single Free on the same memory manager.
CRWCopy::t_name* CRWCopy::t_name::Make(OMVL::CMemoryManager* mm, const OMVL::FileInfo& info,
                                       uint32_t* rc) {
  const uint32_t kind = info.nameType, altKind = info.shortNameType;
  const uint32_t size = OMVL::GetCharSize(kind);
  // The 255 limit is tested before the multiplication, which therefore can't overflow, and it lets
  // the length fit its one-byte field.
  const uint32_t length = info.nameLength;
  // The record's own lengths are not trusted beyond its name fields.
  if (!size || length > kMaxNameLength || (length + 1) * size > sizeof info.name) {
    *rc = OMVL::OMVL_E_BAD_PARAMETER;
    return nullptr;
  }
  uint32_t altSize = OMVL::GetCharSize(altKind);
  uint32_t altLength = info.shortNameLength;
  // An unusable short name costs only itself: its length becomes 0 and the entry is kept.
  if (!altSize || (altLength + 1) * altSize > sizeof info.shortName) altLength = 0;
  // Still leaves an empty, terminated short name of two bytes behind the long one.
  if (!altSize) altSize = 1;

  const uint32_t nameBytes = PaddedBytes(length, size);
  const uint32_t altBytes = PaddedBytes(altLength, altSize);
  auto* raw = static_cast<uint8_t*>(mm->Malloc(sizeof(t_name) + nameBytes + altBytes));
  if (!raw) {
    *rc = OMVL::OMVL_E_NO_MEMORY;
    return nullptr;
  }
  // The zeros supply both terminators and the padding, as the copies below bring only the
  // characters.
  std::memset(raw, 0, sizeof(t_name) + nameBytes + altBytes);
  auto* e = new (raw) t_name{};
  e->attributes = info.attributes;
  e->flags =
      static_cast<uint8_t>(((info.attributes & OMVL::FILE_ATTRIBUTE_FOLDER) ? NAME_FOLDER : 0) |
                           (size == 2 ? NAME_UTF16 : 0) | (altSize == 2 ? ALT_NAME_UTF16 : 0));
  e->nameLength = static_cast<uint8_t>(length);
  e->altNameLength = static_cast<uint8_t>(altLength);
  std::memcpy(raw + sizeof(t_name), info.name, length * size);
  std::memcpy(raw + sizeof(t_name) + nameBytes, info.shortName, altLength * altSize);
  *rc = 0;
  return e;
}

// Always leaves room for the entry at hand: 512 grows to 1026, 1026 to 2054, and from there one
// slot is added at a time.
uint32_t CRWCopy::GrownCapacity(uint32_t count) {
  return count + 1 < 2048 ? 2 * (count + 1) : count + 1;
}

// Names that match are dropped from the listing, so they are not created on the target at all. The
// lengths 12 and 8 belong to the two names and must change with them.
bool CRWCopy::IsSkippedAtRoot(const t_name* e) {
  OMVL::CStrings* strings = m_pSource->GetStringManager();
  if (e->nameLength == 12 && SameNameNoCase(strings, e, "$RECYCLE.BIN", u"$RECYCLE.BIN"))
    return true;
  return e->nameLength == 8 && SameNameNoCase(strings, e, "RECYCLER", u"RECYCLER");
}

// Any doubt, such as no options, no strings service or a failed conversion, answers false, and the
// contents are copied.
bool CRWCopy::LeaveOutContents(const t_name* e, uint32_t depth) {
  if (!m_pOptions || !(m_pOptions->flags & CPRW_SKIP_SWAP_CONTENTS)) return false;
  // Both names looked for have 12 characters, and only the root, depth 0, is considered.
  if (depth != 0 || e->nameLength != 12) return false;
  OMVL::CStrings* strings = m_pSource->GetStringManager();
  if (!strings) return false;
  char16_t wide[17] = {};
  const void* name = e->GetName();
  // An 8-bit name is widened first so that one comparison serves both kinds; the array has 16
  // units and a terminator.
  if (e->GetNameType() != OMVL::STR_TYPE_UTF16) {
    uint32_t count = 0;
    if (strings->Convert(OMVL::STR_TYPE_8BIT, name, -1, wide, 16, &count) || count == 0)
      return false;
    wide[16] = 0;
    name = wide;
  }
  return strings->strcasecmp(OMVL::STR_TYPE_UTF16, name, u"pagefile.sys") == 0 ||
         strings->strcasecmp(OMVL::STR_TYPE_UTF16, name, u"hiberfil.sys") == 0;
}

// Frees the entries before the array that points to them. `count` must not go beyond the slots
// filled, since the rest of the array is uninitialised.
void CRWCopy::FreeNames(t_name** names, uint32_t count) {
  if (!names) return;
  for (uint32_t i = 0; i < count; ++i)
    if (names[i]) m_pMemMgr->Free(names[i]);
  m_pMemMgr->Free(names);
}

// Lists the source's current folder, which CopyDir must have entered, and overwrites m_info with
// each record. On success the caller frees the result with FreeNames; on failure it gets null and
// 0.
uint32_t CRWCopy::GetDirNames(t_name*** out, uint32_t* outCount, uint32_t depth) {
  *out = nullptr;
  *outCount = 0;
  uint32_t capacity = kFirstListCapacity;
  auto** names = static_cast<t_name**>(m_pMemMgr->Malloc(capacity * sizeof(t_name*)));
  if (!names) return OMVL::OMVL_E_NO_MEMORY;
  uint32_t count = 0;

  void* find = nullptr;
  uint32_t rc = m_pSource->FindFirst(OMVL::STR_TYPE_8BIT, "*", &m_info, &find, 0);
  while (rc == 0) {
    uint32_t made = 0;
    t_name* e = t_name::Make(m_pMemMgr, m_info, &made);
    // One record that can't be turned into an entry fails the whole listing instead of being
    // passed over.
    if (!e) {
      rc = made;
      break;
    }
    const bool skip = e->nameLength == 0 || IsName(e, ".", 1) || IsName(e, "..", 2) ||
                      (depth == 0 && IsSkippedAtRoot(e));
    if (skip) {
      m_pMemMgr->Free(e);
    } else {
      // The 513th kept entry is the first to get here.
      if (count == capacity) {
        const uint32_t grown = GrownCapacity(count);
        auto** bigger = static_cast<t_name**>(m_pMemMgr->Malloc(size_t{grown} * sizeof(t_name*)));
        if (!bigger) {
          // This entry is not in the list yet, so FreeNames below would miss it; the old array is
          // still in `names` and is freed there.
          m_pMemMgr->Free(e);
          rc = OMVL::OMVL_E_NO_MEMORY;
          break;
        }
        std::memcpy(bigger, names, count * sizeof(t_name*));
        m_pMemMgr->Free(names);
        names = bigger;
        capacity = grown;
      }
      names[count++] = e;
    }
    rc = m_pSource->FindNext(find, &m_info);
  }
  // Closed before the result is looked at, so that each way out of the loop gives the search back.
  if (find) m_pSource->FindClose(find);
  // Running out of entries is the one good ending; another code discards what was gathered.
  if (rc != OMVL::OMVL_E_NO_MORE_ENTRIES) {
    FreeNames(names, count);
    return rc;
  }
  *out = names;
  *outCount = count;
  return 0;
}
