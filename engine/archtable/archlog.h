// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database writes its messages into the engine log in blocks
// framed by a line of 80 number signs.
#pragma once
#include "engine/base/globallogs.h"

namespace ArchiveDirectory {

inline constexpr char kArchLogSeparator[] =
    "################################################################################";
static_assert(sizeof(kArchLogSeparator) == 81);

}  // namespace ArchiveDirectory
