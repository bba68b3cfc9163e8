// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/mountedfs.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/core/trace.h"

namespace omvl {

// The block may be null, as it is for a host folder; such an object gets its volume through Adopt
// and never goes through Mount, which dereferences m_block.
MountedFs::MountedFs(OMVL::CStrings* strings, OMVL::CTime* time, OMVL::CRWBlock* block)
    : m_strings(strings), m_time(time), m_block(block), m_dev(block) {}

// Teardown runs from the top layer down: open contents are flushed first, then the volume, then
// the block, so what one layer writes out reaches the next before that one is flushed. Objects
// still held by callers are not deleted here, only cut off.
MountedFs::~MountedFs() {
  for (FsObject* o : m_objects) o->Unmounted();
  m_objects.clear();
  // Deleted only after the loop has cleared its m_fs, so its destructor does not call Detach on
  // this object.
  delete m_cwdObject;
  if (m_volume) m_volume->Flush();
  m_volume.reset();
  if (m_block) m_block->Flush();
}

// Tries a writable mount first where that is allowed, then a read-only one. On failure m_volume
// stays empty, while the kind and the damage remain for the caller to ask about.
uint32_t MountedFs::Mount() {
  if (m_dev.size() == 0) return OMVL::OMVL_E_NO_DEVICE;
  const Recognition found = Recognise(m_dev);
  // What was found is named even when it cannot be mounted.
  m_kind = found.kind;
  m_damage = found.damage;
  const FsDriver* driver = found.driver;
  if (!driver || !driver->Mount) {
    if (found.kind != FsKind::Unknown) Trace("omvl: %s\n", DescribeDamage(found).c_str());
    return found.status ? found.status : OMVL::OMVL_E_UNKNOWN_FS;
  }
  // A volume cut short is only ever read: a write could land past its end.
  bool writable = !m_block->IsReadOnly() && found.status != OMVL::OMVL_E_VOLUME_TRUNCATED;
  if (found.status) Trace("omvl: %s; mounting read-only\n", DescribeDamage(found).c_str());
  uint32_t rc = driver->Mount(m_dev, writable, &m_volume);
  if (rc && writable) {
    // A volume that refuses writing (a journal to replay, say) can still
    // be read.
    Trace("omvl: %s refused a writable mount (0x%x), mounting read-only\n", driver->name, rc);
    // Whatever the failed attempt left behind is dropped before the driver mounts the same device
    // again.
    m_volume.reset();
    writable = false;
    rc = driver->Mount(m_dev, false, &m_volume);
  }
  if (rc) {
    m_volume.reset();
    // The driver took the signature but not the rest: a damaged volume of
    // its kind, not an unknown one.
    if (rc == OMVL::OMVL_E_UNKNOWN_FS) rc = OMVL::OMVL_E_DAMAGED_FS;
    const bool damaged = rc == OMVL::OMVL_E_DAMAGED_FS || rc == OMVL::OMVL_E_BAD_STATE ||
                         rc == OMVL::OMVL_E_VOLUME_TRUNCATED;
    // Damage already described by the recognition is kept; this general text only fills the gap.
    if (damaged && m_damage.empty()) {
      char text[64];
      std::snprintf(text, sizeof text, "its structures cannot be read (0x%08X)", rc);
      m_damage = text;
    }
    if (damaged) {
      Recognition failed = found;
      failed.damage = m_damage;
      Trace("omvl: %s\n", DescribeDamage(failed).c_str());
    } else {
      Trace("omvl: %s volume not mounted (0x%x)\n", DisplayName(found.kind), rc);
    }
    return rc;
  }
  if (!m_volume) return OMVL::OMVL_E_BAD_STATE;
  m_writable = writable;
  return 0;
}

// Nothing is probed, so m_kind stays Unknown and GetName answers with the given name. Only the
// pointer is stored, so the text must outlive this object; a string constant does.
void MountedFs::Adopt(std::unique_ptr<FsVolume> volume, const char* name, bool writable) {
  m_volume = std::move(volume);
  m_name = name;
  m_writable = writable;
}

const char* MountedFs::GetName() { return m_name ? m_name : KindName(m_kind); }

bool MountedFs::utf8Names() const { return TypeBitsOf(m_kind) == FSTYPE_EXT; }

// Made on first request and marked persistent, so a caller's Release leaves it alone and the
// destructor here frees it. Returns null when memory runs out.
OMVL::CFsObject* MountedFs::GetCurrentDir() {
  if (!m_cwdObject) m_cwdObject = new (std::nothrow) FsObject(this, nullptr, true);
  return m_cwdObject;
}

// Works on the text alone and does not ask whether the path exists. With the current folder
// "/a/b", the name "../c//d" gives the parts a, b, then loses b, gains c, skips the empty part and
// gains d: "/a/c/d".
std::string MountedFs::Resolve(const std::string& name) const {
  std::vector<std::string> parts;
  auto push = [&parts](const std::string& text) {
    size_t i = 0;
    while (i <= text.size()) {
      size_t j = text.find_first_of("/\\", i);
      // With no separator left, j is the end of the text, and the step to j + 1 then ends the
      // loop.
      if (j == std::string::npos) j = text.size();
      std::string part = text.substr(i, j - i);
      if (part == "..") {
        // At the root there is nothing to pop, so ".." stays at the root.
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      i = j + 1;
    }
  };
  bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\');
  if (!absolute) push(m_cwd);
  push(name);
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The path is stored as given, so it should already have come through Resolve. A failure leaves
// the current folder as it was.
uint32_t MountedFs::ChangeDir(const std::string& path) {
  DirEntry e;
  if (uint32_t rc = m_volume->Stat(path, &e)) return rc;
  if (!e.isDir) return OMVL::OMVL_E_INVALID_PATH;
  m_cwd = path;
  return 0;
}

// One failing object does not keep the rest from being flushed; the first error is the one
// reported.
uint32_t MountedFs::FlushObjects() {
  uint32_t first = 0;
  for (FsObject* o : m_objects) {
    uint32_t rc = o->Flush();
    if (rc && !first) first = rc;
  }
  return first;
}

// ---------------------------------------------------------------------------

FsObject::FsObject(MountedFs* fs, const std::string* path, bool persistent)
    : m_fs(fs),
      m_current(path == nullptr),
      m_path(path ? *path : std::string()),
      m_persistent(persistent) {
  // Registers the object so that the unmount can reach it; the destructor takes it out again.
  if (m_fs) m_fs->Attach(this);
}

// After an unmount m_fs is null and the file is gone, so an object that outlives its file system
// touches neither.
FsObject::~FsObject() {
  if (m_file) m_file->Flush();
  if (m_fs) m_fs->Detach(this);
}

std::string FsObject::path() const {
  if (m_current) return m_fs ? m_fs->cwd() : std::string("/");
  return m_path;
}

void FsObject::Release() {
  if (!m_persistent) delete this;
}

// Does not call Detach: ~MountedFs is walking the set of objects at this moment, and erasing the
// current element would invalidate its iterator.
void FsObject::Unmounted() {
  if (m_file) m_file->Flush();
  m_file.reset();
  m_fs = nullptr;
}

uint32_t FsObject::Flush() { return m_file ? m_file->Flush() : 0; }

// On success m_file is set, which the read, write and resize calls rely on. A handle opened for
// writing also serves reads; one opened for reading is replaced at the first write.
uint32_t FsObject::OpenContents(bool forWrite) {
  if (!m_fs) return OMVL::OMVL_E_NO_VOLUME;
  if (m_file && (m_fileWritable || !forWrite)) return 0;
  if (forWrite && !m_fs->writable()) return OMVL::OMVL_E_ACCESS_DENIED;
  // The read handle is closed before the writable one is opened, so the object does not hold two
  // on one file. If the new open fails, the next use starts again without a handle.
  if (m_file) {
    if (uint32_t rc = m_file->Flush()) return rc;
    m_file.reset();
  }
  std::unique_ptr<FsFile> file;
  if (uint32_t rc = m_fs->volume()->Open(path(), forWrite, &file)) return rc;
  if (!file) return OMVL::OMVL_E_BAD_STATE;
  m_file = std::move(file);
  m_fileWritable = forWrite;
  return 0;
}

uint32_t FsObject::GetInfo(OMVL::FileInfo* info) {
  if (!info) return OMVL::OMVL_E_BAD_PARAMETER;
  if (!m_fs) return OMVL::OMVL_E_NO_VOLUME;
  DirEntry e;
  if (uint32_t rc = m_fs->volume()->Stat(path(), &e)) return rc;
  // While the contents are open their handle gives the size, as in GetSize, so both calls report
  // the same figure.
  if (m_file) e.size = m_file->Size();
  if (uint32_t rc = FillFileInfo(e, m_fs->utf8Names(), info)) return rc;
  // Has to follow FillFileInfo, which clears the whole record first.
  if (!e.isDir) info->firstSector = FirstSector();
  return 0;
}

// With the first cluster at byte 1048576, clusters of 4096 bytes and sectors of 512, cluster 10
// starts at byte 1089536, which is sector 2128.
uint64_t FsObject::FirstSector() const {
  uint64_t cluster = 0, count = 0;
  FsInfo fs;
  const uint32_t sector = m_fs->dev().sectorSize();
  // The order of the tests matters: GetInfo fills fs before its fields are read, and a zero
  // cluster size is caught before the division. The last test keeps the byte offset below from
  // overflowing.
  if (m_fs->volume()->FirstExtent(path(), &cluster, &count) != 0 ||
      m_fs->volume()->GetInfo(&fs) != 0 || fs.clusterSize == 0 || sector == 0 ||
      cluster > (UINT64_MAX - fs.firstClusterOffset) / fs.clusterSize)
    return 0;
  const uint64_t offset = fs.firstClusterOffset + cluster * fs.clusterSize;
  // A start that falls inside a sector cannot be loaded by sectors.
  return offset % sector == 0 ? offset / sector : 0;
}

uint32_t FsObject::SetInfo(const OMVL::FileInfo* info, uint32_t selector) {
  if (!info) return OMVL::OMVL_E_BAD_PARAMETER;
  if (!m_fs) return OMVL::OMVL_E_NO_VOLUME;
  // Selector 1 names the attributes; nothing else is asked of us.
  if (selector != 1) return OMVL::OMVL_E_NOT_SUPPORTED;
  if (!m_fs->writable()) return OMVL::OMVL_E_ACCESS_DENIED;
  uint32_t attributes = info->attributes;
  // FillFileInfo adds the folder bit from the entry's type, so it is taken out here; a record from
  // GetInfo can be passed back as it is.
  return m_fs->volume()->SetAttributes(path(), attributes & ~OMVL::FILE_ATTRIBUTE_FOLDER);
}

uint32_t FsObject::GetSize(uint64_t* size) {
  if (!size) return OMVL::OMVL_E_BAD_PARAMETER;
  if (!m_fs) return OMVL::OMVL_E_NO_VOLUME;
  if (m_file) {
    *size = m_file->Size();
    return 0;
  }
  DirEntry e;
  if (uint32_t rc = m_fs->volume()->Stat(path(), &e)) return rc;
  *size = e.isDir ? 0 : e.size;
  return 0;
}

uint32_t FsObject::SetSize(uint64_t size) {
  if (uint32_t rc = OpenContents(true)) return rc;
  return m_file->SetSize(size);
}

uint32_t FsObject::ReadAt(const uint64_t* offset, uint32_t* done, void* buffer, uint32_t length) {
  // Cleared before any check, so a call that fails early reports no bytes moved.
  if (done) *done = 0;
  if (!offset || (!buffer && length)) return OMVL::OMVL_E_BAD_PARAMETER;
  if (uint32_t rc = OpenContents(false)) return rc;
  uint32_t n = 0;
  uint32_t rc = m_file->Read(*offset, buffer, length, &n);
  // Set even when the read fails, so the caller sees how much arrived before the error.
  if (done) *done = n;
  return rc;
}

uint32_t FsObject::WriteAt(const uint64_t* offset, uint32_t* done, const void* buffer,
                           uint32_t length) {
  if (done) *done = 0;
  if (!offset || (!buffer && length)) return OMVL::OMVL_E_BAD_PARAMETER;
  // Runs for a length of zero too, so even an empty write is refused on a read-only volume.
  if (uint32_t rc = OpenContents(true)) return rc;
  uint32_t n = 0;
  uint32_t rc = m_file->Write(*offset, buffer, length, &n);
  if (done) *done = n;
  return rc;
}

// Joins one name to this object's path: "a" becomes "/a" below the root and "/docs/a" below
// "/docs". Success also means m_fs is not null, which CreateDir, CreateFile and Open count on.
uint32_t FsObject::Child(uint32_t type, const void* name, uint32_t nameLen,
                         std::string* out) const {
  if (!m_fs) return OMVL::OMVL_E_NO_VOLUME;
  std::string utf8;
  if (!NameToUtf8(type, name, nameLen, &utf8) || utf8.empty()) return OMVL::OMVL_E_BAD_PARAMETER;
  // Unlike Resolve, this takes a single part only, so a name cannot lead out of this folder or
  // several levels down.
  if (utf8.find_first_of("/\\") != std::string::npos || utf8 == "." || utf8 == "..")
    return OMVL::OMVL_E_INVALID_PATH;
  std::string base = path();
  *out = base == "/" ? "/" + utf8 : base + "/" + utf8;
  return 0;
}

uint32_t FsObject::CreateDir(uint32_t type, const void* name, uint32_t nameLen,
                             OMVL::CFsObject** created) {
  if (created) *created = nullptr;
  std::string p;
  if (uint32_t rc = Child(type, name, nameLen, &p)) return rc;
  if (!m_fs->writable()) return OMVL::OMVL_E_ACCESS_DENIED;
  uint32_t rc = m_fs->volume()->MkDir(p);
  if (rc == OMVL::OMVL_E_EXISTS) {
    DirEntry e;
    // A file of that name is still a conflict: the code is returned without an object.
    if (m_fs->volume()->Stat(p, &e) != 0 || !e.isDir) return rc;
  } else if (rc) {
    return rc;
  }
  // An entry that exists is handed out as well, with the code that says so.
  if (created) {
    *created = new (std::nothrow) FsObject(m_fs, &p);
    // The folder stays on the volume even though no object for it could be made.
    if (!*created) return OMVL::OMVL_E_NO_MEMORY;
  }
  return rc;
}

// A result of OMVL_E_EXISTS may come with an object, which the caller then has to release, as with
// CreateDir.
uint32_t FsObject::CreateFile(uint32_t type, const void* name, uint32_t nameLen,
                              OMVL::CFsObject** created) {
  if (created) *created = nullptr;
  std::string p;
  if (uint32_t rc = Child(type, name, nameLen, &p)) return rc;
  if (!m_fs->writable()) return OMVL::OMVL_E_ACCESS_DENIED;
  std::unique_ptr<FsFile> file;
  uint32_t rc = m_fs->volume()->Create(p, &file);
  if (rc == OMVL::OMVL_E_EXISTS) {
    DirEntry e;
    if (m_fs->volume()->Stat(p, &e) != 0 || e.isDir) return rc;
  } else if (rc) {
    return rc;
  }
  if (file) file->Flush();
  // The handle from Create is not passed on; the new object opens the contents itself when they
  // are first used.
  file.reset();
  if (created) {
    *created = new (std::nothrow) FsObject(m_fs, &p);
    if (!*created) return OMVL::OMVL_E_NO_MEMORY;
  }
  return rc;
}

uint32_t FsObject::Open(uint32_t type, const void* name, uint32_t nameLen,
                        OMVL::CFsObject** opened) {
  if (!opened) return OMVL::OMVL_E_BAD_PARAMETER;
  *opened = nullptr;
  std::string p;
  if (uint32_t rc = Child(type, name, nameLen, &p)) return rc;
  DirEntry e;
  // Only the entry's existence is checked, so trouble opening the contents shows at the first read
  // or write.
  if (uint32_t rc = m_fs->volume()->Stat(p, &e)) return rc;
  *opened = new (std::nothrow) FsObject(m_fs, &p);
  return *opened ? 0 : OMVL::OMVL_E_NO_MEMORY;
}

// The object stays usable, since a later read or write opens the contents again. The handle is
// dropped even when its flush fails.
uint32_t FsObject::Close() {
  if (!m_file) return 0;
  uint32_t rc = m_file->Flush();
  m_file.reset();
  m_fileWritable = false;
  return rc;
}

// ---------------------------------------------------------------------------

uint32_t FillFileInfo(const DirEntry& e, bool utf8Names, OMVL::FileInfo* info) {
  // The names are copied without a terminator and must be shorter than their fields, so these
  // zeros end them.
  std::memset(info, 0, sizeof *info);
  // Windows order: creation, last access, last write.
  info->time1 = e.createTime;
  info->time2 = e.accessTime;
  info->time3 = e.modifyTime;
  info->size = e.isDir ? 0 : e.size;
  info->attributes = e.attributes | (e.isDir ? OMVL::FILE_ATTRIBUTE_FOLDER : 0);
  info->attributes2 = 0;
  // A UTF-8 name too long for the field may still fit as UTF-16, where a character of three bytes
  // takes two. The length counts bytes here and 16-bit units in the other branch.
  if (utf8Names && e.name.size() < sizeof info->name) {
    std::memcpy(info->name, e.name.data(), e.name.size());
    info->nameLength = static_cast<uint16_t>(e.name.size());
    info->nameType = OMVL::STR_TYPE_8BIT;
  } else {
    std::u16string n;
    if (!Utf8ToUtf16(e.name, &n)) return OMVL::OMVL_E_BAD_PARAMETER;
    if (n.size() >= sizeof info->name / 2) return OMVL::OMVL_E_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < n.size(); ++i) le::put<uint16_t>(info->name + 2 * i, n[i]);
    info->nameLength = static_cast<uint16_t>(n.size());
    info->nameType = OMVL::STR_TYPE_UTF16;
  }
  if (!e.shortName.empty()) {
    bool ascii = true;
    for (char c : e.shortName) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    if (ascii && e.shortName.size() < sizeof info->shortName) {
      std::memcpy(info->shortName, e.shortName.data(), e.shortName.size());
      info->shortNameLength = static_cast<uint16_t>(e.shortName.size());
      info->shortNameType = OMVL::STR_TYPE_8BIT;
    } else {
      // A short name that cannot be converted or does not fit is left out with length zero, and
      // the call still succeeds; the long name, by contrast, fails it.
      std::u16string s;
      if (Utf8ToUtf16(e.shortName, &s) && s.size() < sizeof info->shortName / 2) {
        for (size_t i = 0; i < s.size(); ++i) le::put<uint16_t>(info->shortName + 2 * i, s[i]);
        info->shortNameLength = static_cast<uint16_t>(s.size());
        info->shortNameType = OMVL::STR_TYPE_UTF16;
      }
    }
  }
  return 0;
}

}  // namespace omvl
