// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/localization.h"

#include <libintl.h>

namespace vxapp {

void InitLocalization(const std::string& localeFolder) {
  bindtextdomain(kTextDomain, localeFolder.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

std::string Localized(const char* key) {
  // gettext hands back its argument itself when the user's language has
  // no text for it.
  const char* text = dgettext(kTextDomain, key);
  if (text != key) return text;
  if (const char* base = BaseText(key)) return base;
  return key;
}

}  // namespace vxapp
