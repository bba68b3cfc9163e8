// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-8 and UTF-16 conversions of the documents written in UTF-16. Units
// are in the machine's order. A null output only counts; counts never
// depend on the output, so a counting call sizes the converting one.
#pragma once
#include <cstdint>

namespace VM {

// Malformed sequences (a continuation byte where a sequence begins, a
// following byte that continues nothing, overlong forms, surrogate values,
// values beyond U+10FFFF) are stored as U+FFFD in as many units as the
// sequence counts, so that no malformed form slips through as a character
// it hides (an overlong '<' stays no '<').
uint32_t UTF8ToUTF16(const char* text, uint32_t length, char16_t* out, uint32_t outLength,
                     bool flag);
uint32_t UTF16ToUTF8(const char16_t* text, uint32_t length, char* out, uint32_t outLength,
                     bool flag);

}  // namespace VM
