// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/customstrings.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mirel/escape.h"
#include "mirel/mirel.h"
#include "mirel/resfolder.h"
#include "mirel/settings/layoutini.h"
#include "mirel/settings/layoutkeys.h"

namespace {
constexpr uint32_t REPLACE_END = 0xAA;
}

extern "C" {

t_Layout prodSettings;

const uint32_t ReplaceOnRunTime[] = {
    LK_PRODUCT_NAME, LK_SHORT_NAME,   LK_SHORTEST_NAME,    LK_VENDOR_NAME,
    LK_BIOS_NAME,    LK_PHONE_NUMBER, LK_COPYRIGHT_STRING, LK_HELP_FILE_NAME,
    LK_RKEY_NAME,    LK_HOME_PAGE,    LK_PRODUCT_PAGE,     LK_SUPPORT_KNOWLEDGE_BASE,
    LK_UPDATE_PAGE,  LK_PIF_DIR_NAME, LK_LOGS_EMAIL,       REPLACE_END,
};

char** LoadedCustomStrings = nullptr;
uint32_t customStringsLoaded = 0;

}  // extern "C"

namespace mirel {

uint32_t CustomStringCount() {
  uint32_t n = 0;
  while (ReplaceOnRunTime[n] != REPLACE_END) ++n;
  return n;
}

const char* CustomStringName(uint32_t i) {
  return get_next_layout_item_by_key(static_cast<int32_t>(ReplaceOnRunTime[i]));
}

}  // namespace mirel

namespace {

// The record's text field of a custom-string key, or null for a key that
// holds no text.
char* CustomStringField(uint32_t key) {
  const LayoutField* f = FindLayoutField(static_cast<int32_t>(key));
  if (!f || f->kind != LayoutValueKind::Text || f->at.size == 0) return nullptr;
  char* field = LayoutText(&prodSettings, f->at);
  field[f->at.size - 1] = 0;
  return field;
}

}  // namespace

extern "C" {

uint32_t LoadCustomStrings(const char* path) {
  if (customStringsLoaded == 1) return 1;
  if (!path) return 0;
  try {
    const std::string file = mirel::ResourcePath(*path ? path : "config.ini");
    if (file.empty() || LoadLayoutIni(file.c_str(), &prodSettings) != 0) return 0;
  } catch (...) {
    return 0;
  }

  const uint32_t count = mirel::CustomStringCount();
  auto* strings = static_cast<char**>(calloc(count, sizeof(char*)));
  if (!strings) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    char* field = CustomStringField(ReplaceOnRunTime[i]);
    if (!field) continue;
    // Every string is a copy of its own (the unescaped text is the field
    // itself when there was nothing to unescape), so that unloading frees
    // them all and nothing points into the record a later load refills.
    char* value = mirel::UnescapeText(field);
    strings[i] = value == field ? strdup(field) : value;
  }
  LoadedCustomStrings = strings;
  customStringsLoaded = 1;
  return 1;
}

uint32_t UnLoadCustomStrings(void) {
  if (!customStringsLoaded) return 0;
  if (LoadedCustomStrings) {
    const uint32_t count = mirel::CustomStringCount();
    for (uint32_t i = 0; i < count; ++i) free(LoadedCustomStrings[i]);
  }
  free(LoadedCustomStrings);
  LoadedCustomStrings = nullptr;
  customStringsLoaded = 0;
  return 1;
}

}  // extern "C"
