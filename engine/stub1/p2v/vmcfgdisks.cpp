// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/p2v/vmcfgdisks.h"

#include <utility>

#include "engine/VM/requestreader.h"
#include "engine/api/actblocks_vdrive.h"

namespace {

using Request = _VIRTUAL_MACHINE_CREATE_CONFIG;
using Machine = _VIRTUAL_MACHINE_DESCRIPTION;
using Device = _VIRTUAL_MACHINE_DEVICE;

static_assert(kVmConfigMinLength == VM::kMinRequestLength);

// The container a disk's text entry names: a text the library's reader
// accepts, not empty, and short enough for the locator that opens it.
bool ReadDiskPath(const VM::RequestReader& b, uint64_t table, uint32_t index, std::string* path) {
  if (!b.TextEntry(table, index, path)) return false;
  return !path->empty() && path->size() < kVmDiskPathLimit;
}

}  // namespace

JRV_STATUS TwlVm_ListHardDisks(const uint8_t* request, size_t length,
                               std::vector<VmHardDisk>* disks) {
  disks->clear();
  if (!request || length < kVmConfigMinLength) return JRV_E_BAD_PARAMETER;
  const VM::RequestReader b(request, length);
  const uint64_t machine = b.U32(offsetof(Request, descriptionOffset));
  if (!b.Holds(machine, sizeof(Machine))) return JRV_E_BAD_PARAMETER;
  const uint64_t data = machine + sizeof(Machine);
  const uint32_t count = b.U32(machine + offsetof(Machine, deviceCount));
  const uint64_t first = data + b.U32(machine + offsetof(Machine, devicesOffset));
  if (!b.Holds(first, uint64_t{count} * sizeof(Device))) return JRV_E_BAD_PARAMETER;
  const uint64_t table = data + b.U32(machine + offsetof(Machine, namesOffset));
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = first + uint64_t{i} * sizeof(Device);
    if (b.U32(at + offsetof(Device, type)) != VDDEV_HARDDISK) continue;
    VmHardDisk disk;
    disk.guidAt = static_cast<size_t>(at + offsetof(Device, guid));
    disk.hasPath = ReadDiskPath(b, table, b.U32(at + offsetof(Device, fileIndex)), &disk.path);
    if (!disk.hasPath) disk.path.clear();
    disks->push_back(std::move(disk));
  }
  return JRV_OK;
}
