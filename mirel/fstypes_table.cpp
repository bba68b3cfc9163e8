// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/msgtable.h"

extern "C" {

// Keyed by the type byte of an MBR entry. Not sorted: the look-up scans in
// this order, so the first row of a byte wins.
MessageRow FSTypeNames[] = {
    {0x00, "Free", 0},
    {0x01, "FAT12", 0},
    {0x04, "FAT16", 0},
    {0x06, "FAT16", 0},
    {0x0E, "FAT16", 0},
    {0x05, "Extended", 0},
    {0x0F, "Extended", 0},
    {0x0B, "FAT32", 0},
    {0x0C, "FAT32", 0},
    {0x07, "NTFS/ExFAT/ReFS", 0},
    {0x27, "NTFS", 0},
    {0x83, "Linux Ext2/Ext3/Ext4/Xfs", 0},
    {0x82, "Linux Swap/Swap2", 0},
    {0xAF, "HFS", 0},
    {0xBC, "Backup Kist", 0},
    {0x42, "Dynamic partition", 0},
    {0x8E, "Lvm partition", 0},
    {0xAB, "Apple Boot", 0},
    {0xDE, "Dell partition", 0},
    {MSG_END_KEY, emptyStr, 0},
};

const uint32_t FSTypeNamesSize = sizeof(FSTypeNames) / sizeof(FSTypeNames[0]);

}  // extern "C"
