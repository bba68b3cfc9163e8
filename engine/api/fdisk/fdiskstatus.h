// SPDX-License-Identifier: GPL-2.0-or-later
// Status codes of the partition-table library. The library answers with
// Windows error numbers for its own failures, its own 0x800404xx family for
// table and dynamic-disk conditions, and passes the block devices' 0xA00001xx
// codes on unchanged. The engine's foundation maps them to engine codes.
#pragma once
#include <cstdint>

namespace FDISK {

inline constexpr uint32_t FDISK_OK = 0, FDISK_E_NO_MEMORY = 8,
                          FDISK_E_WRITE_PROTECTED = 19,  // a write on a read-only block
    FDISK_E_INVALID_PARAMETER = 87,
                          FDISK_E_NOT_IMPLEMENTED =
                              120,  // control code not implemented by this item
    FDISK_E_INSUFFICIENT_BUFFER = 122,

                          // Every code of the table family has all of these bits set.
    FDISK_E_FAMILY = 0x80040400,

                          FDISK_E_NOT_FREE_BLOCK =
                              0x80040403,  // creation on an item that is not free space
    FDISK_E_TOO_MANY_RETAINED = 0x80040404, FDISK_E_EXTENDED_EXISTS = 0x80040405,
                          FDISK_E_TABLE_CHANGED =
                              0x80040406,  // the table on disk is not the one the tree shows
    FDISK_E_MISALIGNED = 0x80040407,       // an offset that is not a whole sector
    FDISK_E_TOO_MANY_PARTITIONS = 0x80040421,

                          // Preparing a disk's table for the dynamic-disk database.
    FDISK_E_LDM_NO_MSR = 0x80040422,         // no MSR, and no LDM metadata or data partition
    FDISK_E_LDM_MSR_TOO_SMALL = 0x80040423,  // no room in the MSR for the metadata partition
    FDISK_E_LDM_MSR_TOO_LARGE = 0x80040424,  // the MSR leaves no room for the data partition
    FDISK_E_LDM_BAD_ENTRY = 0x80040425,      // an entry the preparation cannot carry
    FDISK_E_LDM_TWO_VENDORS = 0x80040426,    // a second vendor partition in an MBR table
    FDISK_E_LDM_NO_ROOM = 0x80040427,        // no room for the dynamic region of an MBR disk

    // Dynamic-disk volumes that cannot be served because members are missing.
    FDISK_E_COLUMNS_MISSING = 0x8004041A,     // two or more columns of a parity plex
    FDISK_E_DYN_MEMBER_1B = 0x8004041B,       // further member conditions, which the
    FDISK_E_DYN_MEMBER_1C = 0x8004041C,       // engine reports alike
    FDISK_E_DISK_NOT_CONNECTED = 0x8004041D,  // a component's disk is not connected
    FDISK_E_NO_COMPONENT = 0x8004041E,        // a column, or the whole volume, has no component
    FDISK_E_SECTOR_SIZES_DIFFER = 0x8004041F, FDISK_E_DYN_MEMBER_20 = 0x80040420,
                          // The partitions do not fit the target area of a disk copy.
    FDISK_E_DOES_NOT_FIT = 0x8004042A,
                          // A duplicate dynamic-disk database makes the groups unusable.
    FDISK_E_DUPLICATE_DATABASE = 0x8004042B;

}  // namespace FDISK
