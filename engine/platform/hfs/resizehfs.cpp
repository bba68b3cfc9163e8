// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hfs/resizehfs.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "compat/volumes/devices.h"
#include "compat/volumes/fsctl.h"
#include "compat/volumes/mounts.h"
#include "compat/volumes/pause.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/hfs/corestorage.h"
#include "engine/platform/volumes/diskarb.h"
#include "engine/platform/volumes/sysvol.h"
#include "mirel/errorcodes.h"

namespace {

// Resizes a mounted volume through fsctl and tells how small it can get, from statvfs figures or
// from the disk-management service. BIO_ResizeHFS keeps the request on its own stack and runs
// BIO_ResizeHFS_Thread on it, directly when progress or context is missing, otherwise on a worker
// while the calling thread polls. The result is written before finished is set, and the caller
// reads it after the join.
constexpr uint64_t kMaxShrinkMargin = 262144000;  // 250 MiB

uint32_t QueryShrinkStatfs(const char* path, uint64_t* minSize) {
  struct statvfs st {};
  if (statvfs(path, &st) != 0) return JRV_E_INTERNAL;
  // f_bavail leaves out blocks reserved for privileged users, so these count as used. With 1000
  // blocks, 400 available and 4096-byte fragments, used is 600 * 4096 = 2457600 bytes.
  const uint64_t used = (static_cast<uint64_t>(st.f_blocks) - st.f_bavail) * st.f_frsize;
  *minSize = HfsShrinkMinimum(used);
  _BIOTrace("BIO_ResizeHFS_QueryShrink (statfs): \"%s\" minimal size 0x%llx bytes.\n", path,
            static_cast<unsigned long long>(*minSize));
  return JRV_OK;
}

// Goes from mount path to source device to the service's limit. minSize is written only at the
// end, so a failure leaves the 0 stored by BIO_ResizeHFS_QueryShrink.
uint32_t QueryShrinkLimits(const char* path, uint64_t* minSize) {
  if (!BioHaveSession() || bIsSystemFreezed) return JRV_E_INTERNAL;
  _BIOTrace("GetDiskByMountPath path: \"%s\"\n", path);
  struct statvfs st {};
  if (statvfs(path, &st) != 0) return JRV_E_INTERNAL;
  const std::string device = compat::volumes::MountSourceOf(path);
  dev_t rdev = 0;
  if (!compat::volumes::BlockDeviceNumber(device, &rdev)) return JRV_E_INTERNAL;
  uint64_t measured = 0;
  if (GetMinResizeLimit(device.c_str(), &measured) != 0) return JRV_E_INTERNAL;
  *minSize = measured;
  _BIOTrace("BIO_ResizeHFS_QueryShrink (DM): \"%s\" minimal size 0x%llx bytes.\n", path,
            static_cast<unsigned long long>(*minSize));
  return JRV_OK;
}

}  // namespace

uint64_t HfsShrinkMinimum(uint64_t usedBytes) {
  // For 1000000 used bytes the result is 1010000. For 50000000000 the 1 % would be 500000000, so
  // the cap applies and the result is 50262144000.
  return usedBytes + std::min(usedBytes / 100, kMaxShrinkMargin);
}

uint32_t BIO_ResizeHFS_QueryShrink(const char* path, uint32_t method, uint64_t* minSize) {
  if (!path || !minSize) return JRV_E_BAD_PARAMETER;
  *minSize = 0;
  // Any other method value, 0 included, takes the route through the service.
  if (method == HFS_SHRINK_STATFS) return QueryShrinkStatfs(path, minSize);
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&] { return QueryShrinkLimits(path, minSize); });
}

void* BIO_ResizeHFS_Thread(void* arg) {
  auto* request = static_cast<hfsresize_*>(arg);
  pthread_mutex_lock(&request->mutex);
  uint64_t size = request->newSize;
  if (compat::volumes::fsctl(request->path, compat::volumes::kFsctlResize, &size, 0) != 0) {
    // Copied at once, because the trace call may change errno before it is examined.
    const int error = errno;
    _BIOTrace("BIO_ResizeHFS (%s) Error: %d\n", request->path, error);
    request->result = error == EINVAL ? JRV_E_BAD_PARAMETER : JRV_E_DISK_IO;
  } else {
    request->result = 0;
  }
  pthread_mutex_unlock(&request->mutex);
  // Set last, since it lets the polling caller leave its loop and go on to destroy the mutex after
  // the join.
  request->finished = true;
  return nullptr;
}

uint32_t BIO_ResizeHFS(const char* path, uint64_t newSize, HFSResizeProgress progress,
                       void* context) {
  _BIOTrace("BIO_ResizeHFS (%s)\tNewSize:%llu\n", path ? path : "---",
            static_cast<unsigned long long>(newSize));
  if (!path) return JRV_E_BAD_PARAMETER;
  hfsresize_ request;
  request.path = path;
  request.newSize = newSize;
  pthread_mutex_init(&request.mutex, nullptr);

  if (!progress || !context) {
    BIO_ResizeHFS_Thread(&request);
  } else {
    pthread_t worker;
    if (pthread_create(&worker, nullptr, BIO_ResizeHFS_Thread, &request) != 0) {
      // Nothing was resized.
      request.result = JRV_E_DISK_IO;
    } else {
      do {
        // The pause comes before the first query, so even a resize that ends at once takes about a
        // second here. A failed progress query only skips that report.
        compat::volumes::PauseSeconds(1);
        uint32_t percent = 0;
        if (compat::volumes::fsctl(path, compat::volumes::kFsctlResizeProgress, &percent, 0) == 0)
          progress(context, percent);
      } while (!request.finished);
      // finished may be seen before the worker has returned; the join keeps the request on this
      // stack alive until the thread has ended.
      pthread_join(worker, nullptr);
    }
  }
  pthread_mutex_destroy(&request.mutex);
  return static_cast<uint32_t>(request.result);
}
