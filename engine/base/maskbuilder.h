// SPDX-License-Identifier: GPL-2.0-or-later
// What every wipe mask offers: the bytes one wipe pass writes over a run of
// sectors, produced again for the verification pass after a Reset. The
// random mask lives here in the foundation because the disk RW blocks draw
// new disk identifiers from it; the other masks belong to the wipe engine
// (engine/wiper).
#pragma once
#include <cstdint>

namespace WIPER::WIPEMASKS {

class IMaskBuilder {
 public:
  virtual ~IMaskBuilder() = default;
  // Restarts the mask: the next GetMask calls give the bytes they gave
  // after construction. Returns 0.
  virtual uint32_t Reset() = 0;
  // Fills (or transforms, for masks over the disk's data) length bytes.
  virtual uint32_t GetMask(char* buffer, const uint32_t& length) = 0;
  // The mask works on the data already on the disk: a pass moves every
  // byte twice.
  virtual bool IsFilledBufferRequired() { return false; }
  // Successive GetMask calls can give different bytes, so the buffer is
  // produced again for every run of sectors.
  virtual bool IsMaskChanges() { return true; }
  // A short text naming the mask for the progress text of a pass.
  virtual const char* GetDescription() = 0;
};

}  // namespace WIPER::WIPEMASKS
