// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/diskmanagement.h"

namespace compat::volumes::dm {

bool CoreStoragePresent() { return false; }

int ResizeLogicalAndPhysicalStack(const std::string&, uint64_t, const std::string&, ClientDelegate*) {
  return kDMUnavailable;
}

int ResizeLimitsForCoreStorageLogicalVolume(const std::string&, uint64_t*) { return kDMUnavailable; }

int ResizeLimits(const std::string&, uint64_t*) { return kDMUnavailable; }

}  // namespace compat::volumes::dm
