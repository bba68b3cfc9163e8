// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the disk information record (_DISK_INFO), the partition counts
// and the predicates over the disk's partitions.
#include <cstring>

#include "engine/api/objid.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/services/enginetexts.h"
#include "prim/guid.h"

namespace {

constexpr uint32_t kInputAddEfiSize = 0x4;

void PutProperties(_DISK_INFO& info, uint32_t bits) {
  info.properties[0] = static_cast<uint8_t>(bits);
  info.properties[1] = static_cast<uint8_t>(bits >> 8);
  info.properties[2] = static_cast<uint8_t>(bits >> 16);
}

}  // namespace

bool CDisk::DoesContainPart(int kind, CPartition** out) {
  CPartition* found = nullptr;
  for (CPartition* p = GetFirstNotFreePartition(); p && !found; p = GetNextNotFreePartition(p)) {
    switch (kind) {
      case 0:
        if (p->IsBootable()) found = p;
        break;
      case 1:
        if (p->IsSystem()) found = p;
        break;
      case 2:
        if (p->IsMsr()) found = p;
        break;
      default:
        break;
    }
  }
  if (out) *out = found;
  return found != nullptr;
}

bool CDisk::IsEmpty() { return GetFirstNotFreePartition() == nullptr; }

bool CDisk::DoesContainUnaligned() {
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p)) {
    const uint64_t s = p->GetStart();
    const uint64_t aligned = p->IsPrimary() ? CorrectPrimaryStart(s) : CorrectLogicalStart(s);
    if (aligned != s) return true;
  }
  return false;
}

// The locator is how the disk finds its container again: the index kept
// beside the container's file, and whether the image shares a volume with
// another disk. A local image's path is kept in this host's form, with
// forward slashes, whichever form the caller connected it by. The
// container's type says which virtual machine the disk is laid out for
// (IsVHD_Vendor); the password that opened it stays with the drive.
void CDisk::TakeDriveDescription() {
  if (!m_internalRW) return;
  m_internalRW->GetLocator(&m_info.locator);
  if (m_internalRW->GetType() == VDL_FILE)
    EnginePaths::ConvertSlashes(m_info.locator.file.path, true);
  _VIRTUAL_DRIVE_BASIC_INFO basic{};
  m_internalRW->GetInfo(&basic);
  explicit_bzero(basic.password, sizeof basic.password);
  std::memcpy(m_info.basicInfo, &basic, sizeof m_info.basicInfo);
}

JRV_STATUS CDisk::GetInfo(_DISK_INFO* out) {
  _DISK_INFO& r = m_info;
  r.zero = 0;
  r.handle = HandleOf(this);
  ObjID_tag id{};
  GetID(&id);
  std::memcpy(&r.id, &id, sizeof id);
  // Sector 0's signature as it stands: while a restart record is there it
  // reads as the record's tag, which is how a caller sees an operation
  // waiting to be finished (the identity above keeps the disk's own).
  r.mbrSignature = GetMbrID();
  r.diskNumber = m_diskNumber;
  r.partitions = IsOnline() ? GetPartitionsNumber() : 0;

  CDisk* second = this;
  if (out) {
    CDisk* named = nullptr;
    if (static_cast<uint64_t>(out->secondHandle) != 0) {
      CBaseObj* obj = ObjectFromHandle(out->secondHandle);
      named = obj && obj->IsDiskObj() ? static_cast<CDisk*>(obj) : nullptr;
    } else if (CStubManBase* man = CStubManBase::Of(GetStubMan()); CStubManBase::Valid(man)) {
      CBaseObj* obj = man->GetObjByID(&out->secondId, 0, nullptr);
      named = obj && obj->IsDiskObj() ? static_cast<CDisk*>(obj) : nullptr;
    }
    if (Valid(named)) second = named;
  }
  r.minSize = GetMinSize();
  r.secondSize = second->GetSize();

  std::memset(r.styleInfo, 0, sizeof r.styleInfo);
  if (IsGPT()) {
    std::memcpy(r.styleInfo, &m_diskGuid, sizeof m_diskGuid);
    r.gptRetained = m_retained;
    if (IsDynamic() && !IsLvm()) r.dynamicRetained = m_retained;
  } else if (IsMBR()) {
    le::put<uint32_t>(r.styleInfo, GetPrimaryNumber());
    le::put<uint32_t>(r.styleInfo + 4, GetLogicalNumber());
  }
  if (IsDynamic()) {
    uint8_t* group = r.groupId;  // 40 bytes from here: the GUID, or the LVM UUID
    if (IsLvm()) {
      std::memcpy(group, m_lvmUuid, 16);
      std::memcpy(&r.dynamicRetained, m_lvmUuid + 16, 4);
      std::memcpy(r.groupIdTail, m_lvmUuid + 20, 20);
    } else {
      std::memcpy(group, &m_diskGuid, sizeof m_diskGuid);
      r.dynamicRetained = m_retained;
    }
  }

  const bool online = IsOnline();
  bool identity = id.mbrId != 0;
  if (IsGPT() || IsDynamic())
    identity = identity ||
               (IsLvm() ? !EngineTexts::IsEmptyUUID(m_lvmUuid) : !prim::IsEmptyGUID(&m_diskGuid));
  uint32_t bits = 0;
  auto set = [&bits](uint32_t bit, bool on) {
    if (on) bits |= bit;
  };
  set(DINFO_LVM, IsLvm());
  set(DINFO_DYNAMIC, IsDynamic());
  set(DINFO_GPT, IsGPT());
  set(DINFO_APT, IsAPT());
  set(DINFO_VIRTUAL, IsVHD());
  set(DINFO_REMOVABLE, IsRemovable());
  set(DINFO_OFFLINE, !online);
  set(DINFO_HAS_ACTIVE, DoesContainPart(0, nullptr));
  set(DINFO_EMPTY, IsEmpty());
  set(DINFO_HAS_EXTENDED, ValidExtended() != nullptr);
  set(DINFO_UNALIGNED, DoesContainUnaligned());
  if (online) {
    int other = 0;
    const bool canCreate = CanCreateNewPart(&other);
    set(DINFO_CAN_CREATE, canCreate);
    set(DINFO_CAN_CREATE_CALLED, canCreate || other);
    set(DINFO_CAN_CREATE_BY_HFS, CanCreateNewPartDueToMacHfsResize(nullptr));
  }
  set(DINFO_HOTPLUG, IsHotplug());
  set(DINFO_WD_ADV, IsWDAdv());
  set(DINFO_WD_ALIGN, IsWDAlign());
  set(DINFO_HAS_IDENTITY, identity);
  set(DINFO_MBR_ABSENT, IsMBRAbsent());
  set(DINFO_READ_ONLY, IsReadOnly());
  set(DINFO_THROTTLED, IsThrottle());
  set(DINFO_CORESTORAGE, m_coreStorage != 0);
  set(DINFO_SSD, IsSSD());
  PutProperties(r, bits);

  r.remoteAgent = IsVHD_Physical() ? 1 : 0;
  TakeDriveDescription();

  ACT_FLAGS flags{};
  const JRV_STATUS rc = GetActionFlags(&flags);
  std::memcpy(r.actionFlags, &flags, sizeof flags);

  if (out) {
    const uint32_t input = out->inputFlags;
    std::memcpy(out, &r, sizeof r);
    if ((input & kInputAddEfiSize) && IsMBR()) {
      uint64_t minimum = static_cast<uint64_t>(out->minSize) + GetEFISize();
      if (minimum > out->secondSize) minimum = out->secondSize;
      out->minSize = minimum;
    }
  }
  return rc;
}
