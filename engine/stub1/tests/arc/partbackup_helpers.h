// SPDX-License-Identifier: GPL-2.0-or-later
// A partition backup as the tests make one: the parameter block of the
// backup action and the backup itself into a container at a host path.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "polder/archguid.h"

namespace vxarc {

// Backs the partition up into `path` with the block's parameters (an
// increment of `base` when given); `keep` receives the closed archive.
inline JRV_STATUS BackupInto(CStubMan* man, CPartition* part, const std::vector<uint8_t>& block,
                             const std::string& path, CNewArchive* base = nullptr,
                             std::unique_ptr<CNewArchive>* keep = nullptr) {
  // Each backup action starts a session of its own.
  naSetSessionGuid(nullptr);
  auto arc = NewArchiveAt(path);
  arc->SetStubMan(man);
  const auto* info = reinterpret_cast<const _BACKUP_INFO*>(block.data());
  EXPECT_EQ(arc->SetBackupInfo(info, info->length), JRV_OK);
  const JRV_STATUS st = part->ArcBackup(arc.get(), base, 0, 100);
  arc->Close(1);
  if (keep) *keep = std::move(arc);
  return st;
}

}  // namespace vxarc
