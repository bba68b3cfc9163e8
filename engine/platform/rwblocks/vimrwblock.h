// SPDX-License-Identifier: GPL-2.0-or-later
// The RW block of an opened virtual drive (a local image file, a disk of an
// ESX host, a remote agent's disk). The virtual-drive back-ends make them;
// the image drive list wraps each one in a disk RW block of the engine's.
#pragma once
#include "engine/api/fdisk/diskrwblock.h"

class VIMRWBlock : public FDISK::CDiskRWBlock {
 protected:
  ~VIMRWBlock() = default;
};
