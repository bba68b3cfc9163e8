// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/wiper/wiper.h"

#include <algorithm>
#include <new>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/globallogs.h"
#include "engine/base/operstatistic.h"
#include "engine/platform/disks/bioclock.h"
#include "engine/wiper/wiperlink.h"
#include "mirel/errorcodes.h"

WiperLink g_wiperLink;

int WiperCheckBreak() { return g_wiperLink.syncCheckBreak ? g_wiperLink.syncCheckBreak() : 0; }

namespace WIPER {

namespace {

constexpr uint8_t kMaxPercent = 100;
constexpr uint32_t kEstimateBufferSectors = 8192;
constexpr uint32_t kWiperSmallestBuffer = 512;

// Whole steps; a whole of 0 (nothing to do) counts as done.
float Percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return 100.0f;
  return static_cast<float>(part * 100 / whole);
}

}  // namespace

uint32_t CWiper::Init(OMVL::CRWBlock* block, IWipeBitmap* bitmap, uint8_t verifyPercent) {
  if (!block || !bitmap || verifyPercent > kMaxPercent) return JRV_E_BAD_PARAMETER;
  m_block = block;
  m_bitmap = bitmap;
  m_verifyRatio = static_cast<float>(verifyPercent) / 100.0f;
  m_workDone = m_totalWork = 0;
  m_stagePercent = m_totalPercent = 0.0f;
  m_elementsToWipe = bitmap->GetElementsNumber(IWipeBitmap::Free);
  return 0;
}

uint32_t CWiper::VerifyStages(StageList& stages) const {
  for (auto it = stages.begin(); it.isValid(); it++) {
    if (it->Flags() != WIPE_STAGE_FILL_VERIFY) continue;
    auto* fill = new (std::nothrow) CWipeStage(it->SharedMask(), WIPE_STAGE_FILL);
    if (!fill) return JRV_E_NO_MEMORY;
    if (!stages.insertBefore(it, fill).isValid()) {
      delete fill;
      return JRV_E_NO_MEMORY;
    }
    it->SetFlags(WIPE_STAGE_VERIFY);
  }
  if (m_verifyRatio != 0.0f) return 0;
  for (auto it = stages.begin(); it.isValid();) {
    if (it->Flags() == WIPE_STAGE_VERIFY)
      delete stages.remove(it);
    else
      it++;
  }
  return 0;
}

uint32_t CWiper::CreateRWOperation(const CWipeStage& stage,
                                   std::unique_ptr<CRWOperation>& operation) {
  if (stage.Flags() & WIPE_STAGE_FILL)
    operation.reset(new (std::nothrow) CFillOperation());
  else if (stage.Flags() & WIPE_STAGE_VERIFY)
    operation.reset(new (std::nothrow) CVerifyOperation(m_verifyRatio));
  else
    return JRV_E_BAD_PARAMETER;
  if (!operation) return JRV_E_NO_MEMORY;
  if (!stage.Mask()) return JRV_E_BAD_PARAMETER;
  stage.Mask()->Reset();
  return operation->Init(m_block, stage.Mask());
}

uint32_t CWiper::ReportStage(uint64_t done, uint64_t whole) {
  m_stagePercent = Percent(done, whole);
  return g_pOperStat ? g_pOperStat->SetSubOperPercent(m_stagePercent) : 0;
}

uint32_t CWiper::ReportTotal() {
  m_totalPercent = Percent(m_workDone, m_totalWork);
  return g_pOperStat ? g_pOperStat->SetOperPercent(m_totalPercent, nullptr) : 0;
}

uint32_t CWiper::ProcessAroundRWBlock(CRWOperation& operation) {
  const double ratio = operation.GetReadAccessRatio() + operation.GetWriteAccessRatio();
  const auto stageWork = static_cast<uint64_t>(static_cast<double>(m_elementsToWipe) * ratio);
  uint64_t stageDone = 0;
  m_stagePercent = m_totalPercent = 0.0f;
  const uint64_t blockSize = operation.GetAcceptableBlockSize();
  if (blockSize == 0) return JRV_E_INTERNAL;
  uint32_t rc = g_pOperStat ? g_pOperStat->SetSubOperation() : 0;
  if (rc != 0) return rc;

  auto account = [&](uint64_t sectors) {
    const auto work = static_cast<uint64_t>(static_cast<double>(sectors) * ratio);
    m_workDone += work;
    stageDone += work;
  };
  uint64_t position = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  while (rc == 0 && m_bitmap->GetContinuesBlock(position, start, length, IWipeBitmap::Free) == 0) {
    position = start;
    uint64_t done = 0;
    while (rc == 0 && done + blockSize <= length) {
      if (WiperCheckBreak()) return JRV_E_BROKEN_BY_USER;
      rc = ReportStage(stageDone, stageWork);
      if (rc == 0) rc = ReportTotal();
      if (rc == 0) rc = operation(position, static_cast<uint32_t>(blockSize));
      if (rc != 0) break;
      position += blockSize;
      done += blockSize;
      account(blockSize);
    }
    if (rc == 0 && done < length) {
      const uint64_t rest = length - done;
      rc = operation(position, static_cast<uint32_t>(rest));
      if (rc != 0) break;
      position += rest;
      account(rest);
      rc = ReportStage(stageDone, stageWork);
      if (rc == 0) rc = ReportTotal();
    }
  }
  if (rc != 0) return rc;
  m_stagePercent = 100.0f;
  return g_pOperStat ? g_pOperStat->SetSubOperPercent(100.0f) : 0;
}

uint32_t CWiper::BuildStages(StageList& stages) {
  const uint32_t rc = GetStages(stages);
  if (rc != 0) return rc;
  return VerifyStages(stages);
}

uint32_t CWiper::Wipe() {
  StageList stages;
  uint32_t rc = BuildStages(stages);
  if (rc != 0) return rc;

  std::unique_ptr<CRWOperation> operation;
  double accessSum = 0.0;
  for (auto it = stages.begin(); it.isValid(); it++) {
    rc = CreateRWOperation(*it, operation);
    if (rc != 0) return rc;
    accessSum += operation->GetReadAccessRatio() + operation->GetWriteAccessRatio();
  }
  m_workDone = 0;
  m_totalWork = static_cast<uint64_t>(static_cast<double>(m_elementsToWipe) * accessSum);

  for (auto it = stages.begin(); it.isValid(); it++) {
    rc = CreateRWOperation(*it, operation);
    if (rc != 0) return rc;
    if (g_pOperStat) g_pOperStat->Teletype(operation->GetOperationDescription());
    rc = ProcessAroundRWBlock(*operation);
    if (rc != 0) return rc;
  }
  m_totalPercent = 100.0f;
  return g_pOperStat ? g_pOperStat->SetOperPercent(100.0f, nullptr) : 0;
}

uint32_t CWiper::GetEstimationTime(const RWBLOCK_PERFORMANCE_INFO* performance, int64_t& time) {
  time = 0;
  if (!performance || performance->writeSpeed == 0 || performance->readSpeed == 0)
    return JRV_E_INTERNAL;
  StageList stages;
  uint32_t rc = BuildStages(stages);
  uint64_t preparation = 0;
  double readSum = 0.0;
  double writeSum = 0.0;
  uint64_t bufferSectors = 0;
  if (rc == 0) {
    OMVL::CRWBlock::CBlockSize blockSize(m_block, m_block->GetSectorSize());
    bufferSectors = std::min<uint64_t>(kEstimateBufferSectors, m_block->GetNumberOfBlocks());
    const uint32_t unit = m_block->GetBlockSize();
    // The estimate sizes its buffer as a wipe would, so that a machine
    // short of memory is estimated with the chunks it would really use.
    uint64_t size = bufferSectors * unit;
    std::unique_ptr<char[]> buffer;
    while (!buffer && size >= kWiperSmallestBuffer && unit != 0 && size >= unit) {
      buffer.reset(new (std::nothrow) char[size]);
      if (!buffer) size /= 2;
    }
    if (!buffer)
      rc = JRV_E_NO_MEMORY;
    else
      bufferSectors = size / unit;
    std::unique_ptr<CRWOperation> operation;
    for (auto it = stages.begin(); rc == 0 && it.isValid(); it++) {
      const uint32_t before = GtHsTime();
      rc = CreateRWOperation(*it, operation);
      preparation += GtHsTime() - before;
      if (rc != 0) break;
      readSum += operation->GetReadAccessRatio();
      writeSum += operation->GetWriteAccessRatio();
    }
  }
  const double readTime =
      static_cast<double>(bufferSectors) * 100.0 / static_cast<double>(performance->readSpeed);
  const double writeTime =
      static_cast<double>(bufferSectors) * 100.0 / static_cast<double>(performance->writeSpeed);
  const double perBuffer = readTime * readSum + writeTime * writeSum;
  logprintf("hsPerBuffer: %f\nreadTime: %f\nwriteTime: %f\nmasGenTime: %llu\nbitmapTime: %llu\n",
            perBuffer, readTime, writeTime, 0ULL, 0ULL);
  if (perBuffer != 0.0) {
    const double speed = static_cast<double>(bufferSectors) * 100.0 / perBuffer;
    time = static_cast<int64_t>(
        static_cast<double>(m_bitmap->GetElementsNumber(IWipeBitmap::Free)) / speed);
  }
  time += static_cast<int64_t>(preparation / 100);
  return rc;
}

}  // namespace WIPER
