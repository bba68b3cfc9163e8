// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/gpt/gpttypes.h"

namespace FDISK {

// Defines constant partition names; the header's extern declarations give these const arrays
// external linkage.
const char16_t EfiLdmDataName[] = u"LDM data partition";
const char16_t EfiLdmMetaDataName[] = u"LDM metadata partition";
const char16_t EfiBasicDataName[] = u"Basic data partition";
// The longest: 28 units plus the terminator, within GPT's 36-unit name field.
const char16_t EfiMsftReservedName[] = u"Microsoft reserved partition";

}  // namespace FDISK
