// SPDX-License-Identifier: GPL-2.0-or-later
// The shared-disk gate: where virtual drives would be offered to other
// processes. This platform shares nothing, so registration always answers
// "not supported" and leaves the handle unset.
#pragma once
#include <cstdint>

namespace FDISK {
class CDiskRWBlock;
}

inline constexpr uint32_t kVEGateNoHandle = 0xFFFFFFFF;

class VEGate {
 public:
  // Sets *handle to kVEGateNoHandle and answers 0x100A4 (not supported).
  uint32_t AddToShared(const char* name, FDISK::CDiskRWBlock* block, uint32_t* handle);
  void RemoveFromShared(uint32_t handle);
};

// Created at the first engine call; null before.
extern VEGate* g_VEGate;
