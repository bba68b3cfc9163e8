// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/mirel.h"

extern "C" {

// Hands out the language name as stored and the locale past any leading 0x07 bytes.
const char* LanguageName = "English";
const char* LanguageLocale = "en";

const char* getLanguageName(void) { return LanguageName; }

const char* getLanguageLocale(void) { return RemoveA(LanguageLocale); }

}  // extern "C"
