// SPDX-License-Identifier: GPL-2.0-or-later
// The hidden backup partition's own boot configuration, parked under
// second names while the recovery environment runs in its reboot
// scenario, so that the environment's configuration is the one that
// starts, and brought back when the environment is taken off.
#pragma once

class CComputer;

// park 1: "/etc/lilo.conf" becomes "/etc/lilo.bk" and
// "/zvr_inst/zvr/dos/common.zip" "/zvr_inst/zvr/dos/common.bk"; 0: back.
// No backup partition, a missing file or a failed rename is passed over.
void ZVR_SaveBackupKistOptions(CComputer* computer, int park);
