// SPDX-License-Identifier: GPL-2.0-or-later
// COMVL: the calls by name and the folder listing.
#include <memory>
#include <new>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/comvl_state.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/textconv.h"

namespace omvl {
namespace {

// Carries out the volume's calls that take a name, and lists folders by wildcard mask. PathOf
// turns a name into UTF-8 and then an absolute path, which goes to the mounted volume; the calls
// that alter the volume also test writable() before touching it. For a listing, FindFirst reads
// the folder's entries into a FindState, NextMatch steps through them for both FindFirst and
// FindNext, and FindClose frees them. Open listings are linked into m_finds, and a find handle is
// accepted only while it is in that list. The built-in matcher, used when there is no strings
// service, ignores letter case for a to z alone.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// On a mismatch the last '*' takes in one more character and matching resumes just after it. With
// name "ABAC" and mask "*AC", 'A' matches but 'B' fails against 'C', so the retry starts at "BAC",
// then at "AC", which matches to the end. Earlier stars need no second try, so one backtrack point
// is enough.
bool LocalMatch(const char16_t* name, const char16_t* mask) {
  // Iterative '*' matching with one backtrack point.
  const char16_t *star = nullptr, *resume = nullptr;
  while (*name) {
    if (*mask == u'*') {
      star = mask++;
      resume = name;
    } else if (*mask == u'?' || (*mask && Fold(*mask) == Fold(*name))) {
      ++mask;
      ++name;
    } else if (star) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == u'*') ++mask;
  // The name is used up here, so the mask must be too, apart from trailing stars: "AB" matches
  // "AB*" but not "AB?".
  return *mask == 0;
}

}  // namespace

bool MaskMatches(OMVL::CStrings* strings, uint32_t type, const std::string& name,
                 const std::string& mask) {
  std::u16string n16, m16;
  // For the 8-bit type the UTF-8 bytes go to the service as they are; any other type is matched as
  // UTF-16. A result of 0 from MatchMask counts as a match.
  if (strings && type == OMVL::STR_TYPE_8BIT)
    return strings->MatchMask(type, name.c_str(), mask.c_str(), false) == 0;
  // Text that can't be converted matches nothing, rather than ending the listing with an error.
  if (!Utf8ToUtf16(name, &n16) || !Utf8ToUtf16(mask, &m16)) return false;
  if (strings)
    return strings->MatchMask(OMVL::STR_TYPE_UTF16, n16.c_str(), m16.c_str(), false) == 0;
  return LocalMatch(n16.c_str(), m16.c_str());
}

}  // namespace omvl

namespace OMVL {

using omvl::FindHandle;
using omvl::FindState;
using omvl::Guarded;
using omvl::Mounted;
using omvl::MountedFs;

namespace {

// The common first steps of a call by name: a mounted volume, a name in a
// known encoding, its absolute path.
uint32_t PathOf(CFileSystem* mounted, uint32_t type, const void* name, std::string* path) {
  // A return of 0 from here also proves that the volume pointer is not null, which is why callers
  // use Mounted() afterwards without testing it.
  MountedFs* fs = Mounted(mounted);
  if (!fs) return OMVL_E_NO_VOLUME;
  std::string utf8;
  if (!omvl::NameToUtf8(type, name, &utf8)) return OMVL_E_BAD_PARAMETER;
  *path = fs->Resolve(utf8);
  return 0;
}

// The position moves on before an entry is tested, so each entry is looked at once, even if
// FillFileInfo then fails for it. An entry is reported when either its name or its non-empty short
// name fits the mask. Once the entries run out, further calls keep returning
// OMVL_E_NO_MORE_ENTRIES.
uint32_t NextMatch(CStrings* strings, FindState* st, FileInfo* info) {
  while (st->next < st->entries.size()) {
    const omvl::DirEntry& e = st->entries[st->next++];
    if (e.name == "." || e.name == "..") continue;
    bool match =
        omvl::MaskMatches(strings, st->type, e.name, st->mask) ||
        (!e.shortName.empty() && omvl::MaskMatches(strings, st->type, e.shortName, st->mask));
    if (!match) continue;
    return omvl::FillFileInfo(e, st->utf8Names, info);
  }
  return OMVL_E_NO_MORE_ENTRIES;
}

}  // namespace

uint32_t COMVL::Unlink(uint32_t type, const void* name) {
  return Guarded([&]() -> uint32_t {
    std::string path;
    if (uint32_t rc = PathOf(m_pFileSystem, type, name, &path)) return rc;
    MountedFs* fs = Mounted(m_pFileSystem);
    if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
    return fs->volume()->Unlink(path);
  });
}

uint32_t COMVL::MkDir(uint32_t type, const void* name, CFsObject** folder) {
  // Cleared before anything can fail, so the caller never reads a stale pointer after an error.
  if (folder) *folder = nullptr;
  return Guarded([&]() -> uint32_t {
    std::string path;
    if (uint32_t rc = PathOf(m_pFileSystem, type, name, &path)) return rc;
    MountedFs* fs = Mounted(m_pFileSystem);
    if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
    if (uint32_t rc = fs->volume()->MkDir(path)) return rc;
    if (folder) {
      *folder = new (std::nothrow) omvl::FsObject(fs, &path);
      if (!*folder) return OMVL_E_NO_MEMORY;
    }
    return 0;
  });
}

uint32_t COMVL::RmDir(uint32_t type, const void* name) {
  return Guarded([&]() -> uint32_t {
    std::string path;
    if (uint32_t rc = PathOf(m_pFileSystem, type, name, &path)) return rc;
    MountedFs* fs = Mounted(m_pFileSystem);
    // Tested on the resolved path, so any spelling that resolves to the root is refused.
    if (path == "/") return OMVL_E_ACCESS_DENIED;
    if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
    return fs->volume()->RmDir(path);
  });
}

uint32_t COMVL::ChDir(uint32_t type, const void* name) {
  return Guarded([&]() -> uint32_t {
    std::string path;
    if (uint32_t rc = PathOf(m_pFileSystem, type, name, &path)) return rc;
    return Mounted(m_pFileSystem)->ChangeDir(path);
  });
}

uint32_t COMVL::Rename(uint32_t type, const void* oldName, const void* newName) {
  return Guarded([&]() -> uint32_t {
    std::string from, to;
    if (uint32_t rc = PathOf(m_pFileSystem, type, oldName, &from)) return rc;
    if (uint32_t rc = PathOf(m_pFileSystem, type, newName, &to)) return rc;
    MountedFs* fs = Mounted(m_pFileSystem);
    if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
    return fs->volume()->Rename(from, to);
  });
}

uint32_t COMVL::GetAttr(uint32_t type, const void* name, uint32_t* attributes,
                        uint32_t* attributes2) {
  if (!attributes) return OMVL_E_BAD_PARAMETER;
  return Guarded([&]() -> uint32_t {
    std::string path;
    if (uint32_t rc = PathOf(m_pFileSystem, type, name, &path)) return rc;
    omvl::DirEntry e;
    if (uint32_t rc = Mounted(m_pFileSystem)->volume()->Stat(path, &e)) return rc;
    *attributes = e.attributes | (e.isDir ? FILE_ATTRIBUTE_FOLDER : 0);
    if (attributes2) *attributes2 = 0;
    return 0;
  });
}

uint32_t COMVL::SetAttr(uint32_t type, const void* name, uint32_t attributes) {
  return Guarded([&]() -> uint32_t {
    std::string path;
    if (uint32_t rc = PathOf(m_pFileSystem, type, name, &path)) return rc;
    MountedFs* fs = Mounted(m_pFileSystem);
    if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
    // The folder bit is one GetAttr adds from the entry's isDir, so it is masked off here and a
    // value read by GetAttr can be handed back.
    return fs->volume()->SetAttributes(path, attributes & ~FILE_ATTRIBUTE_FOLDER);
  });
}

uint32_t COMVL::GetTimes(uint32_t type, const void* name, uint64_t* t1, uint64_t* t2,
                         uint64_t* t3) {
  return Guarded([&]() -> uint32_t {
    std::string path;
    if (uint32_t rc = PathOf(m_pFileSystem, type, name, &path)) return rc;
    omvl::DirEntry e;
    if (uint32_t rc = Mounted(m_pFileSystem)->volume()->Stat(path, &e)) return rc;
    // The order of the file information record: creation, access, write.
    if (t1) *t1 = e.createTime;
    if (t2) *t2 = e.accessTime;
    if (t3) *t3 = e.modifyTime;
    return 0;
  });
}

uint32_t COMVL::SetTimes(uint32_t type, const void* name, uint64_t t1, uint64_t t2, uint64_t t3) {
  return Guarded([&]() -> uint32_t {
    std::string path;
    if (uint32_t rc = PathOf(m_pFileSystem, type, name, &path)) return rc;
    MountedFs* fs = Mounted(m_pFileSystem);
    if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
    // The volume takes the write time before the access time, so t2 and t3 change places; callers
    // keep the same order as in GetTimes.
    return fs->volume()->SetTimes(path, t1, t3, t2);
  });
}

uint32_t COMVL::GetFSObjInfo(uint32_t type, const void* name, FileInfo* info) {
  if (!info) return OMVL_E_BAD_PARAMETER;
  return Guarded([&]() -> uint32_t {
    std::string path;
    if (uint32_t rc = PathOf(m_pFileSystem, type, name, &path)) return rc;
    MountedFs* fs = Mounted(m_pFileSystem);
    omvl::DirEntry e;
    if (uint32_t rc = fs->volume()->Stat(path, &e)) return rc;
    return omvl::FillFileInfo(e, fs->utf8Names(), info);
  });
}

uint32_t COMVL::FindFirst(uint32_t type, const void* mask, FileInfo* info, void** find,
                          uint32_t /*flags*/) {
  if (!info || !find) return OMVL_E_BAD_PARAMETER;
  *find = nullptr;
  MountedFs* fs = Mounted(m_pFileSystem);
  if (!fs) return OMVL_E_NO_VOLUME;
  return Guarded([&]() -> uint32_t {
    std::string text;
    // A null mask leaves the text empty, which ends up as '*' on the folder that an empty name
    // resolves to.
    if (mask && !omvl::NameToUtf8(type, mask, &text)) return OMVL_E_BAD_PARAMETER;
    auto state = std::make_unique<FindState>();
    std::string folder;
    // A mask is a last path part; anything before it names the folder.
    size_t cut = text.find_last_of("/\\");
    if (cut == std::string::npos) {
      folder = fs->Resolve("");
      state->mask = text;
    } else {
      folder = fs->Resolve(text.substr(0, cut + 1));
      state->mask = text.substr(cut + 1);
    }
    // One character assigned, not the literal "*": GCC 12 reports a false
    // overlap in the inlined copy of the literal (-Wrestrict).
    if (state->mask.empty()) state->mask.assign(1, '*');
    state->type = type;
    state->utf8Names = fs->utf8Names();
    // The entries are collected once here; FindNext walks this list and does not read the folder
    // again.
    if (uint32_t rc = fs->volume()->List(folder, &state->entries)) return rc;
    // The first match is sought before a handle exists, so when nothing matches *find stays null
    // and there is nothing to close.
    if (uint32_t rc = NextMatch(m_pStrings, state.get(), info)) return rc;
    auto* h = new (std::nothrow) FindHandle{};
    if (!h) return OMVL_E_NO_MEMORY;
    // Ownership leaves the unique_ptr only once the handle is allocated; on the earlier returns
    // the state is freed automatically.
    h->state = state.release();
    h->link.init();
    list_head::insert_before(&h->link, &m_finds);
    *find = h;
    return 0;
  });
}

uint32_t COMVL::FindNext(void* find, FileInfo* info) {
  if (!info) return OMVL_E_BAD_PARAMETER;
  MountedFs* fs = Mounted(m_pFileSystem);
  if (!fs) return OMVL_E_NO_VOLUME;
  // The handle is looked up in the list before its state is used, so a closed or foreign pointer
  // gives OMVL_E_BAD_HANDLE.
  FindHandle* h = omvl::FindFindHandle(&m_finds, find);
  if (!h) return OMVL_E_BAD_HANDLE;
  return Guarded([&] { return NextMatch(m_pStrings, h->state, info); });
}

uint32_t COMVL::FindClose(void* find) {
  if (!m_pFileSystem) return OMVL_E_NO_VOLUME;
  FindHandle* h = omvl::FindFindHandle(&m_finds, find);
  if (!h) return OMVL_E_BAD_HANDLE;
  // The link is part of the handle's own memory, so it must leave the list before the handle is
  // deleted. The state is a plain pointer and needs its own delete.
  h->link.remove();
  delete h->state;
  delete h;
  return 0;
}

}  // namespace OMVL
