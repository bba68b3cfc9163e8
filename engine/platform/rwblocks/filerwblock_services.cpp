// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/filerwblock_services.h"

#include <new>

#include "engine/platform/files/jrvarcomvlfile.h"

// Makes a bridge file in two steps, so the caller gets either a file whose Create succeeded, which
// it then owns, or null.
PluginFileMaker g_pluginFileMaker = nullptr;

CNAFile* CreateJrvOMVLFile(CPartitionBase* partition, int readOnly) {
  auto* file = new (std::nothrow) JRVCArcOMVLFile();
  if (!file) return nullptr;
  if (file->Create(partition, readOnly) != 0) {
    delete file;
    return nullptr;
  }
  return file;
}
