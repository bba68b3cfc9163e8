// SPDX-License-Identifier: GPL-2.0-or-later
// Catalog look-ups and changes, and the path-based file and folder calls.
#include <algorithm>
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsunicode.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"

namespace omvl::hfs {

using namespace OMVL;

namespace {

constexpr size_t kFinderFlagsAt = 56;  // same place in file and folder records
// Octal Unix modes: a regular file with rw-r--r-- and a directory with rwxr-xr-x, given to each
// item that CreateEntry makes.
constexpr uint16_t kModeFile = 0100644, kModeFolder = 040755;
constexpr uint32_t kUnknownOwner = 99;  // mapped to the current user by macOS

// A catalog key is a 16-bit length, the parent id at 2, the count of name units at 6 and the units
// from 8. The count is cut to what the key length leaves room for: with a key length of 10, at
// most (10 - 6) / 2 = 2 units are read, even if the count says 50. A key length below 8 gives an
// empty name.
std::u16string NameInKey(const uint8_t* key) {
  const size_t kl = be::u16(key);
  size_t n = kl >= 8 ? be::u16(key + 6) : 0;
  n = std::min(n, kl >= 8 ? (kl - 6) / 2 : 0);
  std::u16string s(n, u'\0');
  for (size_t i = 0; i < n; ++i) s[i] = be::u16(key + 8 + 2 * i);
  return s;
}

// The data of a thread: type at 0, parent id at 4, count of name units at 8, units from 10.
// LookupId reads the same offsets back, so the two must change together.
Bytes ThreadRecord(bool folder, uint32_t parent, const std::u16string& name) {
  Bytes t(kThreadHeaderSize + 2 + 2 * name.size(), 0);
  be::put<int16_t>(&t[0], folder ? kRecFolderThread : kRecFileThread);
  be::put<uint32_t>(&t[4], parent);
  be::put<uint16_t>(&t[8], static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) be::put<uint16_t>(&t[10 + 2 * i], name[i]);
  return t;
}

// Widens each char to one UTF-16 unit without decoding, so it suits plain ASCII only, such as the
// link target names built in ResolveLink.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

// The length field does not count its own two bytes: a name of 3 units gives a key of 14 bytes
// whose length field says 12. With an empty name and an item's own id as the parent, it is the key
// of that item's thread record.
Bytes Volume::CatalogKey(uint32_t parent, const std::u16string& name) {
  Bytes k(8 + 2 * name.size(), 0);
  be::put<uint16_t>(&k[0], static_cast<uint16_t>(6 + 2 * name.size()));
  be::put<uint32_t>(&k[2], parent);
  be::put<uint16_t>(&k[6], static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) be::put<uint16_t>(&k[8 + 2 * i], name[i]);
  return k;
}

// Accepts only file and folder records at least as long as their structs, which is what lets the
// callers cast `record` to CatalogFile or CatalogFolder without another size check. Threads give
// false too; by then parent, name, record and type may already be overwritten.
static bool ParseEntry(const uint8_t* rec, size_t len, CatEntry* e) {
  if (len < 8) return false;
  const size_t ks = 2u + be::u16(rec);
  // The record must hold the whole key and at least the two bytes of the record type that follow
  // it.
  if (ks < 8 || ks + 2 > len) return false;
  e->parent = be::u32(rec + 2);
  e->name = NameInKey(rec);
  e->record.assign(rec + ks, rec + len);
  e->type = be::get<int16_t>(rec + ks);
  e->link = false;
  if (e->type == kRecFolder && e->record.size() >= sizeof(CatalogFolder)) {
    e->cnid = be::u32(&e->record[8]);
    return true;
  }
  if (e->type == kRecFile && e->record.size() >= sizeof(CatalogFile)) {
    e->cnid = be::u32(&e->record[8]);
    return true;
  }
  return false;
}

// The name in `entry` comes from the key stored in the tree, not from the one asked for. The two
// can differ where the tree's key order treats them as equal, and Rename relies on that.
uint32_t Volume::LookupChild(uint32_t parent, const std::u16string& name, CatEntry* entry) const {
  Bytes rec;
  bool found = false;
  uint32_t rc = m_catalog.Find(CatalogKey(parent, name), &rec, &found);
  if (rc) return rc;
  if (!found) return OMVL_E_NOT_FOUND;
  return ParseEntry(rec.data(), rec.size(), entry) ? 0 : OMVL_E_BAD_STATE;
}

// Goes by way of the thread: the key (cnid, empty name) leads to the parent id and name, and these
// to the item's own record. If the thread of id 20 says parent 2 and name "a", the second search
// is for (2, "a"). An item without a thread is not found by id.
uint32_t Volume::LookupId(uint32_t cnid, CatEntry* entry) const {
  Bytes rec;
  bool found = false;
  uint32_t rc = m_catalog.Find(CatalogKey(cnid, u""), &rec, &found);
  if (rc) return rc;
  if (!found) return OMVL_E_NOT_FOUND;
  const size_t ks = 2u + be::u16(rec.data());
  // The fixed part of the thread has to be there before its name count is read; the check below
  // then covers the name itself.
  if (rec.size() < ks + 10) return OMVL_E_BAD_STATE;
  const uint8_t* t = rec.data() + ks;
  const int16_t type = be::get<int16_t>(t);
  if (type != kRecFolderThread && type != kRecFileThread) return OMVL_E_BAD_STATE;
  const size_t n = be::u16(t + 8);
  if (n > kMaxNameUnits || rec.size() < ks + 10 + 2 * n) return OMVL_E_BAD_STATE;
  std::u16string name(n, u'\0');
  for (size_t i = 0; i < n; ++i) name[i] = be::u16(t + 10 + 2 * i);
  rc = LookupChild(be::u32(t + 4), name, entry);
  if (rc == OMVL_E_NOT_FOUND) return OMVL_E_BAD_STATE;  // thread without its record
  return rc;
}

// The volume's name is the name of its root folder, which SetLabel changes.
uint32_t Volume::VolumeName(std::u16string* name) const {
  CatEntry root;
  uint32_t rc = LookupId(kRootFolderId, &root);
  if (rc) return rc;
  *name = root.name;
  return 0;
}

// Puts the target's record, type and id in place of the link's, but leaves parent and name as
// those of the link. Such an entry no longer gives the key of the record it holds, so it must not
// go to UpdateRecord or RemoveEntry; `link` tells callers so. Anything that is not a link is left
// as it is, with 0 returned.
uint32_t Volume::ResolveLink(CatEntry* entry) const {
  if (entry->type != kRecFile) return 0;
  const auto* f = reinterpret_cast<const CatalogFile*>(entry->record.data());
  const uint32_t type = f->fileType, creator = f->fileCreator;
  std::u16string target;
  uint32_t dir = 0;
  // The number in permissions.special names the target: 57 leads to "iNode57" in the private
  // folder. Where that folder's id is 0, the link stays an ordinary file entry.
  if (type == kTypeHardLink && creator == kCreatorHfsPlus && m_privateDir) {
    dir = m_privateDir;
    target = Ascii("iNode" + std::to_string(static_cast<uint32_t>(f->permissions.special)));
  } else if (type == kTypeFolderAlias && creator == kCreatorMacs && m_privateDirLinks) {
    dir = m_privateDirLinks;
    target = Ascii("dir_" + std::to_string(static_cast<uint32_t>(f->permissions.special)));
  } else {
    return 0;
  }
  CatEntry t;
  uint32_t rc = LookupChild(dir, target, &t);
  // A link whose target is gone is reported as damage, so that callers do not take it for a name
  // that does not exist.
  if (rc) return rc == OMVL_E_NOT_FOUND ? OMVL_E_BAD_STATE : rc;
  entry->record = t.record;
  entry->type = t.type;
  entry->cnid = t.cnid;
  entry->link = true;
  return 0;
}

// Walks down from the root folder, one component at a time. Empty components are skipped, so
// "/a//b/" means "/a/b", and "" and "/" give the root. Links are resolved at each step, so a
// folder link may stand in the middle of a path, and the last component too comes back as its
// target.
uint32_t Volume::LookupPath(const std::string& path, CatEntry* entry) const {
  uint32_t rc = LookupId(kRootFolderId, entry);
  if (rc) return rc;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    // Tested before each step down: a file may end a path but not have anything below it.
    if (entry->type != kRecFolder) return OMVL_E_INVALID_PATH;
    std::u16string name;
    if (!NameFromUtf8(path.substr(i, j - i), &name)) return OMVL_E_INVALID_PATH;
    const uint32_t parent = entry->cnid;
    if ((rc = LookupChild(parent, name, entry))) return rc;
    if ((rc = ResolveLink(entry))) return rc;
    i = j;
  }
  return 0;
}

// Only the parent has to exist; the last name is converted but not looked up, so this also serves
// the target of a Rename. "/a/b/" gives the folder "/a" and the name "b"; a bare "b" gives the
// root folder as parent.
uint32_t Volume::SplitParent(const std::string& path, CatEntry* parent,
                             std::u16string* name) const {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : p.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
  // An empty path or "/" ends here, so calls that start with SplitParent cannot reach the root
  // folder itself.
  if (leaf.empty()) return OMVL_E_INVALID_PATH;
  if (!NameFromUtf8(leaf, name)) return OMVL_E_INVALID_PATH;
  uint32_t rc = LookupPath(dir, parent);
  if (rc) return rc == OMVL_E_NOT_FOUND ? OMVL_E_INVALID_PATH : rc;
  if (parent->type != kRecFolder) return OMVL_E_INVALID_PATH;
  return 0;
}

// Items that the calls for removing, renaming and setting attributes refuse to touch. The ids
// below kFirstUserId take in the root folder.
bool Volume::Protected(const CatEntry& e) const {
  if (e.cnid < kFirstUserId || e.cnid == m_privateDir || e.cnid == m_privateDirLinks) return true;
  // The journal's names count only directly in the root folder; a ".journal" further down is an
  // ordinary file unless its type says otherwise.
  if (e.parent == kRootFolderId && (e.name == u".journal" || e.name == u".journal_info_block"))
    return true;
  if (e.type == kRecFile) {
    const auto* f = reinterpret_cast<const CatalogFile*>(e.record.data());
    if (static_cast<uint32_t>(f->fileType) == kTypeJournal) return true;
  }
  return false;
}

// Advances the counter in the header held in memory. An id handed out is not given back if the
// caller fails later, which only leaves a gap in the numbering.
uint32_t Volume::NextCnid(uint32_t* cnid) {
  const uint32_t id = m_vh.nextCatalogID;
  // Ids are not reused here: running out is refused rather than wrapped.
  if (id < kFirstUserId || id == UINT32_MAX) return OMVL_E_NO_SPACE;
  m_vh.nextCatalogID = id + 1;
  *cnid = id;
  return 0;
}

// The key is rebuilt from parent and name, so these must still be the ones the record is stored
// under.
uint32_t Volume::UpdateRecord(const CatEntry& entry) {
  return m_catalog.Replace(CatalogKey(entry.parent, entry.name), entry.record);
}

// Keeps a folder's own counts in step after an item was added to it (+1) or taken from it (-1),
// and stamps its dates. The folder is found through its thread.
uint32_t Volume::AdjustValence(uint32_t folder, int delta, bool childIsFolder) {
  CatEntry f;
  uint32_t rc = LookupId(folder, &f);
  if (rc) return rc;
  if (f.type != kRecFolder) return OMVL_E_BAD_STATE;
  auto* r = reinterpret_cast<CatalogFolder*>(f.record.data());
  // Counted in 64 bits so that 0 - 1 gives -1 and is then held at 0, instead of wrapping to
  // 4294967295.
  const int64_t v = static_cast<int64_t>(static_cast<uint32_t>(r->valence)) + delta;
  r->valence = static_cast<uint32_t>(std::max<int64_t>(v, 0));
  // Only folders that carry the flag keep a separate count of subfolders; in others the field is
  // left alone.
  if (childIsFolder && (r->flags & kFlagHasFolderCount)) {
    const int64_t c = static_cast<int64_t>(static_cast<uint32_t>(r->folderCount)) + delta;
    r->folderCount = static_cast<uint32_t>(std::max<int64_t>(c, 0));
  }
  const uint32_t now = HfsNow();
  r->contentModDate = now;
  r->attributeModDate = now;
  return UpdateRecord(f);
}

// `parent` must be the id of a folder. The item's record goes in first, then its thread, then the
// parent's counts and the header's counts, so the totals move only once both records exist.
uint32_t Volume::CreateEntry(uint32_t parent, const std::u16string& name, bool folder,
                             CatEntry* made) {
  uint32_t rc = BeginChange();
  if (rc) return rc;
  CatEntry exists;
  rc = LookupChild(parent, name, &exists);
  if (rc == 0) return OMVL_E_EXISTS;
  // Only a clean "not found" lets the creation go on; a failed search says nothing about whether
  // the name is free.
  if (rc != OMVL_E_NOT_FOUND) return rc;
  uint32_t cnid = 0;
  if ((rc = NextCnid(&cnid))) return rc;
  const uint32_t now = HfsNow();
  Bytes data;
  if (folder) {
    data.assign(sizeof(CatalogFolder), 0);
    auto* r = reinterpret_cast<CatalogFolder*>(data.data());
    r->recordType = kRecFolder;
    r->folderID = cnid;
    r->createDate = r->contentModDate = r->attributeModDate = r->accessDate = now;
    r->permissions.ownerID = kUnknownOwner;
    r->permissions.groupID = kUnknownOwner;
    r->permissions.fileMode = kModeFolder;
  } else {
    data.assign(sizeof(CatalogFile), 0);
    auto* r = reinterpret_cast<CatalogFile*>(data.data());
    r->recordType = kRecFile;
    // A file may lack a thread, so the flag states that this one has it. The volume check reports
    // a missing thread of a file only when the flag is set.
    r->flags = kFlagThreadExists;
    r->fileID = cnid;
    r->createDate = r->contentModDate = r->attributeModDate = r->accessDate = now;
    r->permissions.ownerID = kUnknownOwner;
    r->permissions.groupID = kUnknownOwner;
    r->permissions.fileMode = kModeFile;
  }
  const Bytes key = CatalogKey(parent, name);
  if ((rc = m_catalog.Insert(key, data))) return rc;
  if ((rc = m_catalog.Insert(CatalogKey(cnid, u""), ThreadRecord(folder, parent, name)))) {
    // Without its thread the new item could not be found by id, so its record is taken out again.
    m_catalog.Remove(key);
    return rc;
  }
  if ((rc = AdjustValence(parent, +1, folder))) return rc;
  if (folder)
    m_vh.folderCount = m_vh.folderCount + 1;
  else
    m_vh.fileCount = m_vh.fileCount + 1;
  made->parent = parent;
  made->name = name;
  made->record = data;
  made->type = folder ? kRecFolder : kRecFile;
  made->cnid = cnid;
  made->link = false;
  return 0;
}

// Releases the blocks listed in `extents` and empties the fork in memory; the catalog record that
// describes the fork is not rewritten. LoadOverflow must have run before, or the extents past the
// first eight would not be listed and their blocks would stay allocated.
uint32_t Volume::FreeFork(Fork* fork) {
  uint32_t rc = LoadBitmap();
  if (rc) return rc;
  for (const Extent& e : fork->extents) Release(e);
  // Noted before the list is cleared: the fork's own record has room for eight extents, so a ninth
  // means that there are records in the extents overflow file to bring up to date.
  const bool hadOverflow = fork->extents.size() > 8;
  fork->extents.clear();
  fork->logicalSize = 0;
  fork->totalBlocks = 0;
  if (hadOverflow && (rc = SaveOverflow(*fork))) return rc;
  return 0;
}

// Works in two passes: the walk only collects keys and block runs, and the changes follow.
// Removing records during the walk would shift the leaf nodes being read.
uint32_t Volume::RemoveAttributes(uint32_t cnid) {
  if (!m_attributes.present()) return 0;
  // The lowest key for this id: everything after the id is zero, so the walk begins at the id's
  // first attribute, if it has one.
  Bytes start(kAttrKeyFixed, 0);
  be::put<uint16_t>(&start[0], kAttrKeyFixed - 2);
  be::put<uint32_t>(&start[4], cnid);
  std::vector<Bytes> keys;
  std::vector<Extent> blocks;
  uint32_t rc = m_attributes.Walk(start, [&](const uint8_t* r, size_t len) {
    // Keys are grouped by id, so the first other id ends the walk.
    if (be::u32(r + 4) != cnid) return false;
    const size_t ks = 2u + be::u16(r);
    keys.emplace_back(r, r + ks);
    if (len >= ks + 16) {
      const uint8_t* d = r + ks;
      const uint32_t type = be::u32(d);
      // Both kinds have an 8-byte header. A fork record then has 16 bytes of sizes before its
      // eight extents, which puts them at 24; an extents record has them at 8. Other kinds hold no
      // extents to release.
      const uint8_t* ext =
          type == kAttrRecFork ? d + 8 + 16 : (type == kAttrRecExtents ? d + 8 : nullptr);
      // The 64 bytes are eight extents of 8 bytes each, start block and count; those with a count
      // of 0 are unused slots.
      if (ext && len >= static_cast<size_t>(ext - r) + 64)
        for (int i = 0; i < 8; ++i)
          if (be::u32(ext + 8 * i + 4))
            blocks.push_back({be::u32(ext + 8 * i), be::u32(ext + 8 * i + 4)});
    }
    return true;
  });
  if (rc) return rc;
  if ((rc = LoadBitmap())) return rc;
  for (const Extent& e : blocks) Release(e);
  for (const Bytes& k : keys)
    if ((rc = m_attributes.Remove(k))) return rc;
  return 0;
}

// Makes no checks of its own: RemoveFile and RemoveFolder have to rule out protected, locked, open
// or linked items and folders that still hold something. The item's blocks and attributes go
// first, while its record still describes them, then the record, the thread and the counts.
uint32_t Volume::RemoveEntry(const CatEntry& e) {
  uint32_t rc = BeginChange();
  if (rc) return rc;
  const bool folder = e.type == kRecFolder;
  if (!folder) {
    auto* f = reinterpret_cast<const CatalogFile*>(e.record.data());
    Fork data, rsrc;
    ForkFromRecord(f->dataFork, e.cnid, kForkData, &data);
    ForkFromRecord(f->resourceFork, e.cnid, kForkResource, &rsrc);
    // Both forks are read in full before either is freed, so a failed read here leaves all their
    // blocks allocated.
    if ((rc = LoadOverflow(&data)) || (rc = LoadOverflow(&rsrc))) return rc;
    if ((rc = FreeFork(&data)) || (rc = FreeFork(&rsrc))) return rc;
  }
  // The flags stand at offset 2 in file and folder records alike.
  const uint16_t flags = be::u16(&e.record[2]);
  if ((flags & kFlagHasAttributes) && (rc = RemoveAttributes(e.cnid))) return rc;
  if ((rc = m_catalog.Remove(CatalogKey(e.parent, e.name)))) return rc;
  // A file may have no thread, so not finding one is no failure.
  if ((rc = m_catalog.Remove(CatalogKey(e.cnid, u""))) && rc != OMVL_E_NOT_FOUND) return rc;
  if ((rc = AdjustValence(e.parent, -1, folder))) return rc;
  if (folder)
    m_vh.folderCount = m_vh.folderCount ? m_vh.folderCount - 1 : 0;
  else
    m_vh.fileCount = m_vh.fileCount ? m_vh.fileCount - 1 : 0;
  return WriteBitmap();
}

// The dates read here lie at the same offsets in file and folder records, so one path serves both.
// For a resolved link the name is the link's, while dates, size and flags are the target's.
uint32_t Volume::EntryToDir(const CatEntry& e, DirEntry* d) const {
  *d = DirEntry{};
  d->name = NameToUtf8(e.name);
  const uint8_t* r = e.record.data();
  d->isDir = e.type == kRecFolder;
  d->createTime = HfsToFileTime(be::u32(r + 12));
  d->modifyTime = HfsToFileTime(be::u32(r + 16));
  d->accessTime = HfsToFileTime(be::u32(r + 24));
  const uint16_t finder = be::u16(r + kFinderFlagsAt);
  // The values put in `attributes` are the Windows ones: 0x01 read-only, 0x02 hidden, 0x10
  // directory.
  if (finder & kFinderInvisible) d->attributes |= 0x02;
  if (d->isDir) {
    d->attributes |= 0x10;
  } else {
    const auto* f = reinterpret_cast<const CatalogFile*>(r);
    // Only the data fork counts towards the size; a resource fork does not show in it.
    d->size = f->dataFork.logicalSize;
    if (f->flags & kFlagFileLocked) d->attributes |= 0x01;
  }
  return 0;
}

uint32_t Volume::Stat(const std::string& path, DirEntry* entry) {
  CatEntry e;
  uint32_t rc = LookupPath(path, &e);
  if (rc) return rc;
  return EntryToDir(e, entry);
}

// Lists one level. The records of a folder's items all start with its id, so one walk from (id,
// empty name) meets them in a row. They are collected first, and links are resolved after the
// walk, since that takes searches of its own in the same tree.
uint32_t Volume::List(const std::string& folder, std::vector<DirEntry>* entries) {
  CatEntry dir;
  uint32_t rc = LookupPath(folder, &dir);
  if (rc) return rc;
  if (dir.type != kRecFolder) return OMVL_E_INVALID_PATH;
  entries->clear();
  std::vector<CatEntry> found;
  // The visitor can only say "stop", which also marks the normal end of the folder, so damage is
  // carried out of the walk in this variable.
  uint32_t inner = 0;
  rc = m_catalog.Walk(CatalogKey(dir.cnid, u""), [&](const uint8_t* r, size_t len) {
    if (be::u32(r + 2) != dir.cnid) return false;
    CatEntry e;
    const size_t ks = 2u + be::u16(r);
    if (ks + 2 > len) {
      inner = OMVL_E_BAD_STATE;
      return false;
    }
    const int16_t type = be::get<int16_t>(r + ks);
    // The folder's own thread has the key the walk starts from; it is not one of the items.
    if (type == kRecFolderThread || type == kRecFileThread) return true;
    if (!ParseEntry(r, len, &e)) {
      inner = OMVL_E_BAD_STATE;
      return false;
    }
    found.push_back(std::move(e));
    return true;
  });
  if (rc) return rc;
  if (inner) return inner;
  for (CatEntry& e : found) {
    // Tested before ResolveLink, which replaces the id with that of the target.
    if (e.cnid == m_privateDir || e.cnid == m_privateDirLinks) continue;
    if (!e.name.empty() && e.name[0] == 0) continue;
    if ((rc = ResolveLink(&e))) return rc;
    DirEntry d;
    EntryToDir(e, &d);
    entries->push_back(std::move(d));
  }
  return 0;
}

uint32_t Volume::RemoveNode(const std::string& path, bool folder) {
  uint32_t rc = RequireWrite();
  if (rc) return rc;
  return folder ? RemoveFolder(path) : RemoveFile(path);
}

uint32_t Volume::RemoveFolder(const std::string& path) {
  CatEntry e;
  uint32_t rc = LookupPath(path, &e);
  if (rc) return rc;
  if (e.type != kRecFolder) return OMVL_E_INVALID_PATH;
  // LookupPath has already followed a link in the last place, so without this test a folder link
  // would lead to the removal of the folder it points to. `link` speaks of the last component
  // only, as each step down resets it.
  if (e.link || Protected(e)) return OMVL_E_ACCESS_DENIED;
  // Only empty folders are removed; nothing is deleted recursively.
  if (reinterpret_cast<const CatalogFolder*>(e.record.data())->valence != 0)
    return OMVL_E_ACCESS_DENIED;
  return RemoveEntry(e);
}

// The last name is looked up with LookupChild, not LookupPath, so a link is seen as itself and can
// be refused below instead of being followed to its target.
uint32_t Volume::RemoveFile(const std::string& path) {
  CatEntry parent, e;
  std::u16string name;
  uint32_t rc = SplitParent(path, &parent, &name);
  if (rc) return rc;
  if ((rc = LookupChild(parent.cnid, name, &e))) return rc;
  if (e.type == kRecFolder) return OMVL_E_IS_FOLDER;
  const auto* f = reinterpret_cast<const CatalogFile*>(e.record.data());
  // Hard links share one inode whose link count would have to follow.
  if ((static_cast<uint32_t>(f->fileType) == kTypeHardLink && f->fileCreator == kCreatorHfsPlus) ||
      (static_cast<uint32_t>(f->fileType) == kTypeFolderAlias && f->fileCreator == kCreatorMacs))
    return OMVL_E_NOT_SUPPORTED;
  if (Protected(e)) return OMVL_E_ACCESS_DENIED;
  if (f->flags & kFlagFileLocked) return OMVL_E_ACCESS_DENIED;
  // m_open holds weak references by id: an entry whose file object is gone does not block the
  // removal.
  auto it = m_open.find(e.cnid);
  if (it != m_open.end() && !it->second.expired()) return OMVL_E_FILE_ACCESS;
  return RemoveEntry(e);
}

// The source is found without resolving a link in the last place, so a link is moved as a link. An
// existing item at the target is not replaced.
uint32_t Volume::Rename(const std::string& from, const std::string& to) {
  uint32_t rc = RequireWrite();
  if (rc) return rc;
  CatEntry srcParent, src, dstParent;
  std::u16string srcName, dstName;
  if ((rc = SplitParent(from, &srcParent, &srcName))) return rc;
  if ((rc = LookupChild(srcParent.cnid, srcName, &src))) return rc;
  if (Protected(src)) return OMVL_E_ACCESS_DENIED;
  if ((rc = SplitParent(to, &dstParent, &dstName))) return rc;
  CatEntry clash;
  rc = LookupChild(dstParent.cnid, dstName, &clash);
  // The target name may lead back to the source itself, for example "Readme" to "README" in a tree
  // whose order ignores case. That is a change of spelling and not a clash.
  const bool sameKey = rc == 0 && clash.cnid == src.cnid;
  if (rc == 0 && !sameKey) return OMVL_E_EXISTS;
  if (rc && rc != OMVL_E_NOT_FOUND) return rc;
  if (sameKey && clash.name == dstName) return 0;
  if (src.type == kRecFolder) {
    // A folder cannot go below itself.
    uint32_t id = dstParent.cnid;
    // Climbs from the target folder to the root through the threads. Moving folder 20 into folder
    // 30, whose parent is 20, meets 30, then 20, and is refused. The guard ends the climb if
    // damaged parent ids form a circle.
    for (int guard = 0; id != kRootFolderId && guard < 4096; ++guard) {
      if (id == src.cnid) return OMVL_E_BAD_PARAMETER;
      CatEntry up;
      if ((rc = LookupId(id, &up))) return rc;
      id = up.parent;
    }
    if (id == src.cnid) return OMVL_E_BAD_PARAMETER;
  }
  if ((rc = BeginChange())) return rc;
  const Bytes oldKey = CatalogKey(src.parent, src.name);
  const Bytes newKey = CatalogKey(dstParent.cnid, dstName);
  // When the tree takes both keys for the same one, the old record has to go before the new one
  // can be inserted. Otherwise the new one goes in first, so that a failure between the two steps
  // leaves the item under at least one name.
  if (sameKey) {
    if ((rc = m_catalog.Remove(oldKey)) || (rc = m_catalog.Insert(newKey, src.record))) return rc;
  } else {
    if ((rc = m_catalog.Insert(newKey, src.record)) || (rc = m_catalog.Remove(oldKey))) return rc;
  }
  const bool folder = src.type == kRecFolder;
  // The id does not change, so the thread keeps its key and only its parent and name are
  // rewritten.
  if ((rc = m_catalog.Replace(CatalogKey(src.cnid, u""),
                              ThreadRecord(folder, dstParent.cnid, dstName))))
    return rc;
  // A new name within the same folder leaves its counts as they are.
  if (dstParent.cnid != src.parent) {
    if ((rc = AdjustValence(src.parent, -1, folder)) ||
        (rc = AdjustValence(dstParent.cnid, +1, folder)))
      return rc;
  }
  return 0;
}

// The label is part of the root folder's key, so its record is taken out and inserted again under
// the new name. Removing comes first because the new label may compare equal to the old one. The
// thread is then rewritten to match, as LookupId needs it to find the root.
uint32_t Volume::SetLabel(const std::string& label) {
  uint32_t rc = RequireWrite();
  if (rc) return rc;
  std::u16string name;
  if (!NameFromUtf8(label, &name)) return OMVL_E_BAD_PARAMETER;
  CatEntry root;
  if ((rc = LookupId(kRootFolderId, &root))) return rc;
  if ((rc = BeginChange())) return rc;
  if ((rc = m_catalog.Remove(CatalogKey(kRootParentId, root.name)))) return rc;
  if ((rc = m_catalog.Insert(CatalogKey(kRootParentId, name), root.record))) return rc;
  return m_catalog.Replace(CatalogKey(kRootFolderId, u""), ThreadRecord(true, kRootParentId, name));
}

// Of the attribute bits only hidden (0x02) and, for files, read-only (0x01) are stored; others are
// ignored. A bit that is not given is cleared.
uint32_t Volume::SetAttributes(const std::string& path, uint32_t attributes) {
  uint32_t rc = RequireWrite();
  if (rc) return rc;
  CatEntry e;
  if ((rc = LookupPath(path, &e))) return rc;
  if (e.link || Protected(e)) return OMVL_E_ACCESS_DENIED;
  if ((rc = BeginChange())) return rc;
  uint8_t* r = e.record.data();
  uint16_t finder = be::u16(r + kFinderFlagsAt);
  // Only the one bit changes; the other Finder flags share this field and must survive. The same
  // holds for the file flags below, among them the one for the thread.
  finder = (attributes & 0x02) ? (finder | kFinderInvisible) : (finder & ~kFinderInvisible);
  be::put<uint16_t>(r + kFinderFlagsAt, finder);
  if (e.type == kRecFile) {
    uint16_t flags = be::u16(r + 2);
    flags = (attributes & 0x01) ? (flags | kFlagFileLocked) : (flags & ~kFlagFileLocked);
    be::put<uint16_t>(r + 2, flags);
  }
  // Offset 20 is the date of the last change to the record itself, apart from the content date at
  // 16.
  be::put<uint32_t>(r + 20, HfsNow());
  return UpdateRecord(e);
}

uint32_t Volume::SetTimes(const std::string& path, uint64_t create, uint64_t modify,
                          uint64_t access) {
  uint32_t rc = RequireWrite();
  if (rc) return rc;
  CatEntry e;
  if ((rc = LookupPath(path, &e))) return rc;
  // The entry now holds the target's record under the link's name, so writing it back would
  // overwrite the link.
  if (e.link) return OMVL_E_NOT_SUPPORTED;
  if ((rc = BeginChange())) return rc;
  uint8_t* r = e.record.data();
  // A zero time leaves that time as it is.
  if (create) be::put<uint32_t>(r + 12, FileTimeToHfs(create));
  if (modify) be::put<uint32_t>(r + 16, FileTimeToHfs(modify));
  if (access) be::put<uint32_t>(r + 24, FileTimeToHfs(access));
  // Set even when all three times given are zero.
  be::put<uint32_t>(r + 20, HfsNow());
  return UpdateRecord(e);
}

}  // namespace omvl::hfs
