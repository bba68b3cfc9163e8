// SPDX-License-Identifier: GPL-2.0-or-later
// What one wipe pass does to a chunk of sectors: write the mask, or read
// the sectors back and compare them with the mask.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/base/maskbuilder.h"
#include "mirel/errorcodes.h"

namespace OMVL {
class CRWBlock;
}

namespace WIPER {

class CRWOperation {
 public:
  virtual ~CRWOperation() = default;
  // The largest number of sectors one call may process.
  virtual uint32_t GetAcceptableBlockSize() const { return m_sectorsPerBuffer; }
  virtual uint32_t operator()(uint64_t first, uint32_t count) = 0;
  // Allocates the buffer (halving down to 512 bytes when memory is short);
  // a mask that does not change fills it once here.
  virtual uint32_t Init(OMVL::CRWBlock* block, WIPEMASKS::IMaskBuilder* mask);
  virtual double GetReadAccessRatio() const = 0;
  virtual double GetWriteAccessRatio() const = 0;
  virtual const char* GetOperationDescription() = 0;

 protected:
  // A buffer of sectorSize × sectors bytes, or of fewer whole sectors when
  // memory is short (not below 512 bytes); sectors receives what was got.
  static std::unique_ptr<char[]> AllocateBuffer(uint32_t sectorSize, uint32_t& sectors);

  std::unique_ptr<char[]> m_buffer;
  uint32_t m_sectorsPerBuffer = 0;
  OMVL::CRWBlock* m_block = nullptr;
  uint32_t m_sectorSize = 0;
  WIPEMASKS::IMaskBuilder* m_mask = nullptr;
  bool m_maskChanges = true;
};

class CFillOperation : public CRWOperation {
 public:
  uint32_t operator()(uint64_t first, uint32_t count) override;
  double GetReadAccessRatio() const override { return 0.0; }
  double GetWriteAccessRatio() const override;
  // "Writing mask "%s"..." with the mask's description; valid until the
  // next fill operation formats its own.
  const char* GetOperationDescription() override;
};

class CVerifyOperation : public CRWOperation {
 public:
  explicit CVerifyOperation(float ratio) : m_ratio(ratio) {}
  uint32_t Init(OMVL::CRWBlock* block, WIPEMASKS::IMaskBuilder* mask) override;
  uint32_t operator()(uint64_t first, uint32_t count) override;
  double GetReadAccessRatio() const override { return m_ratio; }
  double GetWriteAccessRatio() const override { return 0.0; }
  const char* GetOperationDescription() override;

 private:
  void LogMismatches(uint64_t first, uint32_t count, uint32_t checked) const;

  std::unique_ptr<char[]> m_verifyBuffer;
  float m_ratio;
};

}  // namespace WIPER
