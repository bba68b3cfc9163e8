// SPDX-License-Identifier: GPL-2.0-or-later
// One archive part of a disk backup, as the layout names it: its archive's
// name, and the files it spans. The archive parts themselves implement it.
#pragma once
#include <cstdint>

namespace QBF {

class QbfPart {
 public:
  // The name of the part's archive, as kept in a layout template.
  virtual const char* GetName() = 0;
  // The path of the part's file `index` (0 the first).
  virtual const char* GetFileName(uint32_t index) = 0;

 protected:
  virtual ~QbfPart() = default;
};

}  // namespace QBF
