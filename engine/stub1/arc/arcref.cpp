// SPDX-License-Identifier: GPL-2.0-or-later
// The reference records the engine builds, and the location block it hands
// to the host when it must ask where an archive part lies. The record's
// bytes are the container library's (polder/imgref.h); this side chooses
// sizes, types and locations.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/api/objid.h"
#include "engine/api/pathparams.h"
#include "engine/base/compbase.h"
#include "engine/base/diskbase.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace {

using polder::imgref_;

constexpr size_t kMaxRecordBytes = 0xFFFF;

std::string_view Text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// The bytes a label takes: the text and its zero.
size_t LabelBytes(std::string_view label) { return label.size() + 1; }

size_t AtLeastRoom(size_t length) { return std::max<size_t>(polder::kRefNameRoom, length); }

// A zeroed record of `size` bytes with its length set; null when it would
// not fit its 16-bit length or memory runs out.
imgref_* NewRecord(size_t size) {
  if (size > kMaxRecordBytes) return nullptr;
  auto* ref = static_cast<imgref_*>(std::calloc(1, size));
  if (ref) ref->size = static_cast<uint16_t>(size);
  return ref;
}

// A record with its strings, or null.
imgref_* Build(size_t size, std::string_view label, std::string_view file, std::string_view index) {
  imgref_* ref = NewRecord(size);
  if (ref && !polder::PutRefStrings(ref, label, file, index)) {
    std::free(ref);
    return nullptr;
  }
  return ref;
}

CStubManBase* ManagerOf(CStubMan* man) {
  CStubManBase* base = CStubManBase::Of(man);
  return CStubManBase::Valid(base) ? base : nullptr;
}

// The live partition a location block names in the manager's model.
CPartition* PartitionAt(CStubMan* man, const ObjID_tag& id) {
  CStubManBase* base = ManagerOf(man);
  if (!base) return nullptr;
  auto* part = dynamic_cast<CPartition*>(base->GetObjByID(&id, 0, nullptr));
  return CBaseObj::Valid(part) ? part : nullptr;
}

ObjID_tag LocationOf(const imgref_* ref) {
  ObjID_tag id;
  std::memcpy(&id, ref->location, sizeof id);
  return id;
}

void SetLocation(imgref_* ref, const ObjID_tag& id) {
  std::memcpy(ref->location, &id, sizeof ref->location);
}

// Copies at most `room - 1` bytes of `from` and a zero.
void CopyCut(char* to, size_t room, std::string_view from) {
  const size_t n = std::min(from.size(), room - 1);
  if (n) std::memcpy(to, from.data(), n);
  to[n] = 0;
}

}  // namespace

// ---- Builders ----------------------------------------------------------------------

imgref_* CArchive::CreateEmptyRef(const char* name) {
  const std::string_view file = Text(name);
  // Room for the name's zero and for the empty index name's.
  return Build(polder::kRefFixedBytes + 1 + AtLeastRoom(file.size() + 2), {}, file, {});
}

imgref_* CArchive::CreateEmptyRef3(const char* indexName, const char* archiveName, uint64_t guid,
                                   bool oldStyle, const char* label) {
  const std::string_view index = Text(indexName);
  const std::string_view file = Text(archiveName);
  const std::string_view text = Text(label);
  const size_t size = LabelBytes(text) + polder::kRefFixedBytes + AtLeastRoom(file.size()) + 1 +
                      polder::RefNameRoom(index.size()) + polder::kRefGuidTextChars + 2;
  imgref_* ref = NewRecord(size);
  if (!ref) return nullptr;
  if (oldStyle) ref->role |= ARCREF_MATCH_BY_NAME;
  uint8_t bytes[8];
  le::put<uint64_t>(bytes, guid);
  // The query goes first, so that the names are kept off it.
  if (!imgRef_SetGUID(ref, bytes, 1) || !polder::PutRefStrings(ref, text, file, index)) {
    std::free(ref);
    return nullptr;
  }
  return ref;
}

imgref_* CArchive::ReCreateEmptyRef3(const imgref_* ref, const char* indexName,
                                     const char* archiveName, bool oldStyle) {
  if (!ref || ref->size < polder::kRefFixedBytes) return nullptr;
  imgref_* fresh = CreateEmptyRef3(indexName, archiveName, imgRef_GetGUID(ref), oldStyle, nullptr);
  if (!fresh) return nullptr;
  fresh->role |= ref->role;
  fresh->kind = ref->kind;
  std::memcpy(fresh->location, ref->location, sizeof fresh->location);
  return fresh;
}

namespace {

// The type and location of a record made for an archive.
void PlaceFor(CArchive* arc, CStubMan* man, imgref_* ref) {
  if (arc->UseOmvlFile()) {
    ref->kind = ARCREF_VOLUME_FILE;
    ObjID_tag id{};
    if (man && CStubManBase::GetObjID(arc->GetOMVLPart(), &id) == JRV_OK) SetLocation(ref, id);
  } else if (arc->IsBurnToCD()) {
    ref->kind = ARCREF_REMOVABLE;
  } else if (arc->IsNULL()) {
    ref->kind = ARCREF_NULL_TARGET;
  } else {
    ref->kind = ARCREF_HOST_FILE;
  }
}

}  // namespace

imgref_* CArchive::CreateCommonRef(CStubMan* man, const char* label, const char* name,
                                   uint8_t role) {
  const std::string_view text = Text(label);
  const std::string_view file = Text(name);
  imgref_* ref = Build(LabelBytes(text) + AtLeastRoom(file.size() + 1) + polder::kRefFixedBytes + 1,
                       text, file, {});
  if (!ref) return nullptr;
  PlaceFor(this, man, ref);
  ref->role = role;
  return ref;
}

imgref_* CArchive::CreateCommonRef2(CStubMan* man, const char* label, const char* indexName,
                                    const char* archiveName, uint8_t role) {
  const std::string_view text = Text(label);
  const std::string_view file = Text(archiveName);
  const std::string_view index = Text(indexName);
  imgref_* ref = Build(LabelBytes(text) + AtLeastRoom(file.size()) + AtLeastRoom(index.size()) +
                           polder::kRefFixedBytes + 2,
                       text, file, index);
  if (!ref) return nullptr;
  PlaceFor(this, man, ref);
  ref->role = role;
  return ref;
}

// ---- The host's location block --------------------------------------------------------

_PATH_PARAMS* CArchive::getPathParams(const imgref_* ref, CStubMan* man) {
  if (!ref || ref->size < polder::kRefFixedBytes) return nullptr;
  auto* p = static_cast<_PATH_PARAMS*>(std::calloc(1, sizeof(_PATH_PARAMS)));
  if (!p) return nullptr;
  p->size = kPathParamsBytes;
  p->kind = ref->kind <= ARCREF_VOLUME_FILE ? ref->kind : 0;
  if (ref->kind == ARCREF_VOLUME_FILE) {
    const ObjID_tag id = LocationOf(ref);
    p->diskNumber = id.diskNumber;
    p->partNumber = id.partNumber;
    p->primary = (id.partFlags & OBJID_PRIMARY) ? 1 : 0;
    if (CPartition* part = PartitionAt(man, id)) {
      p->volumeNumber = part->GetVolumeNumber();
      p->linuxNumber = part->GetLinuxNumber();
    }
  }
  const polder::RefStrings s =
      polder::GetRefStrings(reinterpret_cast<const uint8_t*>(ref), ref->size);
  CopyCut(p->label, sizeof p->label, s.first);
  CopyCut(p->path, sizeof p->path, s.fileName);
  return p;
}

namespace {

// The partition a host's block names on the manager's computer.
CPartitionBase* PartitionNamed(CStubMan* man, const _PATH_PARAMS& p) {
  CStubManBase* base = ManagerOf(man);
  CComputerBase* comp = base ? base->GetComputer() : nullptr;
  CDiskBase* disk = comp ? comp->GetDiskByNumber(p.diskNumber) : nullptr;
  if (!CBaseObj::Valid(disk)) return nullptr;
  CPartitionBase* part = nullptr;
  if (p.volumeNumber != 0) {
    if (auto* d = dynamic_cast<CDisk*>(disk)) part = d->GetVolumeByNumber(p.volumeNumber);
  } else {
    part = p.primary ? disk->GetPrimaryPartByNumber(p.partNumber)
                     : disk->GetLogicalPartByNumber(p.partNumber);
  }
  return CBaseObj::Valid(part) ? part : nullptr;
}

}  // namespace

JRV_STATUS CArchive::changeRef(imgref_* ref, const _PATH_PARAMS* params, CStubMan* man) {
  if (!ref || !params || ref->size < polder::kRefFixedBytes) return JRV_E_BAD_PARAMETER;
  const std::string_view path(params->path, strnlen(params->path, sizeof params->path));
  if (!polder::ReplaceRefFileName(ref, path)) return JRV_E_NO_MEMORY;
  const uint32_t kind = params->kind;
  if (kind > ARCREF_VOLUME_FILE) return JRV_OK;
  ref->kind = static_cast<uint8_t>(kind);
  if (kind != ARCREF_VOLUME_FILE) return JRV_OK;
  ObjID_tag id{};
  CPartitionBase* part = PartitionNamed(man, *params);
  if (!part || part->GetID(&id) != JRV_OK) {
    id = ObjID_tag{};
    id.objType = OBJ_TYPE_BASIC_VOLUME;
    id.diskNumber = params->diskNumber;
    id.partNumber = params->partNumber;
    id.partFlags = params->primary ? uint32_t{OBJID_PRIMARY} : 0u;
  }
  SetLocation(ref, id);
  return JRV_OK;
}
