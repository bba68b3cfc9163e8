// SPDX-License-Identifier: GPL-2.0-or-later
// The RW block over a local image file (a virtual disk container), and the
// entry points that open one as a disk and make a differencing image over
// a base. Images are opened through the image library with the engine's
// file service, so a container may lie on the host or inside a partition
// of the model.
#pragma once
#include <cstdint>

#include "engine/platform/rwblocks/vimrwblock.h"
#include "mirel/errorcodes.h"

struct _STUB_FILE_INFO;

class LocalVIMRWBlock : public VIMRWBlock {
 public:
  // When the container was last written, in 100-ns units since 1601.
  virtual uint64_t GetTimeMark() = 0;
  // Bytes of all files of the container.
  virtual uint64_t GetTotalFileSize() = 0;
  virtual uint32_t GetNumberOfFiles() = 0;
  // Marks (or unmarks) every file of the container for deletion when the
  // block is destroyed.
  virtual JRV_STATUS SetDelete(bool on) = 0;

 protected:
  ~LocalVIMRWBlock() override = default;
};

// The largest password buffer an image accepts, its terminator included.
inline constexpr uint32_t kVimPasswordBufferSize = 257;

// Flag of OpenLocalRWBlock: open the container read-only.
inline constexpr uint32_t kLocalRWBlockReadOnly = 0x1;

// Opens the virtual disk container the record names (a host path, or a
// path inside the record's partition) as a disk block device (*out, which
// the caller destroys). A file of no known container format opens as a raw
// disk. JRV_E_BAD_PARAMETER without a record or out pointer, or with a
// password buffer above kVimPasswordBufferSize; on failure *out is not set.
JRV_STATUS OpenLocalRWBlock(const _STUB_FILE_INFO* file, uint32_t flags, uint32_t reserved,
                            const char* password, uint32_t passwordSize, LocalVIMRWBlock** out);

// Creates the differencing image `diff` over the image or archive `base`
// and opens it as an RW block (*out, which the caller commits and
// destroys). JRV_E_BAD_PARAMETER without a record or out pointer, or with
// a password buffer above kVimPasswordBufferSize.
JRV_STATUS CreateDiffLocalRWBlock(const _STUB_FILE_INFO* diff, const _STUB_FILE_INFO* base,
                                  uint32_t flags, const char* password, uint32_t passwordSize,
                                  LocalVIMRWBlock** out);
