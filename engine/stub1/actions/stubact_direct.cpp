// SPDX-License-Identifier: GPL-2.0-or-later
// Direct sector transfers (267 read, 268 write) on the disks of the disk
// table, for a host in this process. They install themselves in the
// dispatcher when this code is loaded.
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"

namespace {

// The block of the direct sector transfers. The buffer address is 64 bits wide here
// (it was a 32-bit word in older hosts), so the block is 185 bytes.
constexpr uint32_t kDirectDisk = 0, kDirectFirst = 8, kDirectCount = 16, kDirectBuffer = 177;
constexpr uint32_t kDirectBlockSize = kDirectBuffer + 8;
// Largest single direct transfer: 64 MiB of 512-byte sectors.
constexpr uint32_t kDirectMaxSectors = 128 * 1024;

// Sector transfers limited to the disks of the disk table (whole-disk
// blocks of this model), to whole sectors inside the disk, and refused
// while writing is off.
JRV_STATUS DirectSectors(CActionContext* man, bool write, void* block, uint32_t length) {
  if (!block || length < kDirectBlockSize) return JRV_E_NOT_SUPPORTED;
  CBaseObj* o = ObjectFromHandle(blockfield::Get<uint64_t>(block, kDirectDisk));
  if (!CBaseObj::Valid(o) || !o->IsDiskObj()) return JRV_E_BAD_PARAMETER;
  auto* disk = static_cast<CDisk*>(o);
  CComputer* computer = man->GetComputer();
  if (!computer || disk->GetComputer() != computer) return JRV_E_BAD_PARAMETER;
  const uint64_t first = blockfield::Get<uint64_t>(block, kDirectFirst);
  const uint32_t count = blockfield::Get<uint32_t>(block, kDirectCount);
  // The caller lives in this process and hands its buffer by address.
  void* buffer = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      blockfield::Get<uint64_t>(block, kDirectBuffer));
  const uint64_t sectors = disk->GetSize();
  if (!buffer || count == 0 || count > kDirectMaxSectors || first >= sectors ||
      count > sectors - first)
    return JRV_E_BAD_PARAMETER;
  if (write) {
    if (!CBaseObj::IsWriteEnable()) return JRV_E_PROTECTED;
    return disk->DirectWrite(first, count, buffer);
  }
  return disk->DirectRead(first, count, buffer);
}

JRV_STATUS ReadDirect267(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  return DirectSectors(man, false, block, length);
}

JRV_STATUS WriteDirect268(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  return DirectSectors(man, true, block, length);
}

constexpr actdispatch::HandlerRow kDirectHandlers[] = {
    {ActCode::readDirect, &ReadDirect267},
    {ActCode::writeDirect, &WriteDirect268},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_direct_handlers;
constinit const actdispatch::HandlerRows vx_stub1_direct_handlers{kDirectHandlers};
