// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/diskmanagement.h"

#include "compat/volumes/hookstate.h"

namespace compat::volumes::dm {

// Without an installed service the pointer is null and the answer is false.
bool CoreStoragePresent() {
  auto* service = detail::DiskManagementService();
  return service && service->CoreStoragePresent();
}

// Arguments and result pass unchanged to an installed service; without one the delegate is never
// called.
int ResizeLogicalAndPhysicalStack(const std::string& lvUuid, uint64_t size,
                                  const std::string& pvUuid, ClientDelegate* delegate) {
  if (auto* service = detail::DiskManagementService())
    return service->ResizeLogicalAndPhysicalStack(lvUuid, size, pvUuid, delegate);
  return kDMUnavailable;
}

// *minForStack is written by an installed service or not at all.
int ResizeLimitsForCoreStorageLogicalVolume(const std::string& lvUuid, uint64_t* minForStack) {
  if (auto* service = detail::DiskManagementService())
    return service->ResizeLimitsForCoreStorageLogicalVolume(lvUuid, minForStack);
  return kDMUnavailable;
}

// Does not ask an installed service, unlike its neighbours.
int ResizeLimits(const std::string&, uint64_t*) { return kDMUnavailable; }

}  // namespace compat::volumes::dm
