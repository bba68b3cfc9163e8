// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/p2action/p2texts.h"

namespace {

// Per type: workstation, server, 64-bit workstation, 64-bit server.
struct WinTexts {
  const char* texts[4];
};
constexpr WinTexts kWinTexts[] = {
    {{"9x", "9x", "9x", "9x"}},
    {{"ME", "ME", "ME", "ME"}},
    {{"NT4", "NT4 Server", "NT4", "NT4 Server"}},
    {{"2000", "2000 Server", "2000", "2000 Server"}},
    {{"XP", "XP", "XP 64-bit", "XP 64-bit"}},
    {{"2003", "2003 Server", "2003 64-bit", "2003 Server 64-bit"}},
    {{"Vista", "Server 2008", "Vista 64-bit", "Server 2008 64-bit"}},
    {{"7", "Server 2008 R2", "7 64-bit", "Server 2008 R2 64-bit"}},
    {{"8", "Server 2012", "8 64-bit", "Server 2012 64-bit"}},
    {{"8.1", "Server 2012 R2", "8.1 64-bit", "Server 2012 R2 64-bit"}},
    {{"10", "Server 2015", "10 64-bit", "Server 2015 64-bit"}},
};
constexpr uint32_t kWinTextTypes = sizeof kWinTexts / sizeof kWinTexts[0];

}  // namespace

bool g_bIgnoreAskVmIso = false;
bool g_bIgnoreAskFile = false;
bool g_bIgnoreAskWinCab = false;

void P2_ClearAskOnce() { g_bIgnoreAskVmIso = g_bIgnoreAskFile = g_bIgnoreAskWinCab = false; }

const char* getWinDescription(const WINVER_FLAGS* version) {
  if (version == nullptr) return "Unknown";
  const uint32_t type = *version & kWinTypeMask;
  if (type < 1 || type > kWinTextTypes) return "Unknown";
  const uint32_t column =
      ((*version & kWinServer) != 0 ? 1 : 0) + ((*version & kWin64Bit) != 0 ? 2 : 0);
  return kWinTexts[type - 1].texts[column];
}

const char* getPlatformDescription(uint32_t platform) {
  switch (platform) {
    case 1:
      return "i386";
    case 2:
      return "amd64";
    case 3:
      return "ia64";
    default:
      return "Unknown";
  }
}
