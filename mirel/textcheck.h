// SPDX-License-Identifier: GPL-2.0-or-later
// Engine texts are printf formats that callers fill with their own
// arguments. A text from a file (a translation, a custom string) may only
// take the place of a built-in one when the arguments it consumes are the
// same, or a file could make the engine read arguments it never passed
// (an extra "%s") or write through one ("%n").
#pragma once
#include <string>

namespace mirel {

// The argument types that `text` consumes as a printf format, in order, as
// a comparable signature. Flags, width digits and precision digits do not
// count; "*", length modifiers and the kind of conversion do. A "%" that
// starts no valid conversion is part of the signature too.
std::string FormatSignature(const char* text);

bool IsValidUtf8(const char* text);

// True when `candidate` is valid UTF-8 and consumes the same printf
// arguments as `original`.
bool AcceptableReplacement(const char* candidate, const char* original);

}  // namespace mirel
