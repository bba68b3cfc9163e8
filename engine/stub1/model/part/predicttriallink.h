// SPDX-License-Identifier: GPL-2.0-or-later
// A trial backup that predicts an archive's size compresses a sample of the
// partition into a null archive: an archive object of the archive code
// (engine/stub1/arc/), which lies above the model. The partition's
// prediction reaches it through this link, which the archive code fills in
// when it is loaded (engine/stub1/arc/arcpredict.cpp), before any engine
// call. Until then no trial runs and the trial's answer is "not
// implemented".
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CPartition;
class CStubMan;
class CNewArchive;
struct _BACKUP_INFO;

// What a trial is given: the backup parameter block of the null archive
// (its declared length first), the count of cluster runs it may sample,
// and the base archive an increment would extend (may be null).
struct PredictTrialRequest {
  const _BACKUP_INFO* block = nullptr;
  uint32_t sampleRuns = 0;
  CNewArchive* base = nullptr;
};

// Runs the partition's own backup into a new null archive of the manager
// and answers the backup's status; *ratio receives the part of the sampled
// data that was left after compression (1.0 when nothing was written).
using PredictTrialRun = JRV_STATUS (*)(CPartition* part, CStubMan* man,
                                       const PredictTrialRequest& request, double* ratio);

struct PredictTrialLink {
  PredictTrialRun run = nullptr;
};

extern PredictTrialLink g_predictTrialLink;

namespace predicttrial {

// The trial through the link; JRV_E_NOT_IMPLEMENTED, with *ratio 1.0, when
// no archive code answers it.
JRV_STATUS Run(CPartition* part, CStubMan* man, const PredictTrialRequest& request, double* ratio);

}  // namespace predicttrial
