// SPDX-License-Identifier: GPL-2.0-or-later
// The action log "stubact.log": for every action that changes disks, an
// entry written just before it runs (its parameters in readable form) and
// a result written just after. Steps record their actions with the ">> "
// prefix and the "Virtual" flag set; the apply writes them again plainly.
//
// Logging never changes the outcome of an action: nothing here writes to
// the block or reads past the length the action had, and the callers
// ignore the answer. The file itself lies only in the logs folder, opened
// as our own regular file (never through a link, mode 0600), and every
// line passes the log's credential filter; passwords and the credential
// records of blocks are never read at all.
#include <cstring>

#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/actions/actnames.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/services/customliststore.h"
#include "mirel/mirel.h"
#include "unitext/unitext.h"

namespace actlog {

namespace {

constexpr char kVirtualPrefix[] = ">> ";
constexpr uint32_t kIdSize = sizeof(ObjID_tag);
// A file location's fields (_STUB_FILE_INFO).
constexpr uint32_t kFileHandleAt = 1, kFileIdAt = 9, kFilePathAt = 165, kFilePathSize = 1024;
constexpr uint32_t kVolumeNameBytes = 256;

}  // namespace

CPartition* Entry::PartOf(CBaseObj* o) {
  return CBaseObj::Valid(o) && o->IsPartObj() && CPartitionBase::Valid(static_cast<CPartition*>(o))
             ? static_cast<CPartition*>(o)
             : nullptr;
}

CDisk* Entry::DiskOf(CBaseObj* o) {
  return CBaseObj::Valid(o) && o->IsDiskObj() && CDiskBase::Valid(static_cast<CDisk*>(o))
             ? static_cast<CDisk*>(o)
             : nullptr;
}

Entry::Shown Entry::ShownAs(CBaseObj* o) {
  if (!CBaseObj::Valid(o)) return Shown::none;
  switch (o->GetObjType()) {
    case OBJ_TYPE_BASIC_VOLUME:
    case OBJ_TYPE_EXTENDED_PARTITION:
      return CPartitionBase::Valid(static_cast<CPartition*>(o)) ? Shown::partition : Shown::none;
    case OBJ_TYPE_DYNAMIC_VOLUME:
      return CDynamicVolume::Valid(static_cast<CDynamicVolume*>(o)) ? Shown::volume : Shown::none;
    case OBJ_TYPE_DISK:
      return CDiskBase::Valid(static_cast<CDisk*>(o)) ? Shown::disk : Shown::none;
    default:
      return Shown::none;
  }
}

void Entry::ObjectLines(CBaseObj* o, Shown kind) {
  switch (kind) {
    case Shown::partition:
      PartLines(static_cast<CPartition*>(o));
      break;
    case Shown::volume:
      VolumeLines(static_cast<CPartition*>(o));
      break;
    case Shown::disk:
      DiskLines(static_cast<CDisk*>(o));
      break;
    case Shown::none:
      break;
  }
}

std::string EntryBlock::Text(uint64_t at, uint64_t size) const {
  if (at >= m_length) {
    m_cut = true;
    return {};
  }
  if (size > m_length - at) size = m_length - at;
  const auto* p = reinterpret_cast<const char*>(m_data + at);
  return std::string(p, strnlen(p, size));
}

std::string EntryBlock::Masks(uint64_t at, uint64_t size) const {
  if (at >= m_length) {
    if (size) m_cut = true;
    return std::string(2, '\0');
  }
  if (size > m_length - at) {
    size = m_length - at;
    m_cut = true;
  }
  std::string list(reinterpret_cast<const char*>(m_data + at), size);
  list.append(2, '\0');
  return list;
}

CBaseObj* Entry::ObjectPlain(uint32_t handleAt, uint32_t idAt) {
  if (!block.Has(handleAt, 8)) return nullptr;
  const uint64_t handle = block.U64(handleAt);
  CBaseObj* o = nullptr;
  if (handle != 0) {
    o = ObjectFromHandle(handle);
  } else if (block.Has(idAt, kIdSize)) {
    const ObjID_tag id = block.Get<ObjID_tag>(idAt);
    o = man->GetObjByID(&id, 0, nullptr);
  }
  return CBaseObj::Valid(o) ? o : nullptr;
}

CPartition* Entry::PartPlain(uint32_t handleAt, uint32_t idAt) {
  return PartOf(ObjectPlain(handleAt, idAt));
}

CPartition* Entry::PartChecked(uint32_t handleAt, uint32_t idAt) {
  if (!block.Has(handleAt, 8)) return nullptr;
  const uint64_t handle = block.U64(handleAt);
  if (handle != 0)
    if (CPartition* part = PartOf(ObjectFromHandle(handle))) return part;
  if (!block.Has(idAt, kIdSize)) return nullptr;
  const ObjID_tag id = block.Get<ObjID_tag>(idAt);
  return PartOf(man->GetObjByID(&id, 0, nullptr));
}

CDisk* Entry::DiskPlain(uint32_t handleAt, uint32_t idAt) {
  return DiskOf(ObjectPlain(handleAt, idAt));
}

void Entry::Title(const char* text) { log->PutStr(text); }
void Entry::Num(const char* key, uint32_t value) { log->PutParam(key, value); }
void Entry::Num64(const char* key, uint64_t value) { log->PutParam(key, value); }
void Entry::Flag(const char* key, bool on) { log->PutFlag(key, on ? 1u : 0u); }
void Entry::Text(const char* key, const std::string& value) { log->PutParam(key, value.c_str()); }

void Entry::PartBlock(CPartition* part, bool source) {
  if (part) log->PutPart(part, source ? 1 : 0);
}

void Entry::PartLines(CPartition* part) {
  if (!part) return;
  Num("DiskNumber", part->GetDiskNumber());
  log->PutDiskParams(part->GetDisk());
  Num("PartitionNumber", part->GetPartRelativeNumber());
  Flag("Primary", part->IsPrimary());
  log->PutFS(part);
  log->PutLetter(part);
}

void Entry::DiskLines(CDisk* disk) {
  if (!disk) return;
  Num("DiskNumber", disk->GetDiskNumber());
  log->PutDiskParams(disk);
}

void Entry::VolumeLines(CPartition* volume) {
  char name[kVolumeNameBytes] = {};
  if (const char16_t* nt = volume->GetVolumeNameNt())
    if (utf16stoutf8s(name, nt, sizeof name) < 0) name[0] = '\0';
  name[sizeof name - 1] = '\0';
  Text("VolumeName", name);
  log->PutFS(volume);
  log->PutLetter(volume);
}

void Entry::FileLocation(uint32_t at, const char* pathKey, bool blankAfterPart) {
  if (block.U8(at) != 0)
    if (CPartition* part = PartChecked(at + kFileHandleAt, at + kFileIdAt)) {
      PartLines(part);
      if (blankAfterPart) Blank();
    }
  TextAt(pathKey, uint64_t{at} + kFilePathAt, kFilePathSize);
}

void Entry::MasksById(const char* title, uint32_t at) {
  const uint64_t id = block.U64(at);
  if (id == 0) return;
  // The list's own length bounds the read: it is found by its index.
  const uint32_t count = CustomListStore::GetCustomListCount();
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t listId = 0;
    uint32_t length = 0;
    const void* data = CustomListStore::GetCustomListAt(i, &listId, &length);
    if (listId != id || !data) continue;
    EntryBlock list(data, length);
    const std::string masks = list.Masks(0, length);
    if (masks[0] != '\0') log->PutMasks(masks.c_str(), title);
    return;
  }
}

void Entry::MasksInline(const char* title, uint64_t at, uint32_t size) {
  if (size == 0) return;
  const std::string masks = block.Masks(at, size);
  if (masks[0] != '\0') log->PutMasks(masks.c_str(), title);
}

bool Entry::PartThenTitle(CPartition* part, bool source, const char* title) {
  if (!part) return false;
  PartBlock(part, source);
  Title(title);
  return true;
}

void Entry::DiskSection(const char* title, CDisk* disk, bool blankAfter) {
  Title(title);
  DiskLines(disk);
  if (blankAfter) Blank();
}

void Entry::FileSection(const char* title, uint32_t at) {
  Blank();
  Title(title);
  FileLocation(at);
}

void Entry::FlagsWhenSet(uint32_t flags, std::span<const FlagBit> bits) {
  for (const FlagBit& b : bits)
    if (flags & (1u << b.bit)) Flag(b.key, true);
}

void Entry::CopyFlags(uint32_t flags, uint32_t hbOptionsAt) {
  Flag("Autoresize", flags & (1u << 0));
  Flag("SurfaceTest", flags & (1u << 1));
  Flag("Verify", flags & (1u << 2));
  Flag("VSSCopy", flags & (1u << 8));
  Num("HBOptions", block.U32(hbOptionsAt));
  Flag("PartRawCopy", flags & (1u << 3));
}

JRV_STATUS WriteNothing(Entry&) { return JRV_OK; }

namespace {

// The writer of a code, from the range that owns it.
CodeWriter FindWriter(int32_t code) {
  if (CodeWriter w = FindDiskCode(code)) return w;
  if (CodeWriter w = FindPartCode(code)) return w;
  if (CodeWriter w = FindUpdatedCode(code)) return w;
  if (CodeWriter w = FindWipeCode(code)) return w;
  if (CodeWriter w = FindBackupCode(code)) return w;
  if (CodeWriter w = FindBootCode(code)) return w;
  if (CodeWriter w = FindP2vCode(code)) return w;
  if (CodeWriter w = FindVDArcCode(code)) return w;
  return FindLayoutCode(code);
}

void PutResult(CLogFile* log, uint32_t result) {
  log->PutStr(nullptr);
  log->PutStr("[Result]");
  log->PutParam("Error", result);
  if (result == 0) return;
  const char* text = getErrorDescription(result);
  if (text && *text) log->PutStr(text);
}

const char* DisplayName(int32_t code) {
  const char* name = getActLogName(static_cast<uint32_t>(code));
  if (!name) name = getActCodeComment(static_cast<uint32_t>(code));
  return name;
}

}  // namespace

}  // namespace actlog

namespace actlog {

void WriteResultAfter(CLogFile* log, uint32_t result, bool isVirtual) {
  log->SetPrefix(isVirtual ? kVirtualPrefix : nullptr);
  PutResult(log, result);
  log->SetPrefix(nullptr);
}

JRV_STATUS WriteEntry(CStubMan* man, CLogFile* log, int32_t code, const void* block,
                      uint32_t length, uint32_t result, bool isVirtual) {
  log->PutBreakLine();
  log->SetPrefix(isVirtual ? kVirtualPrefix : nullptr);
  log->PutStr("[Environment]");
  log->PutOSVer();
  log->PutStr(nullptr);
  log->PutStr("[Operation]");
  log->PutStr(DisplayName(code));
  log->PutParam("Code", static_cast<uint32_t>(code));
  log->PutFlag("Virtual", isVirtual ? 1u : 0u);
  if (result != 0) log->PutFlag("CheckLock", 1u);
  log->PutStr(nullptr);

  Entry entry(man, CStubManBase::Of(man), log, block, length);
  entry.isVirtual = isVirtual;
  JRV_STATUS status = JRV_OK;
  if (CodeWriter writer = FindWriter(code)) status = writer(entry);
  // A block that does not hold what its code needs is reported, never
  // read past; a cut variable part (a list longer than its block) too.
  if (status == JRV_OK && entry.block.Cut()) status = kShortBlock;
  if (!entry.endsCall && result != 0) PutResult(log, result);
  // The prefix is cleared even when the entry ends early, so that it
  // never leaks into the lines of other writers of this file.
  log->SetPrefix(nullptr);
  return status;
}

const char* ProcessPriorityWord(uint32_t priority) {
  switch (priority) {
    case 1:
      return "Low";
    case 2:
      return "BelowNormal";
    case 3:
      return "AboveNormal";
    case 4:
      return "High";
    default:
      return nullptr;
  }
}

}  // namespace actlog
