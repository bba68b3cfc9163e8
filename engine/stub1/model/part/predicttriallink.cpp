// SPDX-License-Identifier: GPL-2.0-or-later
// The partition's link to the trial backup of a size prediction
// (predicttriallink.h).
#include "engine/stub1/model/part/predicttriallink.h"

PredictTrialLink g_predictTrialLink;

namespace predicttrial {

JRV_STATUS Run(CPartition* part, CStubMan* man, const PredictTrialRequest& request, double* ratio) {
  *ratio = 1.0;
  if (!g_predictTrialLink.run) return JRV_E_NOT_IMPLEMENTED;
  return g_predictTrialLink.run(part, man, request, ratio);
}

}  // namespace predicttrial
