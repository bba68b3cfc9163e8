// SPDX-License-Identifier: GPL-2.0-or-later
// Taking the recovery environment off volumes: every file and folder its
// install or its boot configuration put there, from one partition or from
// all partitions of the computer. Each missing file or failed deletion is
// passed over; what the user put beside the environment's files stays.
//
// Only volumes that the file-system library serves are touched: a volume
// the host has mounted (the running system's among them) is its host's,
// and the environment is never installed there by this engine. Folders
// go only when empty (the library removes no folder that holds anything).
#pragma once

class CComputer;
class CPartition;

// reboot nonzero: the environment's reboot scenario, in which the boot
// manager's plug-in folder stays while its plug-ins are parked there.
void ZVR_KillZVROnSelectedPart(CPartition* partition, int reboot);
// Every allocated partition of every fixed disk; with reboot the hidden
// backup partition is passed over.
void ZVR_KillZVROnAllParts(CComputer* computer, int reboot);
