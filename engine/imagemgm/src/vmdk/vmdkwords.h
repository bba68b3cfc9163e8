// SPDX-License-Identifier: GPL-2.0-or-later
// The word tables of the descriptor, shared by its reader and writer.
// Words are compared whole and case-sensitively; the first row whose value
// matches gives a value's word.
#pragma once
#include <cstdint>

namespace VIM {

struct VmdkWord {
  const char* name;
  uint32_t value;
};

extern const VmdkWord kCreateTypeWords[12];
extern const VmdkWord kAdapterWords[4];
extern const VmdkWord kAccessWords[3];
extern const VmdkWord kExtentTypeWords[7];

}  // namespace VIM
