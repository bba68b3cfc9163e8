// SPDX-License-Identifier: GPL-2.0-or-later
// A partition's volume held open for the recovery environment's file work
// through the file-system library: the volume RW block borrowed (locked
// for writing), the volume mounted and one file object over it, all given
// back in reverse order when the holder ends.
#pragma once
#include <memory>

#include "polder/cnafile.h"

class CPartition;
namespace OMVL {
class COMVL;
class CRWBlock;
}  // namespace OMVL

namespace zvr {

class VolumeFiles {
 public:
  explicit VolumeFiles(CPartition* partition);
  ~VolumeFiles();
  VolumeFiles(const VolumeFiles&) = delete;
  VolumeFiles& operator=(const VolumeFiles&) = delete;

  // Null when the partition lent no block or no file object was made.
  CNAFile* Files() const { return files_.get(); }
  OMVL::CRWBlock* Block() const { return block_; }
  // A second file object over the same volume (null when none is made).
  std::unique_ptr<CNAFile> Another() const;

 private:
  CPartition* partition_;
  OMVL::CRWBlock* block_ = nullptr;
  OMVL::COMVL* mount_ = nullptr;
  std::unique_ptr<CNAFile> files_;
};

// Whether the path opens for reading (the file is closed again).
bool Opens(CNAFile* files, const char* path);

}  // namespace zvr
