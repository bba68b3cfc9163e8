// SPDX-License-Identifier: GPL-2.0-or-later
// The volume block device of the partition-table library: a block device
// that its owner ends with Destroy and can switch between read-only and
// read-write.
#pragma once
#include "compat/omvl/services/omvl_rwblock.h"

namespace FDISK {

class CVolumeRWBlock : public OMVL::CRWBlock {
 public:
  CVolumeRWBlock() = default;

  // Deletes the object; the only way to end one.
  virtual void Destroy() = 0;
  virtual void SetReadWriteMode(bool readOnly) = 0;

 protected:
  ~CVolumeRWBlock() = default;
};

}  // namespace FDISK
