// SPDX-License-Identifier: GPL-2.0-or-later
// Action 296: which steps and actions go into the script, in which order.
//
// A script that left out one of the recorded operations would still run
// the ones after it, on a layout they were not planned for: when any
// selected action has no statement writer yet, no script is written and
// the request answers "not implemented".
//
// A script that selects disks by identifier may run where this model's
// virtual drives are not connected: before the statements it connects
// the drives the selected actions touch (unless the request says it
// connects none), and a drive it cannot name stops the script whole.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/api/actblocks_script.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/scriptgen/genscript.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/scripts/stubscriptmodel.h"
#include "prim/byteorder.h"
#include "prim/ptrslist.h"

namespace {

bool Selected(const _STUBACTION* a) {
  return a->result == 0 && CStubMan::IsActPhysical(static_cast<uint32_t>(a->code));
}

// Visits every selected action of the steps from `first` on, with the
// step that holds it, until visit answers false.
template <class Visit>
void ForEachSelected(CStubMan* first, Visit visit) {
  for (CStubMan* step = first; step;) {
    for (_STUBACTION* a = step->GetActionList(); a; a = a->next)
      if (Selected(a) && !visit(step, a)) return;
    CStubMan* next = nullptr;
    step = step->GetNextMan(&next) == JRV_OK ? next : nullptr;
  }
}

int32_t NextCode(const _STUBACTION* a) { return a->next ? a->next->code : 0; }

// A script that selects disks by identifier runs where the virtual drives
// of this model are not connected: it connects, first, every drive that a
// selected action touches.
namespace StubGenerateScript {

// A virtual drive of the starting step's computer, by its number, and
// whether a selected action touches it.
struct VDDiskSelect {
  uint32_t number;
  bool used;
};

// Bits of the attribute word of an image's basic information.
constexpr uint32_t kImageFlat = 0x1;
constexpr uint32_t kImageReadOnly = 0x4;
constexpr size_t kImageAttributesAt = 4;

std::vector<VDDiskSelect> VirtualDrives(CComputer* computer) {
  std::vector<VDDiskSelect> drives;
  if (!computer) return drives;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d))
    if (d->IsVHD()) drives.push_back({d->GetDiskNumber(), false});
  return drives;
}

void AddDiskToConnectVD(std::vector<VDDiskSelect>& drives, CDisk* disk) {
  if (!CBaseObj::Valid(disk) || !disk->IsDiskObj() || !disk->IsVHD()) return;
  for (VDDiskSelect& d : drives)
    if (d.number == disk->GetDiskNumber()) {
      d.used = true;
      return;
    }
}

// A disk marks itself; a partition its disk, and a piece of a dynamic
// volume the disks of every piece of the volume.
void AddObjToConnectVD(std::vector<VDDiskSelect>& drives, CBaseObj* obj) {
  if (!CBaseObj::Valid(obj)) return;
  if (obj->IsDiskObj()) {
    AddDiskToConnectVD(drives, static_cast<CDisk*>(obj));
    return;
  }
  CPartition* part = CPartition::FromObject(obj);
  if (!part) return;
  if (!part->IsDynamic()) {
    AddDiskToConnectVD(drives, part->GetDisk());
    return;
  }
  auto* volume = static_cast<CDynamicVolume*>(part);
  if (!CDynamicVolume::Valid(volume)) return;
  const std::unique_ptr<CDynamicVolume*[]> pieces(volume->GetVolumePartitions(nullptr));
  for (size_t i = 0; pieces && pieces[i]; ++i) AddDiskToConnectVD(drives, pieces[i]->GetDisk());
}

void MarkTouched(std::vector<VDDiskSelect>& drives, CStubMan* step, _STUBACTION* a) {
  CBaseObj* source = nullptr;
  CBaseObj* target = nullptr;
  int listed = 0;
  PtrsList<CBaseObj> list;
  list.setNoDelete(true);
  if (!step->GetActionObjects(a, &source, &target, &listed, &list, 0)) return;
  AddObjToConnectVD(drives, source);
  AddObjToConnectVD(drives, target);
  if (listed)
    for (auto it = list.begin(); it.isValid(); it++) AddObjToConnectVD(drives, it.get());
}

// The block of the connect action: one locator per touched drive that
// still is a virtual drive of the computer, in the computer's disk order.
// Empty when no drive is touched. A drive whose information cannot be
// read keeps its place in the count with an empty locator, which the
// statement writer refuses: the script would otherwise select a drive it
// never connected.
std::vector<uint8_t> ConnectBlock(CComputer* computer, const std::vector<VDDiskSelect>& drives) {
  std::vector<CDisk*> disks;
  for (const VDDiskSelect& d : drives) {
    if (!d.used) continue;
    CDisk* disk = computer->GetDiskByNumber(d.number);
    if (disk && disk->IsVHD()) disks.push_back(disk);
  }
  if (disks.empty()) return {};
  const size_t locator = sizeof(_VIRTUAL_DRIVE_LOCATOR);
  std::vector<uint8_t> block(sizeof(_VIRTUAL_DRIVES_INFO) + locator * (disks.size() - 1), 0);
  le::put<uint32_t>(block.data() + offsetof(_VIRTUAL_DRIVES_INFO, count),
                    static_cast<uint32_t>(disks.size()));
  uint32_t flags = 0;
  size_t copied = 0;
  for (CDisk* disk : disks) {
    auto info = std::make_unique<_DISK_INFO>();
    std::memset(info.get(), 0, sizeof *info);
    if (disk->GetInfo(info.get()) != JRV_OK) continue;
    std::memcpy(block.data() + kVirtualDrivesHead + locator * copied++, &info->locator, locator);
    const uint32_t attributes = le::u32(info->basicInfo + kImageAttributesAt);
    if (attributes & kImageReadOnly) flags |= VDF_READONLY;
    if (attributes & kImageFlat) flags |= VDF_FLAT;
  }
  le::put<uint32_t>(block.data() + offsetof(_VIRTUAL_DRIVES_INFO, flags), flags);
  return block;
}

}  // namespace StubGenerateScript

// The connection statement of the virtual drives the selected actions
// touch, always followed by its apply; nothing when they touch none.
JRV_STATUS PutConnectVirtualDrives(CGenScript& script, CStubMan* first) {
  CComputer* computer = first->GetComputer();
  std::vector<StubGenerateScript::VDDiskSelect> drives =
      StubGenerateScript::VirtualDrives(computer);
  if (drives.empty()) return JRV_OK;
  ForEachSelected(first, [&](CStubMan* step, _STUBACTION* a) {
    StubGenerateScript::MarkTouched(drives, step, a);
    return true;
  });
  const std::vector<uint8_t> block = StubGenerateScript::ConnectBlock(computer, drives);
  if (block.empty()) return JRV_OK;
  return script.PutInScript(static_cast<int32_t>(ActCode::connectVirtualDrives), block.data(),
                            static_cast<uint32_t>(block.size()), 0, 0, 1);
}

}  // namespace

JRV_STATUS CStubMan::GenerateScript(void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  const auto* request = static_cast<const _STUB1_GENERATE_SCRIPT*>(block);
  StubGenScript script(this, request, length);
  CStubMan* first = script.IsGenerateFromLastStub() ? this : GetFirstMan();

  bool writable = true;
  ForEachSelected(first, [&](CStubMan*, const _STUBACTION* a) {
    writable = CGenScript::HasWriter(a->code);
    return writable;
  });
  if (!writable) return JRV_E_NOT_IMPLEMENTED;

  JRV_STATUS rc = script.Open();
  if (rc == JRV_OK) rc = script.PutHeader();
  const uint32_t flags = request->flags;
  if (rc == JRV_OK && (flags & GENSCRIPT_SELECT_DISK_BY_ID) &&
      !(flags & GENSCRIPT_NO_VIRTUAL_DRIVES))
    rc = PutConnectVirtualDrives(script, first);
  if (rc == JRV_OK)
    ForEachSelected(first, [&](CStubMan*, const _STUBACTION* a) {
      rc = script.PutInScript(a->code, a->params, a->length, NextCode(a), 0, 0);
      return rc == JRV_OK;
    });
  if (rc == JRV_OK) rc = script.PutConclusion();
  const JRV_STATUS closed = script.Close(rc == JRV_OK);
  return rc != JRV_OK ? rc : closed;
}
