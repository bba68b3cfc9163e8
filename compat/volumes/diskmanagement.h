// SPDX-License-Identifier: GPL-2.0-or-later
// The disk-management service that resizes CoreStorage stacks and tells
// how far a partition can shrink. Linux has no CoreStorage, so this
// stand-in never starts a resize and never measures a limit: every request
// answers kDMUnavailable and leaves its outputs alone (a test may put a
// service of its own in its place, volumetesthooks.h). The delegate is
// what a working service would call back while a resize runs.
#pragma once
#include <cstdint>
#include <string>

namespace compat::volumes::dm {

// The answer of every request of this stand-in; non-zero, so that no
// caller takes it for a result.
inline constexpr int kDMUnavailable = -1;

class ClientDelegate {
 public:
  virtual ~ClientDelegate() = default;
  virtual void dmAsyncStartedForDisk(const char* disk) = 0;
  virtual void dmAsyncProgressForDisk(const char* disk, int barberPole, float percent) = 0;
  virtual void dmAsyncMessageForDisk(const char* disk, const char* text) = 0;
  virtual void dmAsyncFinishedForDisk(const char* disk, int mainError, int detailError) = 0;
};

// True when CoreStorage can be managed here.
bool CoreStoragePresent();

// Starts resizing the logical and physical volume stack of lvUuid so that
// the physical volume (pvUuid, may be empty) takes size bytes; 0 when it
// started, and then the delegate hears of its end.
int ResizeLogicalAndPhysicalStack(const std::string& lvUuid, uint64_t size,
                                  const std::string& pvUuid, ClientDelegate* delegate);

// The smallest size of the stack of a logical volume.
int ResizeLimitsForCoreStorageLogicalVolume(const std::string& lvUuid, uint64_t* minForStack);

// The smallest size of an ordinary partition's volume. The driver library
// will measure it; until then the answer is unknown.
int ResizeLimits(const std::string& device, uint64_t* min);

}  // namespace compat::volumes::dm
