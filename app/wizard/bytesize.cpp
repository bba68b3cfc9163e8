// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/bytesize.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/wizard/localization.h"

namespace vxapp {

namespace {

constexpr size_t kTextSize = 32;

struct Units {
  std::string mb, gb, tb;
};

// The unit texts, looked up once for the life of the process.
const Units& UnitTexts() {
  static std::once_flag once;
  static Units units;
  std::call_once(once, [] {
    units = {Localized("unit_mb"), Localized("unit_gb"), Localized("unit_tb")};
  });
  return units;
}

}  // namespace

std::string ByteSizeToString(double bytes) {
  const Units& units = UnitTexts();
  return ByteSizeToString(bytes, units.mb, units.gb, units.tb);
}

std::string ByteSizeToString(double bytes, const std::string& mb, const std::string& gb,
                             const std::string& tb) {
  // Binary units, as the system's own disk tools count them.
  constexpr double kMiB = 1048576.0, kGiB = kMiB * 1024, kTiB = kGiB * 1024;
  const std::string* unit = &mb;
  double divisor = kMiB;
  if (bytes >= kGiB) {
    unit = bytes < kTiB ? &gb : &tb;
    divisor = bytes < kTiB ? kGiB : kTiB;
  }
  char text[kTextSize];
  const int printed = std::snprintf(text, sizeof text, "%.2f", bytes / divisor);
  // Too long for the field: the cut number alone.
  if (printed < 0 || static_cast<size_t>(printed) > kTextSize - 1) return text;
  size_t length = static_cast<size_t>(printed);
  if (std::memchr(text, '.', length)) {
    while (length > 0 && text[length - 1] == '0') --length;
    if (length > 0 && text[length - 1] == '.') --length;
  }
  std::string out(text, length);
  out += ' ';
  out += *unit;
  // The whole text keeps within the field, a long unit text cut, never
  // inside a character (the labels take only whole UTF-8).
  if (out.size() > kTextSize - 1) {
    size_t cut = kTextSize - 1;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

}  // namespace vxapp
