// SPDX-License-Identifier: GPL-2.0-or-later
// Conversion of a whole disk between the MBR and GPT styles.
#include "engine/stub1/disk.h"

JRV_STATUS CDisk::ConvertToBasicMbr(uint8_t, int) { return JRV_E_NOT_IMPLEMENTED; }

JRV_STATUS CDisk::ConvertToBasicGpt(int) { return JRV_E_NOT_IMPLEMENTED; }
