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

// A backup parameter block with the archive path behind its fixed part and
// a comment at its end.
inline std::vector<uint8_t> BackupBlock(const std::string& path, CPartition* part,
                                        uint32_t flags = 0, const std::string& comment = "",
                                        uint32_t split = 0xFFFFFFFFu, const char* password = "",
                                        const char* label = "") {
  std::vector<uint8_t> bytes(sizeof(_BACKUP_INFO) + path.size() + 1 + comment.size(), 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(bytes.data());
  info->length = static_cast<uint32_t>(bytes.size());
  info->sourceHandle = HandleOf(part);
  info->flags = flags;
  info->splitSize = split;
  std::strncpy(info->password, password, sizeof info->password - 1);
  std::strncpy(info->label, label, sizeof info->label - 1);
  std::memcpy(bytes.data() + sizeof(_BACKUP_INFO), path.c_str(), path.size() + 1);
  if (!comment.empty()) {
    info->trailerOffset = static_cast<uint32_t>(sizeof(_BACKUP_INFO) + path.size() + 1);
    std::memcpy(bytes.data() + uint32_t{info->trailerOffset}, comment.data(), comment.size());
  }
  return bytes;
}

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
