// SPDX-License-Identifier: GPL-2.0-or-later
// The marks of a restore from a container archive under way on its target
// disks: every disk the restore writes is marked before its first write,
// and only a restore that ends well takes the marks away. A restore cut
// off leaves them, and the next start of the engine reports each marked
// disk as unfinished until the restore is run again and ends well.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/stub1/restart/diskrestoremarker.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CDisk;
namespace VD_ArcCore {
struct _VDTargetRDesc;
}

namespace VD_ArcSupp {

// The distinct disks a restore writes: the target disks, and the disks of
// the target partitions; a target that is only a folder adds none.
std::vector<CDisk*> VD_ArcSupp_RestoreTargetDisks(PtrsList<VD_ArcCore::_VDTargetRDesc>* targets);

class RestoreMarks {
 public:
  RestoreMarks() = default;
  RestoreMarks(const RestoreMarks&) = delete;
  RestoreMarks& operator=(const RestoreMarks&) = delete;

  // Marks every disk; on a failure the marks made so far stay (Stop takes
  // them away) and nothing may be written.
  JRV_STATUS Start(const std::vector<CDisk*>& disks, uint64_t archiveGuid);
  // The restore ended well, or failed before it wrote: every mark goes.
  JRV_STATUS Stop();
  bool IsStarted() const { return !m_marks.empty(); }

 private:
  std::vector<std::unique_ptr<CDiskRestoreMarker>> m_marks;
};

}  // namespace VD_ArcSupp
