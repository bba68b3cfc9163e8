// SPDX-License-Identifier: GPL-2.0-or-later
// Random text for comparing the conversions with an outside decoder: a mix
// of well-formed characters around the encoding boundaries and the
// malformed forms that decoders most often get wrong. No zero bytes or
// units, since the conversions stop at the first.
#pragma once

#include <random>
#include <string>

namespace unitext_test {

std::string random_utf8ish(std::mt19937& rng);
std::u16string random_utf16ish(std::mt19937& rng);
// Well-formed UTF-8 of 0 to `max_chars` characters, U+FFFE and U+FFFF left out.
std::string random_valid_utf8(std::mt19937& rng, int max_chars);

}  // namespace unitext_test
