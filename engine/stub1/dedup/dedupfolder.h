// SPDX-License-Identifier: GPL-2.0-or-later
// The folders of data files a rebuild of the dedup store walks, on the
// host or inside a partition's volume: listed, their files copied into
// the repository and deleted.
#pragma once
#include <string>
#include <vector>

#include "engine/stub1/dedup/dedupplace.h"
#include "mirel/errorcodes.h"

namespace DEDUP {

// The names of the plain files in the folder (no folders, no links), in
// name order, so that which copy of a block a rebuild keeps does not
// depend on the order the folder lists its files.
JRV_STATUS ListDedupFolder(const DedupPlace& folder, std::vector<std::string>* names);
// A copy of `from` made new at `to`; a file already at `to` is refused
// and kept. A copy that fails part way is removed.
JRV_STATUS CopyDedupFile(const DedupPlace& from, const DedupPlace& to);
void DeleteDedupFile(const DedupPlace& file);

}  // namespace DEDUP
