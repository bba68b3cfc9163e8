// SPDX-License-Identifier: GPL-2.0-or-later
// A disk's partition list made again from the partitions of another
// disk's model: the raw copy names the source's partitions whose data it
// copied, a failed disk copy gives its target back the entries it had.
#pragma once
#include <functional>

#include "mirel/errorcodes.h"

class CDisk;
class CPartition;

struct RebuildOptions {
  // Which partitions of `from` are made again; an extended partition is
  // asked for itself and for each of its logical partitions.
  std::function<bool(CPartition*)> keep;
  bool volumeGuids = false;  // the partitions keep their GUIDs as well
};

// Adds the partitions of `from` that `options.keep` accepts to the model
// of `to`, in disk order, each with its table parameters, information and
// type GUID. One that `to` cannot hold (its sectors another's already,
// say) is left out and the others are still added: the answer is then
// the first such failure (JRV_E_INCOMPATIBLE_DATA for an overlap). `to`
// is neither tidied nor committed.
JRV_STATUS AddPartitionsLike(CDisk* from, CDisk* to, const RebuildOptions& options);
