// SPDX-License-Identifier: GPL-2.0-or-later
// JRVCArcOMVLFile: the buffered archive file inside a partition's volume.
// For as long as the file lives its partition stays locked and lends it
// the volume's RW block, so no other writer changes the volume under the
// file's window.
#pragma once
#include <cstdint>

#include "engine/platform/files/volarchfile.h"
#include "engine/platform/files/volarchfile_rwbuf.h"

class CPartitionBase;

class JRVCArcOMVLFile final : public rwbuf<CArcOMVLFile> {
 public:
  JRVCArcOMVLFile() = default;
  ~JRVCArcOMVLFile() override;

  using CArcOMVLFile::Create;
  // Locks the partition and binds the file to its volume block (readOnly:
  // the block is lent for reading only and the partition locked for
  // reading). 0, the bad-argument code for no partition, or the
  // partition's last error.
  uint32_t Create(CPartitionBase* partition, int readOnly);

 private:
  CPartitionBase* m_partition = nullptr;
};
