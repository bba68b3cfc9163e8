// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's request record for a migrated system over any bytes: the
// reader reads only inside the record (the sanitizers watch), and what it
// accepts is a description whose texts and devices are its own: every image
// path is a text of the request, every disk with an image a disk, and the
// machine name free of separators.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/migrate/vmrequest.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that a read past it is caught.
  const std::vector<uint8_t> record(data, data + size);
  VM::MigrationRequest request;
  if (VM::ReadMigrationRequest(record.data(), record.size(), &request) != VM::VM_OK) return 0;
  Require(size >= VM::kMinRequestLength);
  Require(request.folder.size() < size);
  Require(!request.hasName || request.name.find_first_of("/\\") == std::string::npos);
  const VM::MigratedSystem system = request.System();
  Require(system.deviceCount == request.devices.size());
  for (uint32_t i = 0; i < system.deviceCount; ++i) {
    const VM::MigratedDevice& d = system.devices[i];
    if (!d.imagePath) continue;
    Require(d.kind == VM::kMigratedDisk);
    Require(std::strlen(d.imagePath) < size);
  }
  return 0;
}
