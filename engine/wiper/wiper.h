// SPDX-License-Identifier: GPL-2.0-or-later
// The wiper: carries out the stages of one wipe algorithm over the free
// runs of a wipe bitmap on an RW block, with progress, the user's break
// and an estimate of the duration from measured disk speeds.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/wiper/rwoperation.h"
#include "engine/wiper/wipealgorithm.h"
#include "engine/wiper/wipebitmap.h"
#include "engine/wiper/wipestage.h"
#include "prim/ptrslist.h"

namespace OMVL {
class CRWBlock;
}

#pragma pack(push, 1)
// Measured speeds of a disk, in sectors per second.
struct RWBLOCK_PERFORMANCE_INFO {
  uint64_t writeSpeed;
  uint64_t readSpeed;
};
#pragma pack(pop)
static_assert(sizeof(RWBLOCK_PERFORMANCE_INFO) == 16);

class IWiper {
 public:
  virtual uint32_t Init(OMVL::CRWBlock* block, IWipeBitmap* bitmap, uint8_t verifyPercent) = 0;
  virtual ~IWiper() = default;
  virtual uint32_t Wipe() = 0;
  // Seconds.
  virtual uint32_t GetEstimationTime(const RWBLOCK_PERFORMANCE_INFO* performance,
                                     int64_t& time) = 0;
  virtual uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) = 0;
};

namespace WIPER {

using StageList = PtrsList<CWipeStage>;

class CWiper : public IWiper {
 public:
  uint32_t Init(OMVL::CRWBlock* block, IWipeBitmap* bitmap, uint8_t verifyPercent) override;
  uint32_t Wipe() override;
  uint32_t GetEstimationTime(const RWBLOCK_PERFORMANCE_INFO* performance, int64_t& time) override;

  // Appends the algorithm's stages to the list, which owns them.
  virtual uint32_t GetStages(StageList& stages) = 0;
  // Runs one operation over every free run of the bitmap.
  virtual uint32_t ProcessAroundRWBlock(CRWOperation& operation);
  // Splits every fill-and-verify stage into a fill and a verify stage; drops
  // verify stages when no verification was asked.
  virtual uint32_t VerifyStages(StageList& stages) const;
  virtual uint32_t CreateRWOperation(const CWipeStage& stage,
                                     std::unique_ptr<CRWOperation>& operation);

 protected:
  OMVL::CRWBlock* m_block = nullptr;
  IWipeBitmap* m_bitmap = nullptr;  // not owned
  float m_verifyRatio = 0.0f;
  uint64_t m_elementsToWipe = 0;
  uint64_t m_workDone = 0;
  uint64_t m_totalWork = 0;
  float m_stagePercent = 0.0f;
  float m_totalPercent = 0.0f;

 private:
  uint32_t BuildStages(StageList& stages);
  uint32_t ReportStage(uint64_t done, uint64_t whole);
  uint32_t ReportTotal();
};

}  // namespace WIPER
