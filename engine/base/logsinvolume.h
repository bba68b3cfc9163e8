// SPDX-License-Identifier: GPL-2.0-or-later
// Logs folders inside a volume that the engine manages ("omvl:" custom file
// paths): the folder is reached through the file-system driver library on
// the partition's own volume block.
#pragma once
#include <string>

#include "mirel/errorcodes.h"

class CStubManBase;
struct ObjID_tag;

// Splits an "omvl:" logs folder into the volume's identifier and the folder
// inside it. JRV_E_NOT_INITIALIZED without an operation manager, the parser's error, or
// JRV_E_BAD_PARAMETER for a folder that climbs out of the volume ("..").
JRV_STATUS ResolveLogsFolderInVolume(CStubManBase* man, const char* text, ObjID_tag* id,
                                     std::string* folder);
