// SPDX-License-Identifier: GPL-2.0-or-later
// Construction, set-up and the progress side of OMVLBasicMessagesHandler.
#include "engine/platform/omvl/msghandler.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/globallogs.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressrwstat.h"
#include "engine/platform/disks/rwstat.h"

namespace {

unsigned long long AddressOf(const void* p) {
  return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}

// Bytes per second from a byte count and a time in hundredths of a second.
uint64_t RateOf(uint64_t bytes, uint32_t hundredths) {
  return hundredths ? bytes * 100 / hundredths : 0;
}

}  // namespace

OMVLBasicMessagesHandler::OMVLBasicMessagesHandler(int16_t subOperations, bool teletype,
                                                   float startPercent, float endPercent)
    : m_startPercent(startPercent),
      m_endPercent(endPercent),
      m_subOperationsBegun(subOperations == 0 ? 1 : 0),
      m_subOperations(subOperations),
      m_teletype(teletype),
      m_clearOnDestroy(true) {
  logprintf("OMVL PROGRESS: 0x%08llx creating. Suboperations number: %d.\n", AddressOf(this),
            static_cast<int>(subOperations));
}

OMVLBasicMessagesHandler::~OMVLBasicMessagesHandler() {
  logprintf("OMVL PROGRESS: 0x%08llx destroying.\n", AddressOf(this));
  if (m_rwStat && m_clearOnDestroy) std::memset(static_cast<void*>(m_rwStat), 0, sizeof(rwstat_));
  std::free(m_formatBuffer);
}

uint32_t OMVLBasicMessagesHandler::Init(rwstat_* rwStat, bool clearOnDestroy,
                                        COperStatistic* operStat, CRITANS_PROC question) {
  m_rwStat = rwStat;
  m_clearOnDestroy = clearOnDestroy;
  m_operStat = operStat ? operStat : g_pOperStat;
  // Before the engine installs its router there is no CritAns; asking
  // through CallCritAns then answers 0 instead of calling through null.
  m_question = question ? question : (CritAns ? CritAns : CallCritAns);
  return 0;
}

uint32_t OMVLBasicMessagesHandler::CloseBar() { return 1; }

uint32_t OMVLBasicMessagesHandler::NewProgress(uint32_t flags, const uint64_t& maximum,
                                               const char* format, ...) {
  m_maximum = maximum;
  m_main = (flags & OMVL::PROGRESS_MAIN) != 0;
  if (SubOperationsNumber() != 0) ++m_subOperationsBegun;
  if (m_main && m_operStat) m_operStat->NotifyMainSubOperationHasBegun();
  const uint64_t zero = 0;
  SetPos(zero);

  const char* text = nullptr;
  if (format) {
    va_list ap;
    va_start(ap, format);
    text = TranslateAndFormat(format, ap, nullptr);
    va_end(ap);
    if (text && m_operStat) m_operStat->Teletype(1, 0xFFFFFFFF, text, 0);
  }
  logprintf("OMVL PROGRESS: %s (0x%08llx, %s) suboperation has begun.\n",
            text ? text : (format ? format : "unspecified"), AddressOf(this),
            m_main ? "main" : "regular");
  return 0;
}

uint64_t OMVLBasicMessagesHandler::GetMax() { return m_maximum; }

uint64_t OMVLBasicMessagesHandler::GetPos() { return m_position; }

void OMVLBasicMessagesHandler::StepIt(const uint64_t& step) {
  const uint64_t next = m_position + step;
  SetPos(next);
}

uint32_t OMVLBasicMessagesHandler::GetPercent() {
  if (m_maximum == 0) return 0;
  return static_cast<uint32_t>(m_position * 100 / m_maximum);
}

bool OMVLBasicMessagesHandler::IsRWStatUsing() const {
  if (!m_rwStat || m_rwStat->tag == 0) return false;
  return m_rwStat->readDrive != 0 || m_rwStat->writeDrive != 0;
}

void OMVLBasicMessagesHandler::SetPos(const uint64_t& position) {
  m_position = position;
  m_subOperPercent = GetPercent();
  if (m_operStat) m_operStat->SetSubOperPercent(static_cast<float>(m_subOperPercent));

  _PROGRESS_RW_STATISTIC statistic{};
  _PROGRESS_RW_STATISTIC* passed = nullptr;
  if (IsRWStatUsing()) {
    if (m_rwStat->readDrive) {
      statistic.readTime = m_rwStat->readTime;
      statistic.readRate = RateOf(m_rwStat->bytesRead, m_rwStat->readTime);
      statistic.bytesRead = m_rwStat->bytesRead;
    }
    if (m_rwStat->writeDrive) {
      statistic.writeTime = m_rwStat->writeTime;
      statistic.writeRate = RateOf(m_rwStat->bytesWritten, m_rwStat->writeTime);
      statistic.bytesWritten = m_rwStat->bytesWritten;
    }
    passed = &statistic;
  }
  if (!m_operStat) return;

  const int16_t n = SubOperationsNumber();
  const float scale = (m_endPercent - m_startPercent) / 100.0f;
  if (n < 0) return;
  if (n > 0) {
    // A position before the first NewProgress counts as the first
    // sub-operation: the formula below assumes at least one has begun.
    const uint32_t begun = m_subOperationsBegun ? m_subOperationsBegun : 1;
    const uint32_t overall = (begun * 100 + m_subOperPercent - 100) / static_cast<uint32_t>(n);
    m_operStat->SetOperPercent(m_startPercent + static_cast<float>(overall) * scale, passed);
    return;
  }
  if (m_startPercent == 0.0f && m_endPercent == 100.0f) {
    if (m_main) m_operStat->SetOperPercent(static_cast<float>(m_subOperPercent), passed);
    return;
  }
  m_operStat->SetOperPercent(m_startPercent + static_cast<float>(m_subOperPercent) * scale, passed);
}

uint32_t OMVLBasicMessagesHandler::GetRelativePercent() {
  const float value =
      m_startPercent + static_cast<float>(GetPercent()) * (m_endPercent - m_startPercent) / 100.0f;
  return static_cast<uint32_t>(value);
}

void OMVLBasicMessagesHandler::IntendBreak() { m_breakPending = true; }

int16_t OMVLBasicMessagesHandler::SubOperationsNumber() { return m_subOperations; }

void OMVLBasicMessagesHandler::SetHandledFlag(bool handled) { m_requestHandled = handled; }

bool OMVLBasicMessagesHandler::IsRequestHandled() { return m_requestHandled; }

uint32_t OMVLBasicMessagesHandler::SyncRequest(uint32_t /*code*/, void* /*data*/) {
  SetHandledFlag(false);
  return 0;
}

void ProgressSetPercent(void* handler, int32_t percent) {
  if (!handler) return;
  const uint64_t position = static_cast<uint64_t>(static_cast<int64_t>(percent));
  static_cast<OMVLBasicMessagesHandler*>(handler)->SetPos(position);
}

void ProgressPutMessage(void* handler, const char* text) {
  if (!handler || !text) return;
  static_cast<OMVLBasicMessagesHandler*>(handler)->PutMessage(OMVL::MSG_TEXT, "%s", text);
}
