// SPDX-License-Identifier: GPL-2.0-or-later
// OMVLNonUTF8MessagesHandler: a message handler for library calls whose
// texts carry names in the library's 8-bit code (the DOS code page). Texts
// whose format inserts a string are re-encoded into UTF-8 before they are
// shown.
#pragma once
#include "engine/platform/omvl/msghandler.h"

namespace OMVL {
class CStrings;
}

class OMVLNonUTF8MessagesHandler : public OMVLBasicMessagesHandler {
 public:
  // Teletype off, the whole operation range (0 to 100). The strings service
  // is not owned and may be null (texts then stay as formatted).
  OMVLNonUTF8MessagesHandler(OMVL::CStrings* strings, int16_t subOperations);

  char* FormatMessage(const char* format, va_list args) override;

 protected:
  OMVL::CStrings* m_strings = nullptr;
};
