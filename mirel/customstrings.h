// SPDX-License-Identifier: GPL-2.0-or-later
// Custom strings: the branding texts that fill placeholders such as
// "{PRODUCT_NAME}", read from a settings file by the settings reader into
// libmirel's own record.
#pragma once
#include <cstdint>

#include "mirel/settings/layout.h"

extern "C" {
extern t_Layout prodSettings;
}

namespace mirel {

// Entries of ReplaceOnRunTime before its end value.
uint32_t CustomStringCount();
// The placeholder name of entry i ("PRODUCT_NAME"), "" when it has none.
const char* CustomStringName(uint32_t i);

}  // namespace mirel
