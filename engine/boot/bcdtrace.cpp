// SPDX-License-Identifier: GPL-2.0-or-later
// A readable dump of a whole BCD store into the engine log: every key with
// its values, strings as text, numbers as numbers, the rest in hex. The
// dump reads only; lists are joined in a copy.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/boot/bcdprocess.h"

using namespace REGNT;

namespace {

const char* GetRegType(uint32_t type) {
  static const char* const kNames[] = {"REG_NONE", "REG_SZ",       "REG_EXPAND_SZ",
                                       "Binary",   "DWORD",        "DWORD_be",
                                       "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "Unknown";
}

char GetDigit(uint32_t n) { return "0123456789ABCDEF"[n & 0xF]; }

void DumpMemory(const uint8_t* data, uint32_t length) {
  for (uint32_t row = 0; row * 16 < length; ++row) {
    std::string line;
    line += GetDigit(row >> 8);
    line += GetDigit(row >> 4);
    line += GetDigit(row);
    line += "0: ";
    const uint32_t first = row * 16;
    const uint32_t count = length - first < 16 ? length - first : 16;
    for (uint32_t i = 0; i < 16; ++i) {
      if (i < count) {
        line += GetDigit(data[first + i] >> 4);
        line += GetDigit(data[first + i]);
        line += ' ';
      } else {
        line += "   ";
      }
    }
    line += "  ";
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t c = data[first + i];
      if (c > 128) c -= 128;
      line += (c < 32 || c == 127 || c == '%') ? '.' : static_cast<char>(c);
    }
    logprintf("%s\n", line.c_str());
  }
  logprintf("\n");
}

// UTF-16LE text as UTF-8; for a list, a line feed in place of every
// terminating zero but the last string's.
std::string TextOf(const uint8_t* data, uint32_t size, bool list) {
  std::u16string units;
  for (uint32_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(le::u16(data + i));
  if (list) {
    while (!units.empty() && units.back() == 0) units.pop_back();
    for (char16_t& u : units)
      if (u == 0) u = u'\n';
  } else {
    const size_t end = units.find(char16_t{0});
    if (end != std::u16string::npos) units.resize(end);
  }
  std::string out;
  for (char16_t u : units) {
    const uint32_t cp = u;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

uint32_t BcdProcess::Trace(HREGKEY key, const void* name, bool wide, uint32_t length,
                           uint32_t depth) {
  if (depth > bcd::kMaxKeyDepth || ++m_traced > bcd::kMaxTracedKeys) return REG_E_CORRUPTED;
  const std::string keyName = bcd::NameText(name, wide, length);
  uint32_t listed = 0;
  // A value that cannot be read is passed over; a key whose values keep
  // failing is damaged past its readable ones (its count may claim four
  // thousand million), and its values end there.
  constexpr uint32_t kFailuresInARow = 1024;
  uint32_t failures = 0;
  for (uint32_t index = 0; failures < kFailuresInARow; ++index) {
    const void* vname = nullptr;
    bool vwide = false;
    uint32_t vlength = 0;
    void* data = nullptr;
    uint32_t size = 0;
    t_RegType type = REG_NONE;
    const uint32_t rc =
        EnumRegValue(m_hive, key, index, &vname, &vwide, &vlength, &data, &size, &type);
    if (rc == REG_E_NO_MORE_ITEMS) break;
    if (rc) {
      ++failures;
      continue;
    }
    failures = 0;
    if (listed++ == 0) logprintf("\"%.*s\":\n", static_cast<int>(keyName.size()), keyName.c_str());
    const std::string valueName = bcd::NameText(vname, vwide, vlength);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int n = static_cast<int>(valueName.size());
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
      logprintf("%.*s, %s: %s\n", n, valueName.c_str(), GetRegType(type),
                TextOf(bytes, size, type == REG_MULTI_SZ).c_str());
    } else if (type == REG_DWORD && size >= 4 && bytes) {
      logprintf("%.*s, DWORD: 0x%x\n", n, valueName.c_str(), le::u32(bytes));
    } else {
      logprintf("%.*s, %s\n", n, valueName.c_str(), GetRegType(type));
      if (bytes) DumpMemory(bytes, size);
    }
  }
  if (listed) logprintf("\n");
  for (uint32_t index = 0;; ++index) {
    const void* sname = nullptr;
    bool swide = false;
    uint32_t slength = 0;
    HREGKEY sub = nullptr;
    const uint32_t rc = EnumRegKey(m_hive, key, index, &sname, &swide, &slength, &sub);
    if (rc == REG_E_NO_MORE_ITEMS) break;
    if (rc) return rc;
    if (Trace(sub, sname, swide, slength, depth + 1)) {
      const std::string subName = bcd::NameText(sname, swide, slength);
      logprintf("Failed to trace %.*s\n", static_cast<int>(subName.size()), subName.c_str());
    }
  }
  return 0;
}

uint32_t TraceBcd(const char* store) {
  BcdProcess process;
  const uint32_t rc = process.Open(store);
  if (rc) return bcd::Report(rc, 501);
  const std::string bar(69, '#');
  logprintf("\n\n%s\n# Start BCD dump\n%s\n", bar.c_str(), bar.c_str());
  const uint32_t dumped = Guarded(uint32_t{BCD_E_NO_MEMORY}, uint32_t{REG_E_BAD_ARGUMENT},
                                  [&] { return process.Trace(nullptr, "", false, 0); });
  logprintf("%s\n# End BCD dump\n%s\n\n\n", bar.c_str(), bar.c_str());
  process.Close();
  return dumped;
}
