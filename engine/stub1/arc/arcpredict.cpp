// SPDX-License-Identifier: GPL-2.0-or-later
// The archive's side of a size prediction: the trial backup of a partition
// into a null archive, which compresses a sample of the partition's
// cluster runs and counts the source bytes it read, and the ratio the
// container reached on them. The partition asks for the trial through
// its link (engine/stub1/model/part/predicttriallink.h), filled in here.
#include <algorithm>
#include <memory>
#include <new>

#include "engine/api/actblocks_backup.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/predicttriallink.h"
#include "polder/cnafile.h"

uint64_t CArchive::GetPredictSamplingStep(uint64_t totalBytes) const {
  // In 64 bits: a trial without a limit (all bits of the count set) covers
  // any volume and compresses every run; no count covers less than a run.
  const uint64_t covered = std::max<uint64_t>(m_predictBlocks, 1) * kPredictRunBytes;
  return totalBytes > covered ? totalBytes / covered : 1;
}

double CNewArchive::GetPredictLevel() const {
  CNAFile* file = GetFile();
  const uint64_t written = file ? file->GetFileSize() : 0;
  const uint64_t read = GetPredictSize();
  if (written == 0 || read == 0) return 1.0;
  return static_cast<double>(written) / static_cast<double>(read);
}

namespace {

JRV_STATUS RunPredictTrial(CPartition* part, CStubMan* man, const PredictTrialRequest& request,
                           double* ratio) {
  *ratio = 1.0;
  if (!part || !request.block) return JRV_E_BAD_PARAMETER;
  std::unique_ptr<CNewArchive> arc(new (std::nothrow) CNewArchive(man));
  if (!arc) return JRV_E_NO_MEMORY;
  JRV_STATUS rc = arc->SetBackupInfo(request.block, request.block->length);
  if (rc != JRV_OK) return rc;
  arc->SetPredictBlocksCount(request.sampleRuns);
  rc = part->ArcBackup(arc.get(), request.base, 0.0f, 100.0f);
  // What was compressed before a failure still tells the ratio.
  *ratio = arc->GetPredictLevel();
  return rc;
}

bool InstallPredictTrial() {
  g_predictTrialLink.run = RunPredictTrial;
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern "C" {
extern const bool vx_stub1_answers_predict;
const bool vx_stub1_answers_predict = InstallPredictTrial();
}
