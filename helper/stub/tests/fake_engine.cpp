// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/stub/tests/fake_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace fake {

namespace {

using namespace stubdriver;

// The one state behind the whole fake. The driver receives bare function pointers with no context
// argument, so the calls and the tests (through Current) meet here, and a test resets the fake by
// assigning a fresh Engine.
Engine g_engine;

struct Found {
  Disk* disk = nullptr;
  size_t index = 0;
};

// A null disk means no match. The pointer leads into g_engine.disks, so it holds only until that
// vector changes.
Found FindPart(uint64_t handle) {
  for (Disk& d : g_engine.disks)
    for (size_t i = 0; i < d.parts.size(); ++i)
      if (d.parts[i].handle == handle) return {&d, i};
  return {};
}

Disk* FindDisk(uint64_t handle) {
  for (Disk& d : g_engine.disks)
    if (d.handle == handle) return &d;
  return nullptr;
}

// The terminator is copied only if it fits: a text of N bytes or more fills the field without one.
template <size_t N>
void PutText(char (&field)[N], const std::string& s) {
  std::memcpy(field, s.c_str(), std::min(s.size() + 1, N));
}

uint32_t Act(uint64_t step, uint32_t code, void* block, uint32_t size) {
  Engine& e = g_engine;
  auto* b = static_cast<uint8_t*>(block);
  // For ACT_ERROR_TEXT, size carries the error code and not a length, so it must not drive a copy.
  // The block is recorded before it is answered and so shows what the driver asked.
  const uint32_t copied = code == ACT_ERROR_TEXT || !block ? 0 : size;
  e.calls.push_back({code, step, std::vector<uint8_t>(b, b + copied), size});
  if (code == ACT_ERROR_TEXT) {
    // Static because the caller gets a pointer to it, not a copy; the next text query overwrites
    // it.
    static char text[64];
    std::snprintf(text, sizeof text, "text of 0x%X", size);
    const char* p = text;
    std::memcpy(block, &p, sizeof p);
    return 0;
  }
  // A scripted result replaces the action entirely: the call is recorded, but the block and the
  // engine state stay as they were, even if the result is 0.
  if (auto it = e.fail.find(code); it != e.fail.end()) return it->second;
  switch (code) {
    case ACT_OPEN_STEP:
      static_cast<_STEP_HANDLE*>(block)->handle = e.nextStep++;
      return 0;
    case ACT_PC_HANDLE: {
      auto* record = static_cast<PCHandle__*>(block);
      std::memset(b, 0, size);
      // Only the count can be made to lie; the handles below are still those of the real disks.
      record->diskCount = static_cast<uint8_t>(e.pcCount >= 0 ? e.pcCount : int(e.disks.size()));
      for (size_t i = 0; i < e.disks.size(); ++i) record->disks[i] = e.disks[i].handle;
      return 0;
    }
    case ACT_DISK_INFO: {
      auto* info = static_cast<_DISK_INFO*>(block);
      Disk* d = FindDisk(info->handle);
      if (!d) return JRV_E_NO_SUCH_DISK;
      info->bytesPerSector = d->sectorSize;
      info->size = d->sectors;
      info->properties[0] = static_cast<uint8_t>(d->gpt ? uint32_t{DINFO_GPT} : 0u);
      PutText(info->model, d->model.substr(0, sizeof info->model - 1));
      PutText(info->devicePath, d->path);
      if (d->restartRecord) info->mbrSignature = kRestartRecordTag;
      return 0;
    }
    case ACT_NEIGHBOUR: {
      auto* query = static_cast<_NEIGHBOUR_QUERY*>(block);
      Disk* d = FindDisk(query->diskHandle);
      if (!d || query->flags != kNeighbourFirstPartition) return JRV_E_BAD_PARAMETER;
      query->found = d->parts.empty() ? 0 : d->parts[0].handle;
      return 0;
    }
    case ACT_PART_INFO: {
      auto* info = static_cast<_PARTITION_INFO*>(block);
      Found f = FindPart(info->partHandle);
      if (!f.disk) return JRV_E_INCOMPATIBLE_DATA;
      const std::vector<Part>& ps = f.disk->parts;
      const Part& p = ps[f.index];
      // Zero marks either end of the chain. With parts 0x1001 to 0x1003, the middle one answers
      // 0x1001 and 0x1003.
      info->prevHandle = f.index > 0 ? ps[f.index - 1].handle : 0;
      info->nextHandle = f.index + 1 < ps.size() ? ps[f.index + 1].handle : 0;
      info->Size = p.sectors;
      info->sectorSize = p.sectorSize;
      info->stateFlags = p.flags;
      info->actFlags[0] = p.actionFlags;
      info->linuxNumber = static_cast<uint32_t>(f.index + 1);
      info->FSType = p.fsType;
      PutText(info->gptTypeDescription, p.typeName);
      PutText(info->VolumeLabel, p.label);
      PutText(info->mountPath, p.mountPoint);
      std::memcpy(&info->PartGptType, &p.type, sizeof info->PartGptType);
      std::memcpy(info->csGroupUuid, p.volumeGroup.c_str(),
                  std::min(p.volumeGroup.size(), sizeof info->csGroupUuid));
      return 0;
    }
    case ACT_REDISTRIBUTE_INFO: {
      auto* info = static_cast<_REDISTRIBUTE_PARTITIONS_INFO*>(block);
      Found f = FindPart(info->handle);
      if (!f.disk) return JRV_E_INCOMPATIBLE_DATA;
      info->minSize = f.disk->minSectors;
      info->maxSize = f.disk->maxSectors;
      return 0;
    }
    case ACT_CHECK_LAYOUT: {
      const auto* check = static_cast<const _DISK_LAYOUT_CHECK*>(block);
      Disk* d = FindDisk(check->handle);
      if (!d) return JRV_E_NO_SUCH_DISK;
      // A check that passes also decides how the next apply ends, so a layout can pass here and
      // still fail in ACT_APPLY.
      if (check->repair == 0 && d->layoutCheck == 0) e.applyResult = d->layoutApply;
      return check->repair == 0 ? d->layoutCheck : 0;
    }
    case ACT_GET_SETTINGS:
      std::memset(b, 0, size);
      le::put<uint32_t>(b + kSettingsFlagsAt, e.settingsFlags);
      return 0;
    case ACT_SAVE_SETTINGS:
      e.settingsFlags = le::u32(b + kSettingsFlagsAt);
      return 0;
    case ACT_SET_CRITANS:
      // The block is the callback itself, not a pointer to one. Init calls it, so it has to be set
      // before the start.
      e.critans = reinterpret_cast<CRITANS_PROC>(block);
      return 0;
    case ACT_SET_PROGRESS:
      std::memcpy(&e.progress, block, sizeof e.progress);
      return 0;
    case ACT_OBJECT_ID: {
      // An identifier that names the handle's object: "id" and the handle.
      auto* query = static_cast<_OBJECT_ID_QUERY*>(block);
      const uint64_t handle = query->handle;
      // An unknown handle still succeeds, with the identifier left as the caller had it.
      if (!FindPart(handle).disk && !FindDisk(handle)) return 0;
      auto* id = reinterpret_cast<uint8_t*>(&query->id);
      std::memcpy(id, "id", 2);
      std::memcpy(id + 2, &query->handle, 8);
      return 0;
    }
    case ACT_APPLY: {
      // Runs first, so the hook still sees the old handles and can set applyResult for this very
      // apply.
      if (e.duringApply) e.duringApply();
      if (e.applyRenumbers)
        for (Disk& d : e.disks) {
          // Handles the driver kept from before the apply stop matching: 0x1001 becomes 0x1101.
          d.handle += 0x100;
          for (Part& p : d.parts) p.handle += 0x100;
        }
      const uint32_t rc = e.applyResult;
      // The result serves one apply; the next succeeds unless it is set again.
      e.applyResult = 0;
      return rc;
    }
    default:
      return 0;
  }
}

uint32_t Init(uint32_t, void* block) {
  ++g_engine.inits;
  const auto* init = static_cast<const STUB_INIT_PARAMS*>(block);
  // A pseudo code marks the start among the recorded calls; Codes leaves it out.
  g_engine.calls.push_back({0xFFFF0000u, 0,
                            std::vector<uint8_t>(init->logsDirectory, init->logsDirectory + 1024),
                            1024});
  // Each question is passed as a copy, so a callback cannot alter the script. With no callback
  // set, no answer is stored, which is how a test notices that it came too late.
  for (_RESTART_QUESTION q : g_engine.interrupted)
    if (g_engine.critans)
      g_engine.interruptedAnswers.push_back(g_engine.critans(RESTART_QUESTION, &q));
  return 0;
}
uint32_t Done() {
  ++g_engine.dones;
  return 0;
}

const StubEngineCalls kCalls{&Init, &Act, &Done};

}  // namespace

void Engine::Install() {
  // Numbering runs through each disk and then its parts: 0x1000 for the first disk, 0x1001 for its
  // first part. Starting above zero keeps 0 free to mean none.
  uint64_t next = 0x1000;
  for (Disk& d : disks) {
    d.handle = next++;
    for (Part& p : d.parts) p.handle = next++;
  }
  stub_use_engine(&kCalls);
}

std::vector<uint32_t> Engine::Codes() const {
  std::vector<uint32_t> out;
  for (const Call& c : calls)
    if (c.code != ACT_ERROR_TEXT && c.code != ACT_OBJECT_ID && c.code != 0xFFFF0000u)
      out.push_back(c.code);
  return out;
}

// Searches from the newest call back. The pointer goes into calls, so the next recorded call may
// invalidate it.
const Call* Engine::Last(uint32_t code) const {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->code == code) return &*it;
  return nullptr;
}

Engine& Current() { return g_engine; }

}  // namespace fake
