// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/vegate.h"

#include "mirel/errorcodes.h"

VEGate* g_VEGate = nullptr;

uint32_t VEGate::AddToShared(const char* /*name*/, FDISK::CDiskRWBlock* /*block*/,
                             uint32_t* handle) {
  if (handle) *handle = kVEGateNoHandle;
  return JRV_E_NOT_IMPLEMENTED;
}

void VEGate::RemoveFromShared(uint32_t /*handle*/) {}
