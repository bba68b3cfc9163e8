// SPDX-License-Identifier: GPL-2.0-or-later
// One pass of a wipe algorithm: a mask and what to do with it.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/base/maskbuilder.h"

namespace WIPER {

enum WipeStageFlags : uint32_t {
  WIPE_STAGE_FILL = 1,    // write the mask
  WIPE_STAGE_VERIFY = 2,  // compare the disk with the mask
  WIPE_STAGE_FILL_VERIFY = 3,
};

// A fill pass and its verification share one mask object (the reset between
// them makes the verification expect what was written), so the mask is
// held shared.
class CWipeStage {
 public:
  CWipeStage(std::shared_ptr<WIPEMASKS::IMaskBuilder> mask, uint32_t flags)
      : m_mask(std::move(mask)), m_flags(flags) {}
  // Takes over the mask.
  CWipeStage(WIPEMASKS::IMaskBuilder* mask, uint32_t flags) : m_mask(mask), m_flags(flags) {}

  WIPEMASKS::IMaskBuilder* Mask() const { return m_mask.get(); }
  const std::shared_ptr<WIPEMASKS::IMaskBuilder>& SharedMask() const { return m_mask; }
  uint32_t Flags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }

 private:
  std::shared_ptr<WIPEMASKS::IMaskBuilder> m_mask;
  uint32_t m_flags;
};

}  // namespace WIPER
