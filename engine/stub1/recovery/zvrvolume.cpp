// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrvolume.h"

#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/model/part/part.h"

namespace zvr {

VolumeFiles::VolumeFiles(CPartition* partition) : partition_(partition) {
  if (!partition_) return;
  block_ = partition_->GetVolumeRWBlock(RWBlockLoan{.lock = true});
  if (!block_) return;
  OMVLOpenVolume(block_, &mount_, 0, 0);
  files_.reset(CreateOMVLFile(block_));
}

VolumeFiles::~VolumeFiles() {
  files_.reset();
  if (mount_) OMVLCloseVolume(mount_);
  if (block_) partition_->ReleaseVolumeRWBlock();
}

std::unique_ptr<CNAFile> VolumeFiles::Another() const {
  return std::unique_ptr<CNAFile>(block_ ? CreateOMVLFile(block_) : nullptr);
}

bool Opens(CNAFile* files, const char* path) {
  if (!files || files->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
    return false;
  files->CloseFile();
  return true;
}

}  // namespace zvr
