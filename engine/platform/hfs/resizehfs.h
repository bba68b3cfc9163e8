// SPDX-License-Identifier: GPL-2.0-or-later
// Resizing a mounted HFS+ volume in place, and how far it can shrink. The
// partition object tries this before the driver library's offline resize.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

// One resize, shared by the caller and the worker thread.
struct hfsresize_ {
  const char* path = nullptr;
  uint64_t newSize = 0;
  int32_t result = 0;
  pthread_mutex_t mutex;              // held by the worker while it resizes
  std::atomic<bool> finished{false};  // set by the worker at its end
};

using HFSResizeProgress = void (*)(void* context, uint32_t percent);

enum : uint32_t {
  HFS_SHRINK_STATFS = 1,  // estimate from the volume's usage
};

// The smallest size in bytes the volume mounted at path can be shrunk to.
// 0; JRV_E_BAD_PARAMETER for a null argument; JRV_E_INTERNAL for any
// failure (minSize 0).
uint32_t BIO_ResizeHFS_QueryShrink(const char* path, uint32_t method, uint64_t* minSize);

// The estimate of the statfs method for used bytes: used plus 1 % of it,
// the margin capped at 250 MiB.
uint64_t HfsShrinkMinimum(uint64_t usedBytes);

// Resizes the volume mounted at path to newSize bytes while it stays
// mounted; with progress and context, progress is reported about once a
// second from the calling thread while a worker resizes. 0;
// JRV_E_BAD_PARAMETER the file system refused the size; JRV_E_DISK_IO any
// other failure.
uint32_t BIO_ResizeHFS(const char* path, uint64_t newSize, HFSResizeProgress progress,
                       void* context);

// The worker: always 0; the outcome is in the request.
void* BIO_ResizeHFS_Thread(void* request);
