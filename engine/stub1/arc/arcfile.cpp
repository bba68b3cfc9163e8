// SPDX-License-Identifier: GPL-2.0-or-later
// The file objects through which the container library reads and writes
// an archive's parts, chosen by the reference type: a host file, a file in
// a volume the engine reaches itself, the null target, or a file of a
// disk's hidden area.
//
// References also come from archive headers, which are files anyone may
// have written. A hidden disk area lies outside every partition, so a
// reference naming one is honoured only when the engine made it for this
// archive (IsHiddenAreaRefTrusted) and it names the archive's own location.
#include <cstring>
#include <string>

#include "engine/api/objid.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/files/filekinds.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "polder/cnafile.h"

namespace {

using polder::imgref_;

CBaseObj* ObjectAt(CArchive* arc, const imgref_* ref) {
  CStubManBase* man = arc ? CStubManBase::Of(arc->GetMan()) : nullptr;
  if (!CStubManBase::Valid(man)) return nullptr;
  ObjID_tag id;
  std::memcpy(&id, ref->location, sizeof id);
  return man->GetObjByID(&id, 0, nullptr);
}

bool IsOwnHiddenArea(CArchive* arc, const imgref_* ref) {
  if (!arc || !arc->IsHiddenAreaRefTrusted()) return false;
  const imgref_* own = arc->GetArchiveRef();
  return own && own->kind == ARCREF_HIDDEN_AREA &&
         std::memcmp(own->location, ref->location, sizeof ref->location) == 0;
}

CNAFile* HiddenAreaFile(const imgref_* ref, CArchive* arc) {
  if (!IsOwnHiddenArea(arc, ref)) return nullptr;
  auto* disk = dynamic_cast<CDisk*>(ObjectAt(arc, ref));
  if (!CBaseObj::Valid(disk) || !disk->GetDiskRWBlock()) return nullptr;
  ObjID_tag id;
  std::memcpy(&id, ref->location, sizeof id);
  const uint64_t start = id.GetPartStart();
  if (start == 0) return nullptr;
  return CreateHiddenFile(static_cast<OMVL::CRWBlock*>(disk->GetDiskRWBlock()), start);
}

CNAFile* VolumeFile(const imgref_* ref, CArchive* arc, uint32_t readOnly, uint32_t* error) {
  auto* part = dynamic_cast<CPartition*>(ObjectAt(arc, ref));
  if (!CBaseObj::Valid(part)) return nullptr;
  CPartition* physical = part->GetPhysicalPartition();
  if (!physical) {
    if (error) *error = JRV_E_VIRTUAL_PARTITION;
    return nullptr;
  }
  CNAFile* file = CreateJrvOMVLFile(physical, readOnly ? 1 : 0);
  if (!file && error) *error = physical->GetLastError();
  return file;
}

CNAFile* HostFile(const imgref_* ref, CArchive* arc) {
  CNAFile* file = CreateArcFile();
  if (!file || !arc || !CArchive::UseSmbRef(ref)) return file;
  const _NetCredentials* c = arc->GetNetCredentials();
  if (c->kind == NETCRED_SHARE) {
    const std::string user(c->share.userName, strnlen(c->share.userName, sizeof c->share.userName));
    std::string password(c->share.password, strnlen(c->share.password, sizeof c->share.password));
    file->SmbSetCredentials(user.c_str(), password.c_str());
    explicit_bzero(password.data(), password.size());
  }
  return file;
}

}  // namespace

int CArchive::CheckArcFileInternal(int /*direction*/, CStubMan* /*man*/, void* /*location*/,
                                   char* /*name*/, uint32_t /*room*/) {
  return 0;
}

CNAFile* CArchive::CreateArcFileInternal(const imgref_* ref, CArchive* arc, uint32_t readOnly,
                                         uint32_t* error) {
  if (error) *error = 0;
  if (!ref || ref->size < polder::kRefFixedBytes) return nullptr;
  switch (ref->kind) {
    case ARCREF_HIDDEN_AREA:
      return HiddenAreaFile(ref, arc);
    case ARCREF_NULL_TARGET:
      return CreateNullFile();
    case ARCREF_VOLUME_FILE:
      return VolumeFile(ref, arc, readOnly, error);
    case ARCREF_HOST_FILE:
    case ARCREF_REMOVABLE:
    case ARCREF_REMOVABLE2:
    case ARCREF_OPTICAL_PART:
      return HostFile(ref, arc);
    default:
      return nullptr;
  }
}

int32_t CArchive::getPasswordCallback(char* /*buffer*/, uint32_t /*size*/, void* /*context*/) {
  return 0;
}
