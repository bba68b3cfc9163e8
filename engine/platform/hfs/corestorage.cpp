// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hfs/corestorage.h"

#include <cstring>

#include "compat/volumes/devices.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"

namespace {

const char* Shown(const char* path) { return path ? path : ""; }

// What a getter reads for a device of each kind. No CoreStorage property
// exists on Linux, so a found device yields nothing.
void ReadName(const char* getter, const char* path, char* buf, uint32_t size) {
  if (buf && size) std::memset(buf, 0, size);
  _BIOTrace("%s:entry arg0 = \"%s\".\n", getter, Shown(path));
  BioTraceLevel level;
  IORegEntry entry;
  if (_IORegistryFindEntry(path, &entry) != 0) {
    _BIOTrace("Error: can not find IOReg object.\n");
    _BIOTrace("%s:return\n", getter);
    return;
  }
  BIO_CoreStorageCheckoutPartition(path);
  _BIOTrace("%s:return arg0 = \"%s\"\n", getter, buf && size ? buf : "");
}

}  // namespace

uint32_t _IORegistryFindEntry(const char* path, IORegEntry* entry) {
  static const char kDev[] = "/dev/";
  if (!path || std::strncmp(path, kDev, sizeof kDev - 1) != 0) return IOREG_E_BAD_ARGUMENT;
  // A match that cannot be made for want of memory finds nothing.
  return Guarded(static_cast<uint32_t>(IOREG_E_NOT_FOUND), static_cast<uint32_t>(IOREG_E_NOT_FOUND),
                 [&]() -> uint32_t {
                   const std::string name = path + sizeof kDev - 1;
                   // A longer name is refused rather than cut: cut, it would name another
                   // device (nvme0n1p10 is not nvme0n1p1).
                   if (name.size() > compat::volumes::kMaxDeviceName) return IOREG_E_BAD_ARGUMENT;
                   if (!compat::volumes::IsBlockDeviceName(name)) return IOREG_E_NOT_FOUND;
                   if (entry) entry->device = path;
                   return 0;
                 });
}

int BIO_CoreStorageCheckoutPartition(const char* path) {
  _BIOTrace("BIO_CoreStorageCheckoutPartition:entry arg0 = \"%s\".\n", Shown(path));
  BioTraceLevel level;
  IORegEntry entry;
  if (_IORegistryFindEntry(path, &entry) != 0) {
    _BIOTrace("Error: can not find IOReg object.\n");
    _BIOTrace("BIO_CoreStorageCheckoutPartition:return\n");
    return CS_KIND_NONE;
  }
  const int kind = CS_KIND_NONE;
  _BIOTrace("BIO_CoreStorageCheckoutPartition:return arg0 = %d\n", kind);
  return kind;
}

void BIO_CoreStorageGetGroupName(const char* path, char* buf, uint32_t size) {
  ReadName("BIO_CoreStorageGetGroupName", path, buf, size);
}

void BIO_CoreStorageGetGroupUuid(const char* path, char* buf, uint32_t size) {
  ReadName("BIO_CoreStorageGetGroupUuid", path, buf, size);
}

void BIO_CoreStorageGetVolumeName(const char* path, char* buf, uint32_t size) {
  ReadName("BIO_CoreStorageGetVolumeName", path, buf, size);
}

void BIO_CoreStorageGetVolumeUuid(const char* path, char* buf, uint32_t size) {
  ReadName("BIO_CoreStorageGetVolumeUuid", path, buf, size);
}
