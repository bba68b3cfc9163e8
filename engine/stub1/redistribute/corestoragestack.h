// SPDX-License-Identifier: GPL-2.0-or-later
// The resize of a CoreStorage stack as a whole: the physical volume, its
// one logical volume by the same number of sectors, and the Apple Boot
// partition that belongs to the stack, kept right behind it. The
// redistribution walk resizes a CoreStorage Mac partition this way.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CDisk;
class CPartition;

class CCoreStorageStackResize {
 public:
  CCoreStorageStackResize(CDisk& disk, CPartition* volume) : m_disk(&disk), m_volume(volume) {}

  // The physical volume to newSize sectors; 0 asks for the largest stack
  // (on the real disk the platform's service chooses it, in a step's model
  // the stack grows into the free space up to the next partition). A
  // partition that is no CoreStorage physical volume is a bad parameter,
  // one without a simple group under it not supported.
  JRV_STATUS Run(uint64_t newSize);

 private:
  CDisk* const m_disk;
  CPartition* const m_volume;
};
