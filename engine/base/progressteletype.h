// SPDX-License-Identifier: GPL-2.0-or-later
// CStub1Teletype sends one formatted text line to the current progress
// object; constructing one is the whole call. The line is cut to 255 bytes.
// The kind goes to the caller unchanged.
#pragma once
#include <cstdint>

class CStub1Teletype {
 public:
  // The format is the text of a message number of the message library.
  CStub1Teletype(int kind, uint32_t message, ...);
  CStub1Teletype(int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
};
