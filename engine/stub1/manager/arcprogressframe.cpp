// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/manager/arcprogressframe.h"

#include <new>

#include "engine/base/operstatistic.h"
#include "engine/base/progressoplist.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/services/progresstable.h"
#include "prim/byteorder.h"

namespace {

// Its own length, one operation, the operation's code.
constexpr uint32_t kListBytes = 16;

}  // namespace

ArcProgressFrame::ArcProgressFrame(uint32_t operation) {
  // A new object makes itself the current one (g_pOperStat).
  if (!g_pOperStat) m_owned = new (std::nothrow) COperStatistic != nullptr;
  COperStatistic* stat = g_pOperStat;
  if (!stat) return;
  alignas(4) uint8_t list[kListBytes] = {};
  le::put<uint32_t>(list, kListBytes);
  le::put<uint32_t>(list + 4, 1);
  le::put<uint32_t>(list + 8, operation);
  // The object gets its callbacks, then the operation list, and is opened last. This also happens
  // to an object the frame does not own.
  stat->Create(&g_progressFuncs);
  stat->SetOperations(reinterpret_cast<_PROGRESS_OPERATION_LIST*>(list));
  stat->Open();
}

void ArcProgressFrame::End(_PROGRESS_RW_STATISTIC* statistic, uint32_t lastLine) {
  if (m_ended) return;
  // Set before anything else so that the destructor's call does nothing after an explicit End.
  m_ended = true;
  if (!m_owned) return;
  // The pointer is fetched again from the global, since the frame keeps only the ownership flag.
  // The percentage and last line must go out before Close, and deletion comes last.
  COperStatistic* stat = g_pOperStat;
  if (!stat) return;
  stat->SetOperPercent(100.0f, statistic);
  if (lastLine != 0) CStub1Teletype(0, lastLine);
  stat->Close();
  delete stat;
}
