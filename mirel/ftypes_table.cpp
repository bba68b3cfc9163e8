// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/msgtable.h"

extern "C" {

// Keyed by the engine's file-system type number.
MessageRow FTypeNames[] = {
    {0, "FAT16", 0},
    {1, "FAT12", 0},
    {2, "FAT32", 0},
    {3, "HPFS", 0},
    {4, "NTFS", 0},
    {5, "Linux Ext2", 0},
    {6, "Linux Swap", 0},
    {7, "Linux Swap2", 0},
    {8, "Linux Ext3", 0},
    {9, "ReiserFS", 0},
    {10, "UNIX", 0},
    {11, "CRAM", 0},
    {12, "MINIX", 0},
    {13, "UMSDOS", 0},
    {14, "MSDOS", 0},
    {15, "ISO9660", 0},
    {16, "VXFS", 0},
    {17, "ROM FS", 0},
    {18, "QNX4", 0},
    {19, "UDF", 0},
    {20, "JFS", 0},
    {21, "OMVL", 0},
    {22, "Backup Kist", 0},
    {23, "HFS", 0},
    {24, "Linux Ext4", 0},
    {25, "ExFAT", 0},
    {26, "ReFS", 0},
    {27, "XFS", 0},
    {MSG_END_KEY, emptyStr, 0},
};

// Counts the end row too: keys 0 to 27 give 28 rows and MSG_END_KEY makes 29, so the last type is
// at index 27. sizeof needs the complete array, so the count stands beside the table and follows
// added rows by itself.
const uint32_t FTypeNamesSize = sizeof(FTypeNames) / sizeof(FTypeNames[0]);

}  // extern "C"
