// SPDX-License-Identifier: GPL-2.0-or-later
// The shared-disk gate: where the image drive list offers every virtual
// drive it adds, so that the drive could be shared with another
// environment. The list calls it through this interface; the engine's
// first call installs the gate (its implementation lives with the plug-in
// manager in the operation layer) and stubDone destroys it.
#pragma once
#include <cstdint>

namespace FDISK {
class CDiskRWBlock;
}

inline constexpr uint32_t kVEGateNoHandle = 0xFFFFFFFF;

class VEGate {
 public:
  virtual void Destroy() = 0;
  // An engine code; *id (when given) receives the shared id, or
  // kVEGateNoHandle when the drive was not shared.
  virtual uint32_t AddToShared(const char* name, FDISK::CDiskRWBlock* block, uint32_t* id) = 0;
  virtual void RemoveFromShared(uint32_t id) = 0;
  virtual ~VEGate() = default;
};

// Null before the engine's first call and after stubDone.
extern VEGate* g_VEGate;
