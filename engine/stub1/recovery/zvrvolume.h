// SPDX-License-Identifier: GPL-2.0-or-later
// A partition's volume held open for writing with one file object over
// it, for the recovery environment's file work through the file-system
// library; everything is given back when the holder ends.
#pragma once
#include <memory>

#include "engine/stub1/recovery/zvroptions.h"
#include "polder/cnafile.h"

namespace zvr {

class VolumeFiles {
 public:
  explicit VolumeFiles(CPartition* partition);
  ~VolumeFiles();
  VolumeFiles(const VolumeFiles&) = delete;
  VolumeFiles& operator=(const VolumeFiles&) = delete;

  // Null when the partition lent no block or no file object was made.
  CNAFile* Files() const { return files_.get(); }
  OMVL::CRWBlock* Block() const { return volume_.block(); }
  // JRV_OK, or why the volume could not be lent.
  JRV_STATUS Status() const { return status_; }
  // A second file object over the same volume (null when none is made).
  std::unique_ptr<CNAFile> Another() const;

 private:
  ZvrVolume volume_;
  JRV_STATUS status_;
  std::unique_ptr<CNAFile> files_;
};

// Whether the path opens for reading (the file is closed again).
bool Opens(CNAFile* files, const char* path);

}  // namespace zvr
