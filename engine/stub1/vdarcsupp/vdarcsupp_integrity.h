// SPDX-License-Identifier: GPL-2.0-or-later
// The check of an archive kept in virtual disk containers: every
// container of the archive is opened and tested by its image format; a
// deduplicated archive then has the block index of each saved partition
// compared with the block dedup store.
#pragma once
#include "mirel/errorcodes.h"

class CLogFile;
class CStubMan;

namespace VD_Arc {
struct VDArcListItem;
}

namespace VD_ArcSupp {

// Checks the open archive `item`. Start and end lines and one line per
// container go into the engine log; a failing container is named in `log`
// (may be null). The first failure ends the check and is the result.
JRV_STATUS VD_ArcSupp_CheckVDArcIntegrity(CStubMan* man, VD_Arc::VDArcListItem* item,
                                          CLogFile* log);

}  // namespace VD_ArcSupp
