// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_archivefiles.h"

#include <cstring>

#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "polder/cnafile.h"

namespace VD_ArcSupp {

std::unique_ptr<CNAFile> VD_ArcSupp_ArchiveFiles(CPartition* part) {
  return std::unique_ptr<CNAFile>(part ? CreateJrvOMVLFile(part, 0) : CreateArcFile());
}

std::string VD_ArcSupp_JoinArchivePath(const std::string& folder, const std::string& name,
                                       bool index) {
  char buffer[kVDArcPathBytes] = {};
  if (folder.size() >= sizeof buffer) return {};
  std::memcpy(buffer, folder.c_str(), folder.size());
  if (VD_ArcSupp_FormatPath(buffer, name.c_str(), !index, kVDArcIndexFile, 0, 0) != JRV_OK)
    return {};
  return buffer;
}

}  // namespace VD_ArcSupp
