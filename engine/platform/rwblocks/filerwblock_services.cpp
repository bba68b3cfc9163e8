// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/filerwblock_services.h"

#include <new>

#include "engine/base/partbase.h"
#include "engine/platform/files/volarchfile.h"
#include "engine/platform/files/volarchfile_rwbuf.h"

PluginFileMaker g_pluginFileMaker = nullptr;

namespace {

// Holds the partition's volume RW-block loan for as long as the file lives.
class CJrvOMVLFile final : public rwbuf<CArcOMVLFile> {
 public:
  explicit CJrvOMVLFile(CPartitionBase* partition) : m_partition(partition) {}
  ~CJrvOMVLFile() override {
    CloseFile();
    m_partition->ReleaseVolumeRWBlock();
  }

 private:
  CPartitionBase* m_partition;
};

}  // namespace

CNAFile* CreateJrvOMVLFile(CPartitionBase* partition, int readOnly) {
  if (!partition) return nullptr;
  OMVL::CRWBlock* block = partition->GetVolumeRWBlock(RWBlockLoan{.lock = !readOnly});
  if (!block) return nullptr;
  auto* file = new (std::nothrow) CJrvOMVLFile(partition);
  if (!file) {
    partition->ReleaseVolumeRWBlock();
    return nullptr;
  }
  file->Create(block);
  return file;
}
