// SPDX-License-Identifier: GPL-2.0-or-later
// getTranslation's last result, which the sorted look-ups answer under
// REMEMBERED_TRANSLATION_KEY.
#pragma once

namespace mirel {

// Null until getTranslation has given a result.
const char* RememberedTranslation();
// Keeps a copy, so the text stays valid after the caller frees its own.
void RememberTranslation(const char* text);

}  // namespace mirel
