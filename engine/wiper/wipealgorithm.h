// SPDX-License-Identifier: GPL-2.0-or-later
// One row of the table of wipe algorithms that the host shows the user.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct _WIPE_ALGORITHM {
  int32_t id;
  const char* name;
  const char* description;
  uint8_t verifiedPasses;
  uint8_t passes;
};

// A disk encoding the algorithms name.
struct ENCODING_TYPE {
  int32_t id;
  const char* name;
};
#pragma pack(pop)
