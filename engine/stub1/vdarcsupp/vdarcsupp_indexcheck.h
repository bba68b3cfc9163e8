// SPDX-License-Identifier: GPL-2.0-or-later
// Whether every record of an archive's index file can still be read. The
// index library passes over a record whose checksum fails when records are
// looked up by tag, so a damaged reference or partition record would only
// show later, as a record "not found" in the middle of a restore; the
// check and the restore ask here first.
#pragma once
#include "mirel/errorcodes.h"

class CLogFile;
class CPartition;
class CStubMan;
struct _NetCredentials;

namespace VD_ArcSupp {

// JRV_E_INDEX_DAMAGED when a record of the index file at path (inside
// partition; null: a host or network path) cannot be read, with a line
// naming the file and the offset of the damaged record in the engine log
// and in `log` (may be null); the code of the open when it cannot be
// opened.
JRV_STATUS VD_ArcSupp_VerifyIndexFile(CStubMan* man, CPartition* partition, const char* path,
                                      const _NetCredentials* credentials, CLogFile* log);

}  // namespace VD_ArcSupp
