// SPDX-License-Identifier: GPL-2.0-or-later
// IJrvOperation: a piece of disk work run in two calls. The caller
// constructs it, calls Create (which takes what the work needs), then
// Execute, and destroys it, which gives back what Create took.
#pragma once
#include <cstdint>

class IJrvOperation {
 public:
  virtual ~IJrvOperation() = default;
  virtual uint32_t Create() = 0;
  virtual uint32_t Execute() = 0;
  // 0 when the object's state holds together, else the engine code to stop with.
  virtual uint32_t _CheckState() = 0;
};
