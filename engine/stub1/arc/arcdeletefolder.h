// SPDX-License-Identifier: GPL-2.0-or-later
// Removing a folder with everything in it, on the host or inside a volume
// the file-system library reads (action 345 through
// CPartition::ArcDeleteFolder). Only what lies under the named folder
// goes: the walk never enters a link, and every folder of the tree is
// removed deepest first, so that none is left behind because it still
// held another when its turn came.
#pragma once
#include <string>

#include "mirel/errorcodes.h"

namespace OMVL {
class COMVL;
}

// Removes one empty folder: through the volume, or on the host without one.
JRV_STATUS DeleteFolderInternal(const std::string& folder, OMVL::COMVL* volume);
// Removes `folder` and its tree. A folder already gone is no error, so a
// run cut short finishes when started again. JRV_E_BAD_PARAMETER for a
// path with a ".." name or one too long to walk.
JRV_STATUS RemoveFolderTree(const std::string& folder, OMVL::COMVL* volume);
