// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/mirel.h"

// The nine message tables in the order in which preparation and release
// walk them.
extern "C" {

const MessageTableRef allMessages[] = {
    {ResMessages, &ResMessagesSize},
    {ActCodes, &ActCodesSize},
    {GlobalErrors, &GlobalErrorsSize},
    {ScriptErrors, &ScriptErrorsSize},
    {DosMenuItems, &DosMenuItemsSize},
    {ActCodeParams, &ActCodeParamsSize},
    {ArchiveTypeNames, &ArchiveTypeNamesSize},
    {FSTypeNames, &FSTypeNamesSize},
    {FTypeNames, &FTypeNamesSize},
};

const uint32_t allMessagesSize = sizeof(allMessages) / sizeof(allMessages[0]);

}  // extern "C"
