// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: whether a mounted file system can be opened for a file copy.
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginepaths.h"

bool CPartition::IsLiveFsAvailable(CPartition* part, const char* path) {
  if (part) return part->GetMountPathByPart(nullptr, PATH_AS_IS);
  return path && (EnginePaths::IsUnixPathLocal(path) || EnginePaths::IsUnixPathUnc(path));
}
