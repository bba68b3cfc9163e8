// SPDX-License-Identifier: GPL-2.0-or-later
// The entry points of local drives: each makes a drive, runs its open or
// create, and hands it over only when that succeeded.
#include <new>

#include "engine/stub1/vdrive/clocalvimrwblock.h"
#include "engine/stub1/vdrive/localvimrwblock.h"

using VDRIVE::CLocalVIMRWBlock;

namespace {

// Gives all three entry points one frame: check the arguments, allocate a CLocalVIMRWBlock, run
// the step the caller passes as a lambda, and hand the drive over only after the step returns
// zero. The entry points differ just in that lambda, which opens an image, makes a base or makes a
// difference drive. On failure *out keeps the value it had, so a caller reads it only after
// checking the status.
template <typename Step>
JRV_STATUS MakeLocalDrive(LocalVIMRWBlock** out, uint32_t passwordSize, Step step) {
  // Runs before the allocation, so a refusal has nothing to release; a password size of 257 passes
  // and 258 is refused.
  if (!out || passwordSize > kVimPasswordBufferSize) return JRV_E_BAD_PARAMETER;
  auto* drive = new (std::nothrow) CLocalVIMRWBlock();
  if (!drive) return JRV_E_NO_MEMORY;
  if (JRV_STATUS rc = step(drive)) {
    drive->Destroy();
    return rc;
  }
  *out = drive;
  return JRV_OK;
}

}  // namespace

JRV_STATUS OpenLocalRWBlock(const _STUB_FILE_INFO* file, uint32_t flags, uint32_t imageLimit,
                            const void* password, uint32_t passwordSize, LocalVIMRWBlock** out,
                            const ParentPolicy* policy) {
  return MakeLocalDrive(out, passwordSize, [&](CLocalVIMRWBlock* drive) {
    // Set ahead of Open, so the mode already holds while the image is being opened; true means
    // read-only here.
    if (flags & kLocalRWBlockReadOnly) drive->SetReadWriteMode(true);
    return drive->Open(file, flags, imageLimit, password, passwordSize, policy);
  });
}

JRV_STATUS CreateLocalRWBlock(const _STUB_FILE_INFO* file, uint64_t sectors, uint32_t sectorSize,
                              const _VIRTUAL_DRIVE_BASIC_INFO* description, const void* password,
                              uint32_t passwordSize, LocalVIMRWBlock** out) {
  return MakeLocalDrive(out, passwordSize, [&](CLocalVIMRWBlock* drive) {
    return drive->CreateBase(file, sectors, sectorSize, description, password, passwordSize);
  });
}

JRV_STATUS CreateDiffLocalRWBlock(const _STUB_FILE_INFO* child, const _STUB_FILE_INFO* parent,
                                  uint32_t imageLimit, const void* password, uint32_t passwordSize,
                                  LocalVIMRWBlock** out, const ParentPolicy* policy) {
  return MakeLocalDrive(out, passwordSize, [&](CLocalVIMRWBlock* drive) {
    return drive->CreateDiff(child, parent, imageLimit, password, passwordSize, policy);
  });
}
