// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstdlib>
#include <cstring>

#include "mirel/mirel.h"

// Gives the first row with this code its own copy of `text`, made before the old one is freed, so
// a failed strdup changes nothing.
extern "C" void setErrorDescription(uint32_t code, const char* text) {
  if (!text) return;
  for (uint32_t i = 0; i < GlobalErrorsSize; ++i) {
    MessageRow& row = GlobalErrors[i];
    if (row.key == MSG_END_KEY) return;
    if (row.key != code) continue;
    char* copy = strdup(text);
    if (!copy) return;
    if (row.owned) free(const_cast<char*>(row.text));
    row.text = copy;
    row.owned = 1;
    return;
  }
}
