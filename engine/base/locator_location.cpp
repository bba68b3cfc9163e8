// SPDX-License-Identifier: GPL-2.0-or-later
// Location strings: "plugin://{GUID}:" in front of the text of a virtual
// drive that a plug-in other than the default one serves.
#include <cstring>

#include "engine/base/locator.h"

namespace {

constexpr char kPluginPrefix[] = "plugin://";
constexpr size_t kPluginPrefixLen = sizeof(kPluginPrefix) - 1;
constexpr size_t kBraceFormLen = 39;  // "{" 36 GUID characters "}" ":"

uint64_t Hex(const char* text, uint32_t digits, uint32_t size) {
  uint64_t v = 0;
  str2num(text, digits, &v, 16, size);
  return v;
}

// The brace form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}:" at the start of
// text; false when the punctuation is not where it belongs.
bool ReadBraceForm(const char* text, _GUID* guid) {
  if (std::strlen(text) < kBraceFormLen) return false;
  if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
      text[37] != '}' || text[38] != ':')
    return false;
  guid->Data1 = static_cast<uint32_t>(Hex(text + 1, 8, 4));
  guid->Data2 = static_cast<uint16_t>(Hex(text + 10, 4, 2));
  guid->Data3 = static_cast<uint16_t>(Hex(text + 15, 4, 2));
  guid->Data4[0] = static_cast<uint8_t>(Hex(text + 20, 2, 1));
  guid->Data4[1] = static_cast<uint8_t>(Hex(text + 22, 2, 1));
  for (int i = 0; i < 6; ++i)
    guid->Data4[2 + i] = static_cast<uint8_t>(Hex(text + 25 + 2 * i, 2, 1));
  return true;
}

bool SameLocationGuid(const _GUID& a, const _GUID& b) {
  return std::memcmp(&a, &b, sizeof(_GUID)) == 0;
}

}  // namespace

JRV_STATUS ParseLocationString(const char* text, _GUID* plugin, const char** rest) {
  _GUID found = DEFAULT_PLUGIN_ID;
  const char* after = text;
  JRV_STATUS st = JRV_OK;
  if (!text) {
    st = JRV_E_BAD_PARAMETER;
  } else if (std::strncmp(text, kPluginPrefix, kPluginPrefixLen) == 0) {
    const char* p = text + kPluginPrefixLen;
    after = p;
    if (std::strncmp(p, "{ESX}:", 6) == 0) {
      found = VDDK_PLUGIN_ID;
      after = p + 6;
    } else if (std::strncmp(p, "{QRM}:", 6) == 0) {
      found = QRM_PLUGIN_ID;
      after = p + 6;
    } else {
      _GUID guid{};
      if (ReadBraceForm(p, &guid)) {
        found = guid;
        after = p + kBraceFormLen;
      } else {
        st = JRV_E_BAD_PARAMETER;
      }
    }
  }
  if (plugin) *plugin = found;
  if (rest) *rest = after;
  return st;
}

JRV_STATUS BuildLocationString(const _GUID* plugin, const char* text, char* target, int* length) {
  if (length) *length = 0;
  if (!text || !plugin) return JRV_E_BAD_PARAMETER;
  char head[kPluginPrefixLen + kBraceFormLen + 1] = {};
  size_t headLen = 0;
  if (!SameLocationGuid(*plugin, DEFAULT_PLUGIN_ID)) {
    std::memcpy(head, kPluginPrefix, kPluginPrefixLen);
    char* p = head + kPluginPrefixLen;
    *p++ = '{';
    p += num2str(plugin->Data1, p, 8, 8, 16, 1);
    *p++ = '-';
    p += num2str(plugin->Data2, p, 4, 4, 16, 1);
    *p++ = '-';
    p += num2str(plugin->Data3, p, 4, 4, 16, 1);
    *p++ = '-';
    for (int i = 0; i < 2; ++i) p += num2str(plugin->Data4[i], p, 2, 2, 16, 1);
    *p++ = '-';
    for (int i = 2; i < 8; ++i) p += num2str(plugin->Data4[i], p, 2, 2, 16, 1);
    *p++ = '}';
    *p++ = ':';
    headLen = static_cast<size_t>(p - head);
  }
  const size_t textLen = std::strlen(text);
  if (target) {
    std::memcpy(target, head, headLen);
    std::memcpy(target + headLen, text, textLen);
  }
  if (length) *length = static_cast<int>(headLen + textLen);
  return JRV_OK;
}
