// SPDX-License-Identifier: GPL-2.0-or-later
// An archive's reference completed from its backup index block before the
// container is opened: a reference that names only the index file gets
// the archive file beside it, and a reference without GUID the archive's
// GUID from the block.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/backupindex/backupindexblock.h"
#include "mirel/errorcodes.h"
#include "polder/imgref.h"

// How the archive makes its references: a new one from an old one with
// other names (its old flags, type and location kept, the match-by-name
// bit set for an old-style one), and freeing one.
struct ArcRefMaker {
  polder::imgref_* (*remake)(const polder::imgref_* ref, const char* indexName,
                             const char* archiveName, bool oldStyle);
  void (*release)(polder::imgref_* ref);
};

// `ref` and `index` are the archive's; `typeMask` the archive types the
// archive kind opens. After a failure the index block is gone; an index
// without the backup signature is no failure: the reference then names
// the index file as the archive (old style).
JRV_STATUS UpdateArcRefFromIndexFile(polder::imgref_** ref,
                                     std::unique_ptr<StubBackupInfoIndex::CBackupIndexBlock>& index,
                                     uint32_t typeMask, const ArcRefMaker& maker);
