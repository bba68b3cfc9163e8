// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/p2v/vmcfgdisks.h"

#include <cstring>
#include <utility>

#include "engine/VM/src/migrate/vmrequest.h"
#include "engine/api/actblocks_vdrive.h"
#include "prim/byteorder.h"

namespace {

using Request = _VIRTUAL_MACHINE_CREATE_CONFIG;
using Machine = _VIRTUAL_MACHINE_DESCRIPTION;
using Device = _VIRTUAL_MACHINE_DEVICE;

static_assert(kVmConfigMinLength == VM::kMinRequestLength);

// Every range is asked in 64-bit arithmetic, so no offset plus size wraps.
struct Bounded {
  const uint8_t* data;
  size_t length;

  bool Holds(uint64_t offset, uint64_t size) const {
    return offset <= length && size <= length - offset;
  }
  uint32_t U32(uint64_t offset) const { return le::u32(data + offset); }
};

// Entry `index` of the text table at `table`: a u32 size (text and its
// terminator) and the bytes. The walk ends where the request ends.
bool TextEntry(const Bounded& b, uint64_t table, uint32_t index, std::string* text) {
  uint64_t at = table;
  for (uint32_t k = 0;; ++k) {
    if (!b.Holds(at, 4)) return false;
    const uint32_t size = b.U32(at);
    if (size == 0 || !b.Holds(at + 4, size)) return false;
    if (k == index) {
      const auto* first = reinterpret_cast<const char*>(b.data + at + 4);
      if (size > kVmDiskPathLimit || first[size - 1] != 0 || std::memchr(first, 0, size - 1))
        return false;
      text->assign(first, size - 1);
      return !text->empty();
    }
    at += 4 + uint64_t{size};
  }
}

}  // namespace

JRV_STATUS TwlVm_ListHardDisks(const uint8_t* request, size_t length,
                               std::vector<VmHardDisk>* disks) {
  disks->clear();
  if (!request || length < kVmConfigMinLength) return JRV_E_BAD_PARAMETER;
  const Bounded b{request, length};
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
    disk.hasPath = TextEntry(b, table, b.U32(at + offsetof(Device, fileIndex)), &disk.path);
    if (!disk.hasPath) disk.path.clear();
    disks->push_back(std::move(disk));
  }
  return JRV_OK;
}
