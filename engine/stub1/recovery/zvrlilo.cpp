// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrlilo.h"

#include "unitext/unitext.h"

namespace {

constexpr int kPaddingLines = 101;
constexpr size_t kPaddingWidth = 80;
constexpr size_t kTrailingZeros = 16;
// A label is cut to what the boot manager's menu holds.
constexpr uint32_t kLabelBytes = 20;

std::string Label(bool dos, const std::string& code) {
  char label[kLabelBytes] = {};
  if (dos)
    utf8snprintf(label, kLabelBytes, "\"###Nd%sHd%s\"", code.c_str(), code.c_str());
  else
    utf8snprintf(label, kLabelBytes, "\"###Nl%sHl%s\"", code.c_str(), code.c_str());
  return label;
}

void Line(std::string& text, const char* key, const std::string& value) {
  text += key;
  text += '=';
  text += value;
  text += '\n';
}

}  // namespace

std::string ZvrLiloConfText(const ZvrLiloRequest& r) {
  std::string text;
  if (!(r.bootScenario && r.linux && r.dos)) text += "halvern_jboot\n";
  if (r.linux) {
    Line(text, "image", r.slots[1]);
    Line(text, "label", Label(false, r.menuCode));
    Line(text, "initrd", r.slots[2]);
    Line(text, "append", "\"medialable= splash=silent vga=0x314 language=" + r.locale + "\"");
  }
  if (r.linux && r.dos) text += '\n';
  if (r.dos) {
    Line(text, "image", r.slots[3]);
    Line(text, "label", Label(true, r.menuCode));
    Line(text, "initrd", r.slots[4]);
    Line(text, "append", "\"halvern_lang=" + r.dosCode + "\"");
  }
  text += '\n';
  for (int i = 0; i < kPaddingLines; ++i) {
    text.append(kPaddingWidth, '#');
    text += '\n';
  }
  text.append(kTrailingZeros, '\0');
  return text;
}
