// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/manager/callbacks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/questioncodes.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/engineswitches.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/services/progresstable.h"
#include "mirel/mirel.h"

namespace {

// Answers the engine's questions and turns its status codes into text lines and percentages. A
// question runs through a fixed sequence: the default table if its switch is on, the drive limit,
// the break confirmation, the compaction question, and last the host's callback; the first that
// gives an answer ends it. Status codes 21, 37 and 53 store the percent range and the number of
// bars, which code 5 reads, so they have to come before the progress they shape. That state stays
// until the next such code or ResetPutStat.
constexpr uint32_t kMsgMftNothing = 1257;
constexpr uint32_t kMsgMftReport1 = 1259, kMsgMftReport2 = 1260, kMsgMftReport3 = 1261;

// Copied bytewise, so the data needs no alignment; null reads as 0 and looks the same as a stored
// zero.
uint32_t FirstWord(const void* data) {
  uint32_t w = 0;
  if (data) std::memcpy(&w, data, sizeof w);
  return w;
}

void TextLine(const char* text) {
  if (text) g_progressFuncs.Teletype(nullptr, 0, 0, text, 0);
}

float g_startPercent = 0.0f, g_endPercent = 100.0f;
int g_barNumber = 1, g_curBar = 0;

// A message whose text carries one number.
std::string Formatted(uint32_t message, uint32_t value) {
  const char* format = getMessage(message);
  if (!format) return {};
  char line[512];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

int32_t AskMftCompaction(const void* data) {
  // The low byte is c and the upper 24 bits are d: 0x0503 gives c = 3 and d = 5, which prints
  // three lines and returns 1, while 0x0305 has c above d and returns 0 without a line.
  const uint32_t w = FirstWord(data);
  const uint32_t c = w & 0xFF, d = w >> 8;
  if (d == 0) return 0;
  if (d == 1) {
    TextLine(getMessage(kMsgMftNothing));
    return 0;
  }
  if (c > d) return 0;
  TextLine(getMessage(kMsgMftReport1));
  TextLine(Formatted(kMsgMftReport2, d).c_str());
  TextLine(Formatted(kMsgMftReport3, c).c_str());
  return 1;
}

// Whether the default answer to a message box is yes: it is for the
// button sets listed, no for every other. The style is read through the
// record: it follows a pointer, so its place depends on the pointer's
// width.
bool AnswersMessageBox(const void* data) {
  uint32_t style = 0;
  if (data) style = static_cast<const MESSAGE_BOX_QUESTION*>(data)->style;
  switch (style & MESSAGE_BOX_BUTTONS) {
    case 0:
    case 0x4000000:
    case 0x8000000:
    case 0x10000000:
    case 0x14000000:
    case 0x18000000:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace callbacks {

// A code not listed gets 1, so with the switch on CRITANS_MFT_COMPACT is answered here and its
// report lines are not printed.
int32_t DefaultAnswer(uint32_t code, const void* data) {
  switch (code) {
    case CRITANS_SHOW_DRIVE:
    case CRITANS_BAD_SECTORS:
    case CRITANS_RESERVED_32:
    case CRITANS_NEXT_PART_PLACE:
    case CRITANS_CHOOSE_ARCHIVE:
    case CRITANS_OPTICAL_OBJECT:
    case CRITANS_RESTART_NEEDED:
    case CRITANS_RESERVED_281:
    case CRITANS_PATH_SAVE_REQUEST:
    case CRITANS_PATH_REQUEST:
    case CRITANS_RESTART_REPORT:
      return 0;
    case CRITANS_NO_SPACE:
      return FirstWord(data) == 3 ? 3 : 0;
    case CRITANS_OPTICAL_WORD:
      return FirstWord(data) == 2 ? 1 : 0;
    case CRITANS_BAD_BLOCK:
      return 2;
    case CRITANS_MESSAGE_BOX:
      return AnswersMessageBox(data) ? 1 : 0;
    case CRITANS_BREAK:
    case CRITANS_RESERVED_55:
    case CRITANS_WIPE_REPORT:
      return -1;
    default:
      return 1;
  }
}

void ResetPutStat() {
  g_startPercent = 0.0f;
  g_endPercent = 100.0f;
  g_barNumber = 1;
  g_curBar = 0;
}

}  // namespace callbacks

int32_t EmptyCritAns(uint32_t code, void* data) {
  if (EngineSwitches::IsDefaultCritAns()) {
    const int32_t answer = callbacks::DefaultAnswer(code, data);
    if (answer >= 0) return answer;
  }
  if (code == CRITANS_SHOW_DRIVE && FirstWord(data) != 0) {
    // With a limit of 4, words 1 to 3 go on to the host and 4 gets 0; a limit of 0 means none.
    const uint32_t limit = EngineSettings::GetLayout()->maximumDrivesToShow;
    if (limit != 0 && FirstWord(data) >= limit) return 0;
  }
  if (code == CRITANS_BREAK) {
    const uint32_t kind = FirstWord(data);
    return static_cast<int32_t>(stub1AskBreakConfirmation(
        0, BreakQuestion{.ask = kind != 4,
                         .dataLoss = kind == 2 || EngineSwitches::IsDataLossEnable()}));
  }
  if (code == CRITANS_MFT_COMPACT) return AskMftCompaction(data);
  return ExternCritAns ? ExternCritAns(code, data) : 0;
}

int32_t EmptyPutStat(uint32_t code, void* data) {
  switch (code) {
    case 2: {
      if (!data) break;
      std::string text(static_cast<const char*>(data));
      // The newline has to go first, or the carriage return before it would not be found:
      // "abc\r\n" becomes "abc" with kind 1, "abc\n" becomes "abc" with kind 0.
      if (!text.empty() && text.back() == '\n') text.pop_back();
      int kind = 0;
      if (!text.empty() && text.back() == '\r') {
        text.pop_back();
        kind = 1;
      }
      g_progressFuncs.Teletype(nullptr, 0, 0, text.c_str(), kind);
      break;
    }
    case 3:
      stub1SetSubOperPercent(0.0f);
      // Counts from 1 and stops at the last bar; a single bar leaves it at 0.
      if (g_barNumber > 1 && g_curBar < g_barNumber) ++g_curBar;
      break;
    case 5: {
      if (!data) break;
      float percent = 0;
      std::memcpy(&percent, data, sizeof percent);
      if (g_barNumber <= 1) {
        stub1SetSubOperPercent(percent);
        stub1SetOperPercent(percent, 0.0f, 100.0f);
      } else {
        // Each bar gets an equal slice: range 0 to 100, four bars and bar 2 give a step of 25 and
        // a slice from 25 to 50. Code 3 must come before the first code 5, since bar 0 would give
        // -25 to 0.
        const float step = (g_endPercent - g_startPercent) / static_cast<float>(g_barNumber);
        stub1SetOperPercent(percent, g_startPercent + step * static_cast<float>(g_curBar - 1),
                            g_endPercent - step * static_cast<float>(g_barNumber - g_curBar));
        stub1SetSubOperPercent(percent);
      }
      break;
    }
    case 6:
      if (data) stub1SetSubOperPercent(static_cast<float>(FirstWord(data)));
      break;
    case 21:
      if (data) std::memcpy(&g_startPercent, data, sizeof g_startPercent);
      break;
    case 37:
      if (data) std::memcpy(&g_endPercent, data, sizeof g_endPercent);
      break;
    case 53:
      if (data) {
        g_barNumber = static_cast<int>(FirstWord(data));
        g_curBar = 0;
      }
      break;
    default:
      break;
  }
  return 0;
}
