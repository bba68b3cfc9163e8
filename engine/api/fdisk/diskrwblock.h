// SPDX-License-Identifier: GPL-2.0-or-later
// A whole disk as the partition-table library sees it: a volume block
// device that also answers disk control codes.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskrwioctl.h"
#include "engine/api/fdisk/volumerwblock.h"

namespace FDISK {

class CDiskRWBlock : public CVolumeRWBlock {
 public:
  CDiskRWBlock() = default;

  // returned, when given, receives the bytes written to out.
  virtual uint32_t IoCtl(DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                         uint32_t outLength, uint32_t* returned) = 0;

 protected:
  ~CDiskRWBlock() = default;
};

}  // namespace FDISK
