// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/migrate/vmrequest.h"

#include <cstddef>
#include <cstring>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/api/actblocks_vdrive.h"

namespace VM {

namespace {

using Record = _VIRTUAL_MACHINE_CREATE_CONFIG;
using Machine = _VIRTUAL_MACHINE_DESCRIPTION;
using Device = _VIRTUAL_MACHINE_DEVICE;

constexpr size_t kFolderText = offsetof(Record, folder) + offsetof(_STUB_FILE_INFO, path);
static_assert(kFolderText == 185);
static_assert(kMinRequestLength == kFolderText + 1);

MigratedDevice ReadDevice(const RequestReader& b, uint64_t at) {
  MigratedDevice d{};
  d.kind = b.U32(at + offsetof(Device, type));
  d.model = b.U32(at + offsetof(Device, subtype));
  d.parent = b.U32(at + offsetof(Device, parent));
  d.value = b.U32(at + offsetof(Device, value));
  d.capacity = b.U64(at + offsetof(Device, capacity));
  std::memcpy(&d.diskId, b.Data() + at + offsetof(Device, guid), sizeof d.diskId);
  return d;
}

uint32_t ReadDevices(const RequestReader& b, uint64_t data, MigrationRequest* out) {
  const uint64_t machine = data - sizeof(Machine);
  const uint32_t count = b.U32(machine + offsetof(Machine, deviceCount));
  const uint64_t first = data + b.U32(machine + offsetof(Machine, devicesOffset));
  if (!b.Holds(first, uint64_t{count} * sizeof(Device))) return VM_E_INVALID;
  const uint64_t area = data + b.U32(machine + offsetof(Machine, namesOffset));
  out->devices.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = first + uint64_t{i} * sizeof(Device);
    MigratedDevice d = ReadDevice(b, at);
    const uint32_t index = b.U32(at + offsetof(Device, fileIndex));
    if (d.kind == kMigratedDisk && index != kNoIndex) {
      std::string& image = out->images.emplace_back();
      if (!b.TextEntry(area, index, &image)) return VM_E_INVALID;
      d.imagePath = image.c_str();
    }
    out->devices.push_back(d);
  }
  return VM_OK;
}

uint32_t ReadMachine(const RequestReader& b, MigrationRequest* out) {
  const uint64_t machine = b.U32(offsetof(Record, descriptionOffset));
  if (!b.Holds(machine, sizeof(Machine))) return VM_E_INVALID;
  const uint64_t data = machine + sizeof(Machine);
  out->osBit = b.U32(machine + offsetof(Machine, osCode));
  out->firmware = b.U32(machine + offsetof(Machine, bootFlags));
  const uint32_t name = b.U32(machine + offsetof(Machine, nameOffset));
  out->hasName = name != kNoIndex;
  if (out->hasName) {
    if (!b.Text(data + name, &out->name)) return VM_E_INVALID;
    if (out->name.find_first_of("/\\") != std::string::npos) return VM_E_INVALID;
  }
  return ReadDevices(b, data, out);
}

}  // namespace

MigratedSystem MigrationRequest::System() const {
  MigratedSystem s{};
  s.target = target;
  s.targetIndex = targetIndex;
  s.osBit = osBit;
  s.firmware = firmware;
  s.name = hasName ? name.c_str() : nullptr;
  s.folder = folder.c_str();
  s.devices = devices.data();
  s.deviceCount = static_cast<uint32_t>(devices.size());
  return s;
}

uint32_t ReadMigrationRequest(const uint8_t* bytes, size_t length, MigrationRequest* out) {
  *out = MigrationRequest{};
  if (!bytes || length < kMinRequestLength) return VM_E_INVALID;
  const RequestReader b(bytes, length);
  out->flags = b.U32(offsetof(Record, options));
  out->target = b.U32(offsetof(Record, format));
  out->targetIndex = b.U32(offsetof(Record, version));
  out->format = b.U32(offsetof(Record, configType));
  constexpr size_t kFolder = offsetof(Record, folder);
  out->folderHandle = b.U64(kFolder + offsetof(_STUB_FILE_INFO, partHandle));
  out->folderIdType = b.U32(kFolder + offsetof(_STUB_FILE_INFO, partId));
  if (!b.Text(kFolderText, &out->folder)) return VM_E_INVALID;
  return ReadMachine(b, out);
}

}  // namespace VM
