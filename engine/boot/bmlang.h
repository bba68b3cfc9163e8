// SPDX-License-Identifier: GPL-2.0-or-later
// The language the boot manager's menu and the recovery environment's boot
// entries are set up in, from the engine's resource language: a two-letter
// code or a locale name. The boot manager itself speaks only English,
// German ("ge"), Russian, French, Spanish, Polish and Italian.
#pragma once

// From the engine's resource language. The text is a constant.
const char* ZVR_GetBMLang(bool shortCode, bool bootManagerSet);
// The same for a given resource language (null or unknown: English).
const char* BMLangFor(const char* resourceLanguage, bool shortCode, bool bootManagerSet);
