// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager's plug-in files ("BZ1987/plug_in.bin", ".bmp", ".cfg"
// in a volume's root) parked under second names while the recovery
// environment runs, and brought back afterwards, on every NTFS, FAT and
// Ext volume of the computer's fixed disks but the hidden backup one.
#pragma once

class CComputer;

// park 1: plug_in.* become plgin*.zvr; 0: back. A missing file or a
// failed rename is passed over.
void ZVR_SaveBootManagerOptions(CComputer* computer, int park);
