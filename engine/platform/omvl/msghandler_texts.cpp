// SPDX-License-Identifier: GPL-2.0-or-later
// Texts, questions and break checks of OMVLBasicMessagesHandler.
#include <cstdlib>
#include <cstring>

#include "engine/base/globallogs.h"
#include "engine/base/operstatistic.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/msghandler.h"
#include "mirel/mirel.h"
#include "unitext/unitext.h"

namespace {

// A library box type as the caller sees it: the style word of the
// question, and what the library receives for a yes and for a no.
struct BoxRow {
  uint32_t style;
  uint32_t yes;
  uint32_t no;
};

// Answers follow the Win32 numbering: 1 OK, 2 Cancel, 3 Abort, 4 Retry,
// 5 Ignore, 6 Yes.
constexpr BoxRow kBoxRows[] = {
    {0x80000000, 1, 0},  // OK
    {0x08000000, 1, 2},  // OK/Cancel
    {0x48000000, 5, 3},  // Abort/Retry/Ignore
    {0xC4000000, 6, 2},  // Yes/No/Cancel
    {0xC4000000, 6, 2},  // Yes/No
    {0x48000000, 4, 2},  // Retry/Cancel
};
constexpr uint32_t kYesNoBox = 4;

BoxRow RowOf(uint32_t boxType) {
  if (boxType < sizeof(kBoxRows) / sizeof(kBoxRows[0])) return kBoxRows[boxType];
  return BoxRow{0, 0, 0};
}

}  // namespace

char* OMVLBasicMessagesHandler::FormatMessage(const char* format, va_list args) {
  if (format && format == m_formatBuffer) return m_formatBuffer;
  if (!format) return nullptr;
  for (uint32_t size = 1024; size <= kMaxFormatBuffer; size += 1024) {
    std::free(m_formatBuffer);
    m_formatBuffer = static_cast<char*>(std::malloc(size));
    if (!m_formatBuffer) return nullptr;
    std::memset(m_formatBuffer, 0, size);
    va_list copy;
    va_copy(copy, args);
    const int written = utf8vsnprintf(m_formatBuffer, size, format, copy);
    va_end(copy);
    if (written >= 0 && static_cast<uint32_t>(written) < size) return m_formatBuffer;
  }
  return nullptr;
}

char* OMVLBasicMessagesHandler::TranslateAndFormat(const char* format, va_list args, uint32_t* id) {
  if (!format) return nullptr;
  const char* translated = getTranslation(format, id);
  return FormatMessage(translated ? translated : format, args);
}

uint32_t OMVLBasicMessagesHandler::OpenBar(const char* format, ...) {
  if (!format) return 1;
  va_list ap;
  va_start(ap, format);
  const char* text = TranslateAndFormat(format, ap, nullptr);
  va_end(ap);
  if (text && m_operStat) m_operStat->Teletype(1, 0xFFFFFFFF, text, 0);
  return 1;
}

uint32_t OMVLBasicMessagesHandler::PutMessage(OMVL::MsgType type, const char* format, ...) {
  const int32_t level = type == OMVL::MSG_DETAIL ? 1 : 0;
  if (!format) return 0;
  va_list ap;
  va_start(ap, format);
  const char* text = TranslateAndFormat(format, ap, nullptr);
  va_end(ap);
  if (!text) return 0;
  if (m_operStat) m_operStat->Teletype(1, 0xFFFFFFFF, text, level);
  const size_t length = std::strlen(text);
  if (m_teletype) {
    static const char kPrefix[] = "TELETYPE>> ";
    const size_t size = sizeof(kPrefix) - 1 + length + 2;
    char* line = static_cast<char*>(std::malloc(size));
    if (line) {
      std::memcpy(line, kPrefix, sizeof(kPrefix) - 1);
      std::memcpy(line + sizeof(kPrefix) - 1, text, length);
      line[size - 2] = '\n';
      line[size - 1] = 0;
      // The text is the library's and may hold '%': it is not a format.
      _FDiskTrace("%s", line);
      std::free(line);
    }
  }
  return static_cast<uint32_t>(length);
}

uint32_t OMVLBasicMessagesHandler::MessageBox(uint32_t boxType, const char* format, ...) {
  const BoxRow row = RowOf(boxType);
  if (m_breakPending && boxType == kYesNoBox) {
    m_breakPending = false;
    return row.yes;
  }
  // A question nobody could read gets the answer that changes nothing.
  if (!format) return row.no;
  uint32_t id = 0;
  va_list ap;
  va_start(ap, format);
  const char* text = TranslateAndFormat(format, ap, &id);
  va_end(ap);
  if (!text) return row.no;
  MESSAGE_BOX_QUESTION question{text, row.style};
  return Ask(CRITANS_MESSAGE_BOX, &question) ? row.yes : row.no;
}

int32_t OMVLBasicMessagesHandler::Ask(uint32_t code, void* data) {
  return m_question ? m_question(code, data) : CallCritAns(code, data);
}

bool OMVLBasicMessagesHandler::IsBreak(bool reset) {
  bool result = m_breakPending;
  if (reset) m_breakPending = false;
  if ((GetBreakFlags() & 0xFF) != 0) {
    uint32_t word = 0;
    if (CallCritAns(CRITANS_BREAK, &word)) {
      m_breakPending = true;
      result = true;
    }
  }
  return result;
}
