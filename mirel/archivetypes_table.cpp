// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/msgtable.h"

extern "C" {

MessageRow ArchiveTypeNames[] = {
    {0x0, "compound archive", 0},
    {0x1, "partition archive", 0},
    {0x2, "exended partition archive", 0},
    {0x3, "disk archive", 0},
    {0x4, "master boot record archive", 0},
    {0x5, "1st track archive", 0},
    {MSG_END_KEY, emptyStr, 0},
};

const uint32_t ArchiveTypeNamesSize = sizeof(ArchiveTypeNames) / sizeof(ArchiveTypeNames[0]);

}  // extern "C"
