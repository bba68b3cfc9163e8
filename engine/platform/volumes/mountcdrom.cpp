// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/volumes/mountcdrom.h"

#include <sys/stat.h>

#include <string>

#include "compat/volumes/mounts.h"
#include "compat/volumes/optical.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"
#include "mirel/errorcodes.h"

namespace {
// Finds the optical drive behind a folder and passes ejection and mounted queries on to the compat
// layer by drive number. A caller gets the number from GetCDROMNumberByMountPath and hands it to
// EjectCDROM or IsCDROMmounted; no state is kept here between the calls. The remaining functions
// only trace and return a fixed value.
const char* ShownCdromPath(const char* path) { return path ? path : "---"; }
}  // namespace

uint32_t GetCDROMNumberByMountPath(const char* path, uint32_t* number) {
  _BIOTrace("GetCDROMNumberByMountPath path: \"%s\"\n", ShownCdromPath(path));
  _BIOTrace("GetDevNum path: \"%s\" iscdrom: 0x%X \n", ShownCdromPath(path), 1u);
  struct stat st {};
  // The null test must come first, as stat needs a path.
  if (!path || stat(path, &st) != 0) {
    _BIOTrace("Can not statfs.\n");
    return JRV_E_NO_SUCH_CDROM;
  }
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> uint32_t {
    const std::string from = compat::volumes::MountSourceOf(path);
    _BIOTrace("GetDevNum f_mntfromname: \"%s\"\n", from.c_str());
    uint32_t unit = 0;
    // On this return *number keeps its old value, so a caller must check the result before using
    // it.
    if (!compat::volumes::OpticalDriveNumber(from, &unit)) return JRV_E_NO_SUCH_CDROM;
    _BIOTrace("return %u.\n", unit);
    // A null number is allowed: the call then only tells whether path is on an optical disc.
    if (number) *number = unit;
    return JRV_OK;
  });
}

uint32_t EjectCDROM(uint32_t number) {
  _BIOTrace("EjectCDROM 0x%X\n", number);
  // The outcome is not passed on; the 0 below does not mean that the disc came out.
  compat::volumes::EjectOpticalDrive(number);
  return 0;
}

uint32_t IsCDROMmounted(uint32_t number) {
  const bool mounted = compat::volumes::OpticalDriveMounted(number);
  _BIOTrace("IsCDROMmounted 0x%X -> %d\n", number, mounted ? 1 : 0);
  return mounted ? 1 : 0;
}

uint32_t MountCDROMByPath(uint32_t number, const char* path) {
  _BIOTrace("MountCDROMByPath path: \"%s\" numver: 0x%X\n", ShownCdromPath(path), number);
  return JRV_E_NO_SUCH_CDROM;
}

uint32_t GetCDRomsCount() {
  _BIOTrace("GetCDROMcount -> %d\n", 0);
  return 0;
}

uint32_t EjectCDROMByPath(const char* path) {
  _BIOTrace("NOTIMPL EjectCDROMByPath path: \"%s\"\n", ShownCdromPath(path));
  return 0;
}

uint32_t GetCDROMpath(uint32_t number) {
  _BIOTrace("NOTIMPL GetCDROMpath number: 0x%X\n", number);
  return 0;
}

uint32_t GetCDROMDescription() {
  _BIOTrace("NOTIMPL GetCDROMDescription(%d)\n", 3432);
  return 0;
}
