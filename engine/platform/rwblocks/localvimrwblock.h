// SPDX-License-Identifier: GPL-2.0-or-later
// The RW block over a local image file (a virtual disk container), and the
// entry point that makes a differencing image over a base and opens it.
// The local image back-end is not built yet: the entry point answers "not
// implemented", so that callers can be written against it and learn the
// difference between a refused request and a missing feature.
#pragma once
#include <cstdint>

#include "engine/platform/rwblocks/vimrwblock.h"
#include "mirel/errorcodes.h"

struct _STUB_FILE_INFO;

class LocalVIMRWBlock : public VIMRWBlock {
 public:
  // Finishes the image (a differencing image is written out); 0 on success.
  virtual JRV_STATUS Commit() = 0;
  // Releases the block; the object is gone afterwards.
  virtual void Destroy() = 0;

 protected:
  ~LocalVIMRWBlock() = default;
};

// The largest password buffer an image accepts, its terminator included.
inline constexpr uint32_t kVimPasswordBufferSize = 257;

// Creates the differencing image `diff` over the image or archive `base`
// and opens it as an RW block (*out, which the caller commits and
// destroys). JRV_E_BAD_PARAMETER without a record or out pointer, or with
// a password buffer above kVimPasswordBufferSize.
JRV_STATUS CreateDiffLocalRWBlock(const _STUB_FILE_INFO* diff, const _STUB_FILE_INFO* base,
                                  uint32_t flags, const char* password, uint32_t passwordSize,
                                  LocalVIMRWBlock** out);
