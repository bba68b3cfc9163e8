// SPDX-License-Identifier: GPL-2.0-or-later
// The wipe algorithms: the ten standard ones chosen by number, the custom
// wiper that writes a caller's byte patterns, and the SSD trim.
#pragma once
#include <cstdint>

#include "engine/wiper/wiper.h"

class CBaseObj;
class CPartitionBase;

namespace WIPER {

class CWiperUS_DoD : public CWiper {
 public:
  uint32_t GetStages(StageList& stages) override;
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;
};

// The same passes as its base under its own name.
class CWiperInfosec : public CWiperUS_DoD {
 public:
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;
};

class CWiperUS_Navy : public CWiper {
 public:
  enum Variant : int32_t { RLL = 0, MFM = 2 };
  explicit CWiperUS_Navy(int32_t variant) : m_variant(variant) {}
  uint32_t GetStages(StageList& stages) override;
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;

 private:
  int32_t m_variant;
};

class CWiperGerVSlrR : public CWiper {
 public:
  uint32_t GetStages(StageList& stages) override;
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;
};

class CWiperAustralianASCI : public CWiper {
 public:
  uint32_t GetStages(StageList& stages) override;
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;
};

class CWiperGOST : public CWiper {
 public:
  uint32_t GetStages(StageList& stages) override;
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;
};

class CWiperGutmanns : public CWiper {
 public:
  uint32_t GetStages(StageList& stages) override;
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;
};

class CWiperSchneiers : public CWiper {
 public:
  uint32_t GetStages(StageList& stages) override;
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;
};

class CWiperHalverns : public CWiper {
 public:
  uint32_t GetStages(StageList& stages) override;
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;
};

// Writes the caller's patterns, each its number of times; serves one Wipe
// or one GetEstimationTime (its stages go to the caller's list).
class CWiperCustom : public CWiper {
 public:
  using CWiper::Init;
  uint32_t Init(OMVL::CRWBlock* block, IWipeBitmap* bitmap, uint32_t patternCount,
                const uint8_t* patterns, const uint32_t* passes, uint8_t verifyPercent);
  uint32_t GetStages(StageList& stages) override;
  // No row in the algorithm table.
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;

 private:
  StageList m_stages;
};

// The device's own trim; not available on this platform, so its wipe
// answers "not implemented" without touching the disk.
class CWiperSSDTrim : public CWiper {
 public:
  ~CWiperSSDTrim() override;
  using CWiper::Init;
  uint32_t Init(CBaseObj* object, IWipeBitmap* bitmap, uint8_t verifyPercent);
  uint32_t Wipe() override;
  uint32_t GetStages(StageList& stages) override;
  uint32_t GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) override;

 private:
  int32_t m_diskNumber = -1;
  uint64_t m_startSector = 0;
  CPartitionBase* m_partition = nullptr;  // whose volume RW block is on loan
};

}  // namespace WIPER
