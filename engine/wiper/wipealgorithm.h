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
  // The message number of the name; the description is the next one. The
  // host is handed these numbers, never the texts' addresses.
  uint32_t nameMessage;
};

// A disk encoding the algorithms name.
struct ENCODING_TYPE {
  int32_t id;
  const char* name;
};
#pragma pack(pop)
