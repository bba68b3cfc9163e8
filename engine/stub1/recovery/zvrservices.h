// SPDX-License-Identifier: GPL-2.0-or-later
// Small services that the recovery environment's install, its boot
// configuration and its removal share: which scenario carries on with
// pending operations, the root of an install path, and whether a disk can
// take the environment at all.
#pragma once
#include <cstdint>

class CActionContext;
class CDisk;
struct __ZVR_OPTIONS;

// The reboot scenario: the environment starts once and carries on with
// the pending operations (scenario 1 with a DOS or Linux environment).
bool ZVR_RebootToContinueOperations(const __ZVR_OPTIONS* options);

// out (4 bytes) := "X:/" for a path that begins with a local drive letter
// (C to Z), else "/". Null arguments do nothing.
void ZVR_MakeDiskLetter(const char* path, char* out);

// Nothing to prepare on this platform; kept for the install's order.
uint32_t ZVR_Act_PrepareSourceParamsForRestart(__ZVR_OPTIONS* options);

// 0 when the environment can go onto the disk (null: the system disk) in
// the reboot scenario (reboot nonzero) or the boot scenario, else the
// reason. While writing is enabled a disk without a disk signature gets
// one; while it is disabled nothing is changed.
uint32_t ZVR_CheckTargetDiskForZvrInstall(CActionContext* man, int reboot, CDisk* disk);
