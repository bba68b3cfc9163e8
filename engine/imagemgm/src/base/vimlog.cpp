// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

// {9BFB17FA-F8EF-4A6F-B508-8701B4D08C15}
const _GUID VIM_SOURCE_UUID = {{{0xFA, 0x17, 0xFB, 0x9B}},
                               {{0xEF, 0xF8}},
                               {{0x6F, 0x4A}},
                               {0xB5, 0x08, 0x87, 0x01, 0xB4, 0xD0, 0x8C, 0x15}};

// Logs a nonzero code under the library's identifier and hands it back unchanged, so a caller can
// report and return in one statement; code 0 is not logged.
uint32_t ReportError(OMVL::CLog* log, const char* source, int line, uint32_t code) {
  if (log && code != 0) log->AddError(VIM_SOURCE_UUID, code, source, line, nullptr, nullptr, 0);
  return code;
}

}  // namespace VIM
