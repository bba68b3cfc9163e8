// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting: the defaults of a file-system type for a partition (517)
// and the format itself (516), which share one block. The caller asks 517
// with the type, lets the user change what comes back and sends the block
// as 516. A format as the hidden backup partition puts NTFS on it and
// marks it as that partition afterwards. A defragmentation (519) is
// queued like a format and left to the partition's own defragmentation.
//
// A recovery environment that the hidden backup partition carries (or
// its boot partition) is taken off before the format, while writing is
// enabled, so that the disk does not keep starting files that are gone;
// once the partition is the hidden backup partition again, it is put back.
#include <algorithm>
#include <cstring>

#include "engine/api/actblocks_part.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/recovery/zvrkistcleanup.h"
#include "engine/stub1/services/fscodemap.h"

namespace {

constexpr uint32_t kBuiltInFormatFirst = 1u << 1;  // second flags word of the description
constexpr char kKistLabel[] = "BK";

CPartition* FormatTarget(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored,
                         JRV_STATUS* error) {
  if (!block) {
    *error = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  if (length < sizeof(_FORMAT_PARTITION_INFO)) {
    *error = JRV_E_PARAM_TOO_SMALL;
    return nullptr;
  }
  PrepareStubActForCommit(stored);
  return man->PartitionIn(block, offsetof(_FORMAT_PARTITION_INFO, handle), true, error);
}

template <size_t N>
void CopyLabel(char (&to)[N], const char* from, size_t fromSize) {
  std::memset(to, 0, N);
  std::memcpy(to, from, std::min(N - 1, strnlen(from, fromSize)));
}

JRV_STATUS Defaults517(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = FormatTarget(man, block, length, nullptr, &rc);
  if (!part) return rc;
  auto& b = *static_cast<_FORMAT_PARTITION_INFO*>(block);
  const uint8_t type = b.fsType;
  ACT_FLAGS allowed{};
  CPartition::GetFormatFlags(type, &allowed);
  _PARTITION_INFO info{};
  info.FSType = type;
  if ((rc = part->GetFormatInfo(&info)) != JRV_OK) return rc;
  for (int i = 0; i < 4; ++i) b.actFlags[i] = allowed.word[i];
  b.clusterSize = uint32_t{info.ClusterSize};
  b.minClusterSize = uint32_t{info.minClusterSize};
  b.maxClusterSize = uint32_t{info.maxClusterSize};
  b.bootSectors = uint32_t{info.ReservedSectors};
  b.minBootSectors = uint32_t{info.formatInfo[1]};
  b.maxBootSectors = uint32_t{info.formatInfo[0]};
  b.rootEntries = uint32_t{info.RootEnries};
  b.minRootEntries = uint32_t{info.formatInfo[3]};
  b.maxRootEntries = uint32_t{info.formatInfo[2]};
  b.fatCount = info.FATCount;
  const char* label = part->GetLabel();
  std::memset(b.label, 0, sizeof b.label);
  if (label) std::memcpy(b.label, label, strnlen(label, sizeof b.label - 1));
  b.labelSymbols = CPartition::GetLabelSymbols(type);
  return JRV_OK;
}

JRV_STATUS Format516(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = FormatTarget(man, block, length, stored, &rc);
  if (!part) return rc;
  auto& b = *static_cast<_FORMAT_PARTITION_INFO*>(block);
  if (b.fsVersion == 0) b.fsVersion = FsCodeMap::GetOmvlFsVersion(0);
  _PARTITION_INFO info{};
  if ((rc = part->GetInfo(&info)) != JRV_OK) return rc;
  if (b.options & FORMAT_BUILTIN_FIRST)
    info.actFlags[1] = uint32_t{info.actFlags[1]} | kBuiltInFormatFirst;
  else
    info.actFlags[1] = uint32_t{info.actFlags[1]} & ~kBuiltInFormatFirst;
  uint64_t state = uint64_t{info.stateFlags} & ~(PINFO_FORMATTED | PINFO_HIDDEN | PINFO_BOOTABLE);
  if (part->IsFormatted()) state |= PINFO_FORMATTED;
  const bool kist = b.fsType == kFsTypeBackupKist;
  int surfaceTest = 0;
  if (kist) {
    info.stateFlags = state;
    info.FSType = FS_NTFS;
    CopyLabel(info.VolumeLabel, b.label[0] ? b.label : kKistLabel,
              b.label[0] ? sizeof b.label : sizeof kKistLabel);
    if ((rc = part->GetFormatInfo(&info)) != JRV_OK) return rc;
  } else {
    info.FSType = b.fsType;
    info.FATCount = static_cast<uint8_t>(uint32_t{b.fatCount});
    info.ClusterSize = uint32_t{b.clusterSize};
    info.ReservedSectors = uint32_t{b.bootSectors};
    info.RootEnries = uint32_t{b.rootEntries};
    if (b.options & FORMAT_MAKE_ACTIVE) state |= PINFO_BOOTABLE;
    if (b.options & FORMAT_HIDE) state |= PINFO_HIDDEN;
    info.stateFlags = state;
    CopyLabel(info.VolumeLabel, b.label, sizeof b.label);
    surfaceTest = (b.options & FORMAT_SURFACE_TEST) ? 1 : 0;
  }
  // An HFS+ volume must have a name.
  if (info.FSType == FS_HFSPLUS && info.VolumeLabel[0] == '\0') return JRV_E_BAD_LABEL;
  const ZvrTakenOff takenOff = ZVR_TakeOffBeforeKistGoes(man, part);
  if ((rc = part->Format(&info, b.fsVersion,
                         FormatOptions{.surfaceTest = surfaceTest != 0, .confirm = true})) !=
      JRV_OK)
    return rc;
  if (!kist) return JRV_OK;
  if ((rc = part->ConvertToBK(reinterpret_cast<const uint8_t*>(info.VolumeLabel))) != JRV_OK)
    return rc;
  // Formatted as the hidden backup partition again: the environment it
  // carried comes back with the options the caller gave.
  return ZVR_PutBackAfterKistFormat(man, takenOff, b.zvrOptions);
}

// The block names its partition the other way round: the identifier
// first, the handle behind it, and only a handle of 0 is looked up.
JRV_STATUS Defragment519(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_DEFRAGMENT_PARAMS));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  auto& b = *static_cast<_DEFRAGMENT_PARAMS*>(block);
  CPartition* part = nullptr;
  if (uint64_t{b.handle} != 0) {
    part = man->OwnPartition(b.handle);
    // A handle that names nothing of this model is refused, never
    // looked past.
    if (!part) return JRV_E_BAD_OBJECT_TYPE;
  } else {
    const ObjID_tag id = b.id;
    CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
    if (!o) return man->GetLastError() != JRV_OK ? man->GetLastError() : JRV_E_BAD_OBJECT_TYPE;
    if (!CBaseObj::Valid(o) || !o->IsPartObj()) return JRV_E_BAD_OBJECT_TYPE;
    part = static_cast<CPartition*>(o);
  }
  return part->Defragment(&b);
}

constexpr actdispatch::HandlerRow kFormatHandlers[] = {
    {ActCode::formatPartition, &Format516},
    {ActCode::getDefaultFormatInfo, &Defaults517},
    {ActCode::defragment, &Defragment519},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_format_handlers;
constinit const actdispatch::HandlerRows vx_stub1_format_handlers{kFormatHandlers};
