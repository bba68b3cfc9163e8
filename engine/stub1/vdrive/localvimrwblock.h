// SPDX-License-Identifier: GPL-2.0-or-later
// The drive of an image file of the local machine, of a partition
// ("omvl://") or of a share: an image with the chain of its parent images,
// an archive set, or a link file that names one. The entry points open
// such a drive, or make a new base or difference drive that lives in
// memory until its Commit writes the image.
#pragma once
#include <cstdint>

#include "engine/platform/rwblocks/vimrwblock.h"
#include "mirel/errorcodes.h"

struct _STUB_FILE_INFO;

class LocalVIMRWBlock : public VIMRWBlock {
 public:
  virtual uint32_t GetNumberOfFiles() = 0;
  // Bytes of all files of the container.
  virtual uint64_t GetTotalFileSize() = 0;
  // The first file time of the image's first file.
  virtual uint64_t GetTimeMark() = 0;
  // The sum of the second file times of the image's files.
  virtual uint64_t GetTimeStamp() = 0;
  // The archive header of the part of the archive set that starts at
  // `startSector`; *header null when no part does.
  virtual JRV_STATUS GetRawQbfHeader(uint64_t startSector, const void** header) = 0;
  // Marks every file of the container for deletion when the drive closes.
  virtual JRV_STATUS SetDelete() = 0;
  // The parent paths that the bottom image of the chain records.
  virtual uint32_t GetNumberOfParentPaths() = 0;
  // Copies at most `size` bytes of the path (NUL-padded, with "/" for
  // "\\"); returns the length of the whole path, 0 when there is none.
  virtual uint32_t GetParentPath(uint32_t index, char* buffer, uint32_t size) = 0;
  // Records (null: removes) the parent of the bottom image of the chain.
  virtual JRV_STATUS SetParentPath(const char* path) = 0;

 protected:
  ~LocalVIMRWBlock() override = default;
};

// The largest password buffer an image accepts, its terminator included.
inline constexpr uint32_t kVimPasswordBufferSize = 257;

// Flags of OpenLocalRWBlock.
enum : uint32_t {
  kLocalRWBlockReadOnly = 0x1,     // the top image read-only; the drive reports read-only
  kLocalRWBlockRaw = 0x2,          // the top file is a raw disk; no format is detected
  kLocalRWBlockNoArchive = 0x8,    // no file is tried as an archive set or link file
  kLocalRWBlockArchiveUse = 0x10,  // archive access (shared open options)
  kLocalRWBlockNoFallback = 0x40,  // no read-only reopen when writing is refused
  kLocalRWBlockKeepAccess = 0x80,  // keep the asked access on "omvl://" files
  // The top image was made for this run and names nothing until its maker
  // records it (a backup's new container): VIM_OPEN_NEW_IMAGE. Only the
  // engine's own callers set it; the host's connections never do.
  kLocalRWBlockNewImage = 0x100,
};

// Where the parents named inside an image (or a link file) may be opened
// from. The paths inside a file are the file's word, not the caller's: a
// parent is opened only when it lies in the folder of the drive's own file
// or in one of `folders`, or when `confirm` accepts it.
struct ParentPolicy {
  const char* const* folders = nullptr;
  uint32_t folderCount = 0;
  // Asked about a parent outside those folders; true opens it.
  bool (*confirm)(const char* parentPath, void* context) = nullptr;
  void* context = nullptr;
};

// Opens the image file, archive set or link file that the record names as
// a drive (*out, which the caller destroys). `imageLimit` images of a
// chain are opened, the top one included; 0 opens the whole chain.
// JRV_E_BAD_PARAMETER without a record or out pointer, or with a password
// buffer above kVimPasswordBufferSize; on failure *out is not set.
JRV_STATUS OpenLocalRWBlock(const _STUB_FILE_INFO* file, uint32_t flags, uint32_t imageLimit,
                            const void* password, uint32_t passwordSize, LocalVIMRWBlock** out,
                            const ParentPolicy* policy = nullptr);

// A new drive of `sectors` sectors described by `description`; nothing is
// written before its Commit. The sector size is 512 except for QVHD.
JRV_STATUS CreateLocalRWBlock(const _STUB_FILE_INFO* file, uint64_t sectors, uint32_t sectorSize,
                              const _VIRTUAL_DRIVE_BASIC_INFO* description, const void* password,
                              uint32_t passwordSize, LocalVIMRWBlock** out);

// A drive that shows `parent` (opened read-only, at most `imageLimit`
// images) and becomes the difference image `child` at its Commit.
JRV_STATUS CreateDiffLocalRWBlock(const _STUB_FILE_INFO* child, const _STUB_FILE_INFO* parent,
                                  uint32_t imageLimit, const void* password, uint32_t passwordSize,
                                  LocalVIMRWBlock** out, const ParentPolicy* policy = nullptr);
