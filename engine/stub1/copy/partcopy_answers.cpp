// SPDX-License-Identifier: GPL-2.0-or-later
// The copy operations' answers to the computer's copy and increment
// entries below them (engine/stub1/model/partcopylink.h).
#include "engine/base/stubmanbase.h"
#include "engine/stub1/copy/copyhost.h"
#include "engine/stub1/copy/partitioncopy.h"
#include "engine/stub1/copy/partitionincrement.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/partcopylink.h"

namespace {

// The partitions a request names are found through the manager that owns
// the computer, which hosts every copy.
JRV_STATUS CopyOne(CComputer* computer, const void* request, uint32_t length, CPartition** target,
                   const ComputerCopyOptions& options, float startPercent, float endPercent) {
  auto* host = dynamic_cast<ICopyHost*>(CStubManBase::Of(computer->GetStubMan()));
  if (!host) return JRV_E_NO_STUB_MANAGER;
  // The request names the target; the copy says where it went. A copy
  // that made nothing leaves the caller's target as it was.
  CPartition* made = nullptr;
  const JRV_STATUS rc = CPartitionCopy(*host, *computer)
                            .Run(request, length, &made,
                                 PartitionCopyOptions{.bootFix = options.bootFix,
                                                      .coreOption = options.coreOption,
                                                      .warnBitlocker = options.warnBitlocker},
                                 startPercent, endPercent);
  if (made && target) *target = made;
  return rc;
}

JRV_STATUS IncrementOne(CComputer* computer, _MAKE_INCREMENT_INFO* request, uint32_t length,
                        CPartition* source, CPartition* destination, CLogFile* log,
                        float startPercent, float endPercent) {
  return CPartitionIncrement(*computer).Run(request, length, source, destination, log, startPercent,
                                            endPercent);
}

bool InstallPartCopyAnswers() {
  g_partCopyLink.copyPartition = &CopyOne;
  g_partCopyLink.incrementPartition = &IncrementOne;
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern const bool vx_stub1_answers_partcopy;
const bool vx_stub1_answers_partcopy = InstallPartCopyAnswers();
