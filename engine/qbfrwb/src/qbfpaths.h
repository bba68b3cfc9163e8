// SPDX-License-Identifier: GPL-2.0-or-later
// Absolute paths and paths relative to another file, as link files keep
// both forms of the paths they name. Both conversions write no zero byte:
// with `outSize` 0 they give the whole length, otherwise the count written.
#pragma once
#include <cstddef>
#include <cstdint>

namespace QBF {

enum class AbsoluteCheck { off, on };

// `rel` taken relative to the folder of the file `base`.
size_t relpath2full(const char* rel, const char* base, char* out, size_t outSize,
                    AbsoluteCheck check, char separator);

// `full` expressed relative to the folder of the file `base`.
size_t fullpath2rel(const char* full, const char* base, char* out, size_t outSize,
                    AbsoluteCheck check, char separator);

}  // namespace QBF
