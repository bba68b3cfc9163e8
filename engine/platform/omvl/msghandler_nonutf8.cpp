// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/omvl/msghandler_nonutf8.h"

#include <cstdlib>
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "unitext/unitext.h"

OMVLNonUTF8MessagesHandler::OMVLNonUTF8MessagesHandler(OMVL::CStrings* strings,
                                                       int16_t subOperations)
    : OMVLBasicMessagesHandler(subOperations, false, 0.0f, 100.0f), m_strings(strings) {}

char* OMVLNonUTF8MessagesHandler::FormatMessage(const char* format, va_list args) {
  char* text = OMVLBasicMessagesHandler::FormatMessage(format, args);
  if (!text) return nullptr;
  // Only an inserted string can carry a name in the 8-bit code; the
  // library's own texts are UTF-8 already.
  if (!m_strings || !m_strings->strstr(OMVL::STR_TYPE_8BIT, format, "%s")) return text;

  const size_t length = std::strlen(text);
  auto* wide = static_cast<char16_t*>(std::calloc(length + 1, sizeof(char16_t)));
  if (!wide) return nullptr;
  uint32_t converted = 0;
  if (m_strings->Convert(OMVL::STR_TYPE_8BIT, text, -1, wide, static_cast<uint32_t>(length + 1),
                         &converted) != 0) {
    std::free(wide);
    return text;
  }
  // Whatever the service wrote, the text ends within the buffer.
  wide[length] = 0;

  const int needed = utf16stoutf8s(nullptr, wide, 0);
  if (needed < 0) {
    std::free(wide);
    return nullptr;
  }
  std::free(m_formatBuffer);
  m_formatBuffer = static_cast<char*>(std::calloc(static_cast<size_t>(needed) + 1, 1));
  if (!m_formatBuffer) {
    std::free(wide);
    return nullptr;
  }
  const int written = utf16stoutf8s(m_formatBuffer, wide, static_cast<uint32_t>(needed) + 1);
  std::free(wide);
  if (written < 0) {
    std::free(m_formatBuffer);
    m_formatBuffer = nullptr;
    return nullptr;
  }
  return m_formatBuffer;
}
