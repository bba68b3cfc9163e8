// SPDX-License-Identifier: GPL-2.0-or-later
// Every text the application shows is looked up by a key: first in the
// user's language through gettext (text domain "vantryx", the keys are the
// message ids), then in the base texts the program carries (English), and
// a key found nowhere shows as itself.
#pragma once
#include <string>
#include <vector>

namespace vxapp {

constexpr const char* kTextDomain = "vantryx";

// Binds the text domain to the folder holding <lang>/LC_MESSAGES/vantryx.mo,
// its texts read as UTF-8. Call once, after setlocale.
void InitLocalization(const std::string& localeFolder);

// The text of key (never null; the key itself when nothing knows it).
std::string Localized(const char* key);
inline std::string Localized(const std::string& key) { return Localized(key.c_str()); }

// The base text of key, or null when the program carries none.
const char* BaseText(const char* key);
// Every key of the base texts, in the order they are kept.
std::vector<std::string> BaseTextKeys();

}  // namespace vxapp
