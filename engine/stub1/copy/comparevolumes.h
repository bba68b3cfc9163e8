// SPDX-License-Identifier: GPL-2.0-or-later
// CCompareVolumes: two volumes of the same size read block by block side
// by side.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/stub1/copy/jrvoperation.h"

class CPartition;
class OMVLBasicMessagesHandler;
namespace OMVL {
class CRWBlock;
}

// The progress record's tag while volumes are compared ("PCMP").
inline constexpr uint32_t kRwStatTagCompareVolumes = 0x50434D50;

class CCompareVolumes : public IJrvOperation {
 public:
  CCompareVolumes(CPartition* first, CPartition* second);
  ~CCompareVolumes() override;

  // Fails with JRV_E_BAD_PARAMETER when the two volumes differ in size.
  uint32_t Create() override;
  // Reads every block pair; the result is 0 once every pair was read, or
  // the first read's failure. How many pairs differed is GetDifferences.
  uint32_t Execute() override;
  uint32_t _CheckState() override { return 0; }
  uint64_t GetDifferences() const { return m_differences; }

 private:
  CPartition* m_first;
  CPartition* m_second;
  OMVL::CRWBlock* m_firstBlock = nullptr;
  OMVL::CRWBlock* m_secondBlock = nullptr;
  std::unique_ptr<OMVLBasicMessagesHandler> m_progress;
  uint64_t m_differences = 0;
};
