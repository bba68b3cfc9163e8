// SPDX-License-Identifier: GPL-2.0-or-later
// A volume copied through the block dedup store, or restored from such a
// copy: the store's reading server is lent to the file-system library
// with the services it needs, the library runs the copy, and the store's
// counts are reported to the host. The server stays for the next copy.
#pragma once
#include "mirel/errorcodes.h"

namespace OMVL {
class CRWBlock;
class CIndexFile;
class IMessage;
class IUThread;
}  // namespace OMVL

enum class DedupCopyDirection { archive, restore };

struct DedupCopyVolumes {
  OMVL::CRWBlock* source = nullptr;
  OMVL::CIndexFile* sourceIndex = nullptr;  // an archive's list when restoring
  OMVL::CIndexFile* targetIndex = nullptr;  // receives the list when archiving
  OMVL::CRWBlock* target = nullptr;
  const void* masks = nullptr;
  OMVL::IMessage* progress = nullptr;
  OMVL::IUThread* thread = nullptr;  // or none
};

class DedupCopy {
 public:
  explicit DedupCopy(DedupCopyDirection direction) : m_direction(direction) {}
  JRV_STATUS Run(const DedupCopyVolumes& volumes);

 private:
  void Report() const;
  DedupCopyDirection m_direction;
};
